// CB chat: the 40 channel files, the line-by-line chat session with its
// slash commands, and the action verbs of KIVRANDO.ACT. This header lists
// every export of sorc/cb under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "node/node.h"

// ---- channel.cpp: CHANELnn.CB, its records, the writer and the poll
constexpr std::size_t CB_CHATREC_SIZE = 10;
constexpr std::size_t CB_TEXT_SIZE = 400;      // text buffer: 399 characters and the NUL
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
long channel_length(const char* cf);                       // the file's length; 0 when it cannot be opened
void w_msg(std::int16_t chnl, std::int16_t to_node, std::int16_t to_user, const char* msg);
// The channel poll: prints every whole record meant for this instance that
// lies between joinedat and the file's present length (now current) and
// moves joinedat past them; an incomplete last record stays for the next
// poll. Returns true when the file has changed: its length differs from
// joinedat and, when the previous poll left an incomplete record, from
// that poll's length. `before` is called once when it has changed, before
// any record is printed (the CB cycle's line end). A file that cannot be
// opened counts as unchanged.
bool channel_poll(const char* cf, long& joinedat, long& current, void (*before)() = nullptr);

// ---- action.cpp: KIVRANDO.ACT
std::uint16_t action_line(const char* cmdline, int chnl);   // 0: no verb; 1: done; 65535: no INSTANCE.DAT
bool list_verbs();                                          // false when KIVRANDO.ACT cannot be opened
// Composes a verb text: the first "%s" becomes actor, the second target,
// "%%" gives "%", anything else is copied; cut to 139 characters (and size).
void act_compose(const char* fmt, const char* actor, const char* target, char* out, std::size_t size);
void upcase(char* s);   // a to z become A to Z, in place: command lines, verbs, targets

// ---- cbchat.cpp
extern int cb_delay;          // the poll interval in tenths of a second (config line 12)
constexpr int CB_POLLS_PER_DELAY = 100;                 // keyboard polls (milliseconds) per unit of cb_delay
constexpr int CB_INTERVAL_MIN_MS = CB_POLLS_PER_DELAY;  // the shortest interval, a cb_delay of 1
int cb_product();             // cb_delay x 100 as the signed 16 bits hold it
// The interval CB chat waits, in ms: the product, or the shortest interval
// where the product is 0 or less (which would drop every other key).
int cb_interval_ms();
void cb_chat(std::int16_t chnl);
