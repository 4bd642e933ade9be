// Storage of the program-wide globals and the colour look-up by instance.
#include "control/globals.h"

int node = 0;
int usernum = 0;
std::array<char, NAME_SIZE> username{};
std::array<char, DIR_SIZE> chatdir{};
std::array<char, DIR_SIZE> datadir{};
int ansi = 0;
int ansi_xy = 0;
int cb_delay = 0;
std::array<std::array<char, COLOUR_SIZE>, COLOURED_NODES + 1> nclr{};
std::array<char, LINE_SIZE> line{};

const char* node_colour(int n)
{
    if (n <= 0)
        return "\003h";
    return nclr[(n - 1) % COLOURED_NODES + 1].data();
}
