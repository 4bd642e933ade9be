// CB chat: the 40 channel files, the line-by-line chat session with its
// slash commands, and the action verbs of KIVRANDO.ACT. This header lists
// every export of sorc/cb under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- channel.cpp: CHANELnn.CB, its records, the writer and the poll
constexpr std::size_t CB_CHATREC_SIZE = 10;
constexpr std::size_t CB_TEXT_SIZE = 400;      // text buffer: 399 characters and the NUL
constexpr int CB_CHANNELS = 40;
struct CB_Chatrec {
    std::int16_t fr_node = 0;
    std::int16_t fr_user = 0;
    std::int16_t to_node = 0;
    std::int16_t to_user = 0;
    std::int16_t msg_len = 0;
};
void encode(const CB_Chatrec& r, std::array<std::uint8_t, CB_CHATREC_SIZE>& b);
void decode(const std::array<std::uint8_t, CB_CHATREC_SIZE>& b, CB_Chatrec& r);
void channel_path(int chnl, char* cf, std::size_t size);   // chatdir + "CHANELnn.CB"
void w_msg(std::int16_t chnl, std::int16_t to_node, std::int16_t to_user, const char* msg);
// The channel poll: prints every whole record meant for this instance that
// lies between joinedat and the file's present length and moves joinedat.
// Returns true when the file's length differed from joinedat. `before` is
// called once, before the first record is printed (the CB cycle's line end).
bool channel_poll(const char* cf, long& joinedat, long& current, void (*before)() = nullptr);

// ---- action.cpp: KIVRANDO.ACT
std::uint16_t action_line(const char* cmdline, int chnl);   // 0: no verb; 1: done; 65535: no INSTANCE.DAT
bool list_verbs();                                          // false when KIVRANDO.ACT cannot be opened

// ---- cbchat.cpp
void cb_chat(std::int16_t chnl);
