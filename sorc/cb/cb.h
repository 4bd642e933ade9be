// CB chat: the 40 channel files, the line-by-line chat session with its
// slash commands, and the action verbs of KIVRANDO.ACT. This header lists
// every export of sorc/cb under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mrc/mrc.h"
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

// ---- exchange.cpp: the files by which the doors and kivrando-mrcd, the
// bridge to the MRC network, meet in the chat directory (the design is
// written at the top of exchange.cpp). Doors: mrc_room, mrc_state,
// mrc_send, mrc_here, mrc_room_info. The bridge: the rest.
constexpr std::int16_t MRC_NODE = -1;           // fr_node of the bridge's records: no door's instance is negative
constexpr int MRC_INSTANCES = 1000;             // instances 0 to 999 have a roster record
constexpr long MRC_OUT_MAX = 64 * 1024;         // the outbound file's bound: a door appends nothing beyond it
constexpr std::size_t MRC_TOPIC_SIZE = 201;     // a room's topic as the status file keeps it: 200 characters
constexpr std::size_t MRC_NAMES_SIZE = 2056;    // the room's user list, names separated by ","
const char* mrc_room(int chnl);                 // the room channel chnl is mapped to, or nullptr

// The outbound file MRCOUT.DAT: one record for each thing a local caller
// says to the network, appended by the caller's door, taken by the bridge.
enum class Mrckind : std::uint16_t { chat = 1, action = 2, priv = 3 };
constexpr std::size_t MRC_OUTREC_SIZE = 80;     // the header; text_len bytes of text follow
struct Mrc_outrec {
    Mrckind kind = Mrckind::chat;
    std::int16_t fr_node = 0;                   // the caller's instance
    std::int16_t chnl = 0;                      // the mapped channel it was said on
    std::int16_t text_len = 0;                  // with the text's NUL: 1 to CB_TEXT_SIZE
    std::uint32_t time = 0;
    char letter = 0;                            // the caller's colour letter
    std::array<char, MRC_NAME_SIZE> to_user{};  // a private message's addressee
    std::array<char, MRC_NAME_SIZE> to_site{};  // and its board ("" when not given)
};
void encode(const Mrc_outrec& r, std::array<std::uint8_t, MRC_OUTREC_SIZE>& b);
bool decode(const std::array<std::uint8_t, MRC_OUTREC_SIZE>& b, Mrc_outrec& r);   // false: no record of ours

// What became of a caller's text. sent: on its way; held: the bridge runs
// but is away from the hub, and sends it when it is back; off: no bridge
// runs; not_mapped: the channel is no room; full: the outbound file is at
// its bound; failed: it could not be written (the writer has said so).
enum class Mrcsent { sent, held, off, not_mapped, full, failed };
// Appends text (as the caller typed it, or a verb's bystanders' text) for
// the room of chnl. cut, when given, tells whether the network will see
// it cut to the body's limit. to_user and to_site: a private message's
// addressee.
Mrcsent mrc_send(std::int16_t chnl, Mrckind kind, const char* text, bool* cut = nullptr, const char* to_user = "",
                 const char* to_site = "");

// The roster MRCHERE.DAT: record n says which mapped channel instance n's
// caller is on, under which name; each door rewrites its own.
constexpr std::size_t MRC_HEREREC_SIZE = 48;
struct Mrc_hererec {
    std::int16_t instance = 0;
    std::int16_t chnl = 0;                      // 0: on no mapped channel
    std::uint32_t since = 0;
    std::array<char, NAME_SIZE> name{};         // the caller's name as the door has it
    char letter = 0;                            // the caller's colour letter
};
void encode(const Mrc_hererec& r, std::array<std::uint8_t, MRC_HEREREC_SIZE>& b);
bool decode(const std::array<std::uint8_t, MRC_HEREREC_SIZE>& b, Mrc_hererec& r);   // false: damaged
void mrc_here(std::int16_t chnl);               // this instance's caller is on chnl now (0: on none)
// Every roster record that names a channel (at most MRC_INSTANCES); false
// when the roster cannot be read.
bool mrc_roster(std::vector<Mrc_hererec>& out);

// The status file MRCSTAT.DAT, written by the bridge alone: its state, and
// for each mapped channel the room's topic and user list.
enum class Mrcstate : std::uint16_t { off = 0, connecting = 1, up = 2, stopped = 3 };
constexpr std::size_t MRC_STATREC_SIZE = 128;
struct Mrc_statrec {
    Mrcstate state = Mrcstate::off;
    std::uint32_t since = 0;                    // when it came to this state
    std::array<char, 100> hub{};                // "host:port"
};
constexpr std::size_t MRC_ROOMREC_SIZE = 2304;
struct Mrc_roomrec {
    std::int16_t chnl = 0;
    std::array<char, MRC_NAME_SIZE> room{};
    std::array<char, MRC_TOPIC_SIZE> topic{};   // plain text, ASCII 32 to 125
    std::uint32_t users = 0;                    // the names the hub listed, all of them
    std::uint32_t updated = 0;
    std::array<char, MRC_NAMES_SIZE> names{};   // as many whole names as fit
};
void encode(const Mrc_statrec& r, std::array<std::uint8_t, MRC_STATREC_SIZE>& b);
bool decode(const std::array<std::uint8_t, MRC_STATREC_SIZE>& b, Mrc_statrec& r);   // false: damaged or torn
void encode(const Mrc_roomrec& r, std::array<std::uint8_t, MRC_ROOMREC_SIZE>& b);
bool decode(const std::array<std::uint8_t, MRC_ROOMREC_SIZE>& b, Mrc_roomrec& r);
// The bridge's state as a door sees it: off unless a bridge holds its lock.
Mrcstate mrc_state();
// Channel chnl's room as the bridge last wrote it, its texts cleaned again
// on the way in; false when there is none for a mapped channel.
bool mrc_room_info(std::int16_t chnl, Mrc_roomrec& r);

// The bridge's side.
constexpr int MRC_LOCK_TAKEN = -2;
// The bridge's lock MRCD.LCK, held for its whole run: the handle, or
// MRC_LOCK_TAKEN when another bridge holds it, or -1.
int mrc_lock();
bool mrc_bridge_running();                      // a bridge holds the lock
bool mrc_put_status(const Mrc_statrec& r);
bool mrc_get_status(Mrc_statrec& r);
bool mrc_put_room(const Mrc_roomrec& r);
bool mrc_get_room(std::int16_t chnl, Mrc_roomrec& r);
// Takes every record of the outbound file and empties it: fn for each in
// file order. Returns the records taken, or -1 when there was nothing to
// take (no file, or it could not be opened); damaged is set when a part of
// the file was no record and was dropped.
long mrc_take(void (*fn)(const Mrc_outrec& r, const char* text, void* ctx), void* ctx, bool& damaged);
// A line for a channel's callers, from the bridge: to_node 0 for all, or
// the one instance that is to show it. Written only into a channel file
// that exists: a channel nobody is on gets nothing.
bool mrc_to_channel(std::int16_t chnl, std::int16_t to_node, const char* text);
void mrc_path(const char* name, char* fn, std::size_t n);   // chatdir + the exchange file's name
