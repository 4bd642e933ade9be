// Placeholder bodies until CB chat lands; they keep the tree linking.
#include "cb/cb.h"
void encode(const CB_Chatrec&, std::array<std::uint8_t, CB_CHATREC_SIZE>&) {}
void decode(const std::array<std::uint8_t, CB_CHATREC_SIZE>&, CB_Chatrec&) {}
void channel_path(int, char* cf, std::size_t) { cf[0] = 0; }
void w_msg(std::int16_t, std::int16_t, std::int16_t, const char*) {}
bool channel_poll(const char*, long&, long&, void (*)()) { return false; }
std::uint16_t action_line(const char*, int) { return 0; }
bool list_verbs() { return false; }
void cb_chat(std::int16_t) {}
