// Storage of this instance's and its caller's data, and the colour look-up
// by instance.
#include "node/node.h"

int node = 0;
int usernum = 0;
long user_line = 0;
std::array<char, NAME_SIZE> username{};
std::array<char, DIR_SIZE> chatdir{};
std::array<char, DIR_SIZE> datadir{};
std::array<char, DIR_SIZE> cfgdir{};
int own_table = 0;
int self_deliver = 0;
std::array<std::array<char, COLOUR_SIZE>, COLOURED_NODES + 1> nclr{};

const char* node_colour(int n)
{
    if (n <= 0)
        return "\003h";
    return nclr[(n - 1) % COLOURED_NODES + 1].data();
}
