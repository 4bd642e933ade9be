// Inter-instance messages: the message header, the message files that the
// host BBS delivers, and paging. A message is written under a temporary name
// and moved to a free MSGnnnnn name by a rename that never replaces a file,
// so the destination's BBS only ever sees whole messages.
#include "node/node.h"

void encode(const Inst_msg_header& h, std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b)
{
    put_u16(&b[0], h.main);           // 0
    put_u16(&b[2], h.minor);          // 2
    put_u16(&b[4], h.from_inst);      // 4
    put_u16(&b[6], h.from_user);      // 6
    put_u16(&b[8], h.dest_inst);      // 8
    put_u32(&b[10], h.daten);         // 10
    put_u32(&b[14], h.msg_size);      // 14
    put_u32(&b[18], h.flags);         // 18..21
}

void decode(const std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b, Inst_msg_header& h)
{
    h.main = get_u16(&b[0]);          // 0
    h.minor = get_u16(&b[2]);         // 2
    h.from_inst = get_u16(&b[4]);     // 4
    h.from_user = get_u16(&b[6]);     // 6
    h.dest_inst = get_u16(&b[8]);     // 8
    h.daten = get_u32(&b[10]);        // 10
    h.msg_size = get_u32(&b[14]);     // 14
    h.flags = get_u32(&b[18]);        // 18..21
}
