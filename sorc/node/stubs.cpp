// Placeholder bodies until the shared-file layer lands; they keep the tree linking.
#include "node/node.h"
#include "node/user.h"
void put_u16(std::uint8_t*, std::uint16_t) {}
void put_i16(std::uint8_t*, std::int16_t) {}
void put_u32(std::uint8_t*, std::uint32_t) {}
std::uint16_t get_u16(const std::uint8_t*) { return 0; }
std::int16_t get_i16(const std::uint8_t*) { return 0; }
std::uint32_t get_u32(const std::uint8_t*) { return 0; }
void put_text(std::span<char>, std::string_view) {}
void put_text(std::span<std::uint8_t>, std::string_view) {}
int open_r(const char*) { return -1; }
int open_w(const char*, int) { return -1; }
int open_w_exist(const char*, int) { return -1; }
int exist(const char*) { return 0; }
long sh_length(int) { return -1; }
long sh_seek(int, long) { return -1; }
long sh_read(int, void*, std::size_t) { return -1; }
long sh_write(int, const void*, std::size_t) { return -1; }
void sh_close(int) {}
int sh_delete(const char*) { return -1; }
int rename_new(const char*, const char*) { return -1; }
void encode(const Instancerec&, std::array<std::uint8_t, INSTANCEREC_SIZE>&) {}
void decode(const std::array<std::uint8_t, INSTANCEREC_SIZE>&, Instancerec&) {}
bool loc_unavailable(std::uint16_t) { return false; }
void loc_text(std::uint16_t, std::uint16_t, std::span<char> buf) { buf[0] = 0; }
void read_user(std::uint16_t, Userrec&) {}
void encode(const Userrec&, std::array<std::uint8_t, USERREC_SIZE>&) {}
void decode(const std::array<std::uint8_t, USERREC_SIZE>&, Userrec&) {}
void save_inst_status(std::uint16_t, std::uint16_t) {}
void closecf(const char*) {}
void print_inst_status(std::int16_t) {}
void encode(const Inst_msg_header&, std::array<std::uint8_t, INST_MSG_HEADER_SIZE>&) {}
void decode(const std::array<std::uint8_t, INST_MSG_HEADER_SIZE>&, Inst_msg_header&) {}
void send_inst_msg(Inst_msg_header&, const char*) {}
void send_inst_str(std::uint16_t, const char*) {}
void page_node() {}
