// Placeholder bodies until four-way chat lands; they keep the tree linking.
#include "fourway/fourway.h"
int scr[5][5];
void scr_reset() {}
void clrblk(int, int, int) {}
void printxy(int, int, int, const char*, const char*) {}
void encode(const FW_Chatrec&, std::array<std::uint8_t, FW_CHATREC_SIZE>&) {}
void decode(const std::array<std::uint8_t, FW_CHATREC_SIZE>&, FW_Chatrec&) {}
void four_way_chat() {}
