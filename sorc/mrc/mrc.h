// The MRC (Multi Relay Chat) wire: packets of seven "~"-ended fields in
// lines of at most 512 bytes, the sanitisers the network asks of every
// name and body, and the pipe colour codes (|00 to |23) turned into the
// door's colour codes and back. Pure functions over buffers: no system
// call, no global, so that the door, the bridge, the tests and the fuzz
// target share one reading of the wire. This header lists every export of
// sorc/mrc.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// ---- wire.cpp
constexpr std::size_t MRC_LINE_MAX = 512;       // a line's bytes; a line we send counts its LF among them
constexpr int MRC_FIELDS = 7;
constexpr std::size_t MRC_NAME_MAX = 30;        // a user, site or room name
constexpr std::size_t MRC_NAME_SIZE = MRC_NAME_MAX + 1;
constexpr std::size_t MRC_BODY_MAX = 140;       // characters a body we send shows (pipe codes not counted)
constexpr std::size_t MRC_BODY_BYTES = 300;     // and its bytes, codes counted: six full names and it fit a line
constexpr std::size_t MRC_BODY_SIZE = MRC_LINE_MAX + 1;   // a body as received: what one line can hold
constexpr int MRC_PIPE_COLOURS = 24;            // |00 to |15 foregrounds, |16 to |23 backgrounds

// One packet: from_user~from_site~from_room~to_user~to_site~to_room~body~
// (the fifth field is called msg_ext by newer clients and is left empty).
struct Mrcpacket {
    std::array<char, MRC_NAME_SIZE> from_user{};
    std::array<char, MRC_NAME_SIZE> from_site{};
    std::array<char, MRC_NAME_SIZE> from_room{};
    std::array<char, MRC_NAME_SIZE> to_user{};
    std::array<char, MRC_NAME_SIZE> to_site{};
    std::array<char, MRC_NAME_SIZE> to_room{};
    std::array<char, MRC_BODY_SIZE> body{};
};

// What a line from the hub is: a packet of exactly seven fields (each
// sanitised into p as the names' and the body's rules say); a bare word
// without any "~" (the hub's HELLO or PING may come so: the word, cleaned,
// in p.body); or neither, refused whole.
enum class Mrcline { packet, bare, refused };
Mrcline mrc_parse(std::string_view raw, Mrcpacket& p);
// The packet as a line, LF included, every field sanitised on the way out.
// Returns its length, or 0 (out untouched or empty) when it would be longer
// than MRC_LINE_MAX or out cannot hold it: such a line is never sent.
std::size_t mrc_format(const Mrcpacket& p, std::span<char> out);
// The first line a client sends: "BBSName~KIVRANDO/linux.arch/1.3.8", LF
// included. Returns its length, or 0 when out cannot hold it.
std::size_t mrc_greeting(std::string_view bbs, std::span<char> out);
constexpr const char* MRC_PROTOCOL = "1.3.8";   // the protocol version the client speaks

// The sanitisers. Each writes a NUL-terminated text into out (cut to fit)
// and returns its length.
// User and site names: pipe codes and "|" removed, blanks as "_", only
// ASCII 33 to 125 kept, at most 30 characters.
std::size_t mrc_clean_name(std::string_view in, std::span<char> out);
// Room names: as user names, but blanks are dropped.
std::size_t mrc_clean_room(std::string_view in, std::span<char> out);
// Bodies: only ASCII 32 to 125; an escape sequence (ESC [ ... or ESC ] ...)
// goes whole, every other control byte, "~" and byte above 125 alone.
std::size_t mrc_clean_body(std::string_view in, std::span<char> out);
// A body without its pipe codes: what a topic or a name shows as plain text.
std::size_t mrc_plain(std::string_view in, std::span<char> out);
// True when two names are the same to the network: any case, "_" and blank alike.
bool mrc_same_name(std::string_view a, std::string_view b);

// Colours. The door's colour letters (\003 and a letter, as the output
// writer reads them) and the pipe colours 0 to 15 (DOS order: 0 black,
// 1 blue, ... 7 light grey, 8 dark grey ... 15 white).
int mrc_pipe_of(char letter);                   // the pipe colour of a door letter; -1 for a letter that is no colour
char mrc_letter_of(int pipe);                   // the door letter of pipe colour 0 to 15 (0 shows dark grey); 0 for others
// A cleaned body with its pipe codes as door colour codes; background
// codes (|16 to |23) dropped. A code stays only when a character follows
// it, and of several codes in a row only the last: the door's filter of
// others' text takes a code at the end of a text, or right after another,
// for no code. Returns the length written.
std::size_t mrc_to_door(std::string_view body, std::span<char> out);
// A door text (the caller's line, a verb's text) as a body: its colour
// codes as pipe codes, then cleaned as a body. Returns the length written.
std::size_t mrc_from_door(std::string_view text, std::span<char> out);
std::size_t mrc_visible(std::string_view body); // the characters a body shows: its pipe codes not counted

// Bodies of our own packets. A line or private message shows the sender's
// nick in the common form, "|03<|CCnick|03> |CCtext" with the sender's
// colour CC; an action shows its text alone in that colour. The text (a
// door text) is cut at a word boundary so that the body shows at most
// MRC_BODY_MAX characters and holds at most MRC_BODY_BYTES bytes.
// Returns true when it had to be cut.
enum class Mrcbody { chat, action };
bool mrc_compose(Mrcbody kind, std::string_view nick, char letter, std::string_view text, std::span<char> out);
// A body from another client without the sender's nick prefix that client
// put in front ("|03<|11nick|03> "): the rest, or the whole body when it
// starts with no such prefix for this nick.
std::string_view mrc_strip_nick(std::string_view body, std::string_view nick);

// Line framing. Bytes from the hub come in pieces of any size; each line
// (ended by LF, CR LF or CR) is handed to fn without its end. A line that
// has no end within MRC_LINE_MAX bytes is dropped whole, with whatever
// follows up to its end: the framer holds one line at most, whatever the
// hub sends.
struct Mrcframer {
    std::array<char, MRC_LINE_MAX> buf{};
    std::size_t n = 0;
    bool skipping = false;      // inside a line too long: dropped up to its end
    bool after_cr = false;      // an LF right after a CR ends nothing
    long dropped = 0;           // lines dropped for their length
};
using Mrcfn = void (*)(std::string_view text, void* ctx);
void mrc_feed(Mrcframer& f, const char* data, std::size_t n, Mrcfn fn, void* ctx);
void mrc_frame_reset(Mrcframer& f);             // a new connection: nothing held
