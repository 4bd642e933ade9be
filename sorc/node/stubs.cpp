// Placeholder bodies until the who's-on listing and paging land; they keep the tree linking.
#include "node/node.h"
void send_inst_msg(Inst_msg_header&, const char*) {}
void send_inst_str(std::uint16_t, const char*) {}
void page_node() {}
