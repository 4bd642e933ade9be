// Placeholder bodies until CB chat lands; they keep the tree linking.
#include "cb/cb.h"
std::uint16_t action_line(const char*, int) { return 0; }
bool list_verbs() { return false; }
void cb_chat(std::int16_t) {}
