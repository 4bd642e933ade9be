// The caller's terminal: every byte written to the caller and every key
// read from them. Texts carry the program's inline control codes (colour
// \003x, cursor \004ccrr, pause \005, clear \006), which the writer turns
// into ANSI sequences or plain substitutes. This header lists every export
// of sorc/term under the file that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t PL_SIZE = 512;   // formatting buffer of plnr/plcr: 511 characters and the terminator

// The caller's terminal, from the chain file: set by the start-up code, read
// by the writer. ansi_xy is the one switch that the menu and the four-way
// chat flip.
extern int ansi;                       // nonzero: the caller's terminal speaks ANSI
extern int ansi_xy;                    // nonzero: cursor codes position the cursor

// The PC console's key codes, as key_read returns them.
enum : int {
    KEY_CTRL_C = 3, KEY_BS = 8, KEY_LF = 10, KEY_CR = 13, KEY_CTRL_N = 14, KEY_CTRL_O = 15, KEY_CTRL_P = 16,
    KEY_CTRL_Q = 17, KEY_CTRL_U = 21, KEY_CTRL_W = 23, KEY_CTRL_X = 24, KEY_ESC = 27,
    KEY_DEL = 127,   // a terminal's Backspace, read as KEY_BS
};

// ---- outstr.cpp: the output writer and its control codes. A text with
// the pause code waits for a key there, so outstr, plnr and plcr may not
// return when the caller hangs up at the pause (see key_read).
void outstr(const char* s);                                        // writes s, interpreting control codes
void plnr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));   // format, then outstr; no line end
void plcr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));   // as plnr, then nl
void nl();                                                         // writes "\r\n"
void outchr(char ch);                                              // writes one byte untouched
// A notice that breaks into whatever the caller is doing: text on a line
// of its own, then the line the caller was on written again.
void notice(const char* text);
// Every text that comes from another caller (a shared file's record, a
// message, a name, a four-way key, the host's names) passes here before it
// reaches the output writer: up to n bytes or the first NUL, in place.
// Afterwards it carries no control byte, C0 or (as the caller's terminal
// reads the wire) C1, and none of the writer's codes but, when `colour`,
// colour codes that the writer takes as such; everything else shows as
// "?". Bytes 128 to 255 (code page 437) stay, but for a C2 that a UTF-8
// terminal would read as the start of a C1 control. See outstr.cpp.
void others_text(char* s, std::size_t n, bool colour);
// Appends a rule of n characters ch (a box's line) to the text in buf, a
// buffer of size bytes; the text is cut where the buffer ends.
void add_rule(char* buf, std::size_t size, char ch, int n);

// ---- output.cpp: output collected per operation, with the text-mode rule
// (every LF goes out as CR LF). An operation appends with out_bytes and
// ends with out_flush, which hands everything to console_write at once.
void out_bytes(const char* p, std::size_t n);
void out_flush();
void out_capture(std::string* sink);   // tests: collect the wire bytes here instead of writing them (nullptr: off)
// What went out since the last line end (a prompt, a line being typed),
// copied into buf (LINE_KEEP bytes); its length, or -1 when it cannot be
// written again: it holds a cursor move or a clear, or outgrew LINE_KEEP.
constexpr std::size_t LINE_KEEP = 1024;
long out_line(char* buf);
// On: the bytes 128 to 255 of code page 437 go out as their UTF-8 form
// (the texts and the shared files keep their CP437 bytes).
void out_utf8(bool on);
bool out_is_utf8();

// ---- keys.cpp: translation of a terminal's keys into PC console codes.
// Pure state machine, fed one byte at a time, so it can be tested and
// fuzzed without a terminal.
enum class Xlat : std::uint8_t { idle, after_esc, in_sequence };   // in_sequence: inside ESC [ or ESC O
struct Keyxlat {
    Xlat state = Xlat::idle;
    int count = 0;          // bytes taken inside the sequence so far
};
constexpr int KEYXLAT_SEQ_MAX = 16;      // longer than any key's sequence: abandoned
constexpr std::size_t KEYXLAT_MAX = 2;   // keys one byte can release
// Feeds one byte; writes the keys it releases to out and returns their count.
int key_feed(Keyxlat& k, std::uint8_t b, std::uint8_t out[KEYXLAT_MAX]);
// The 50 ms after an ESC passed with no byte: returns the keys released.
int key_timeout(Keyxlat& k, std::uint8_t out[KEYXLAT_MAX]);
constexpr int ESC_WAIT_MS = 50;

// ---- console.cpp: the platform layer (termios, read, write and poll)
void console_open();        // raw mode when standard input is a terminal; signals; restore on every way out
void console_restore();     // puts the saved terminal mode back (idempotent, async-signal-safe)
void console_fds(int in, int out);   // tests: read keys from in, write to out
void out_fd(int fd);                 // where the output goes (standard output by default)
// Writes n bytes to the caller, all of them unless the caller is gone.
// Once the caller is gone no write may hold the program: the terminal is
// made non-blocking (out_leaving: async-signal-safe, once), and writes wait
// for it at most LEAVE_WRITE_MS in all before the rest is dropped.
// out_restore puts the terminal's flags back (async-signal-safe).
void console_write(const char* p, std::size_t n);
constexpr int LEAVE_WRITE_MS = 500;
void out_leaving();
void out_restore();
// The running activity's own quit, run once when the caller is gone (end of
// input, SIGHUP, SIGTERM, SIGINT), before the terminal is restored and the
// program ends with exit code 0. nullptr: nothing to undo (the menu).
void set_leave(void (*fn)());
// Run once after the leave function when the caller is gone: what the
// whole visit must undo (nullptr: nothing).
void set_farewell(void (*fn)());
[[noreturn]] void caller_gone();
// The door leaves by itself because the BBS's time limit is up, as the
// caller's own quit would, once: the leave function, then say() (nullptr:
// nothing) while the caller can still read it, the farewell (gone_why
// names the time limit), the terminal restored, exit code 0. Writes wait
// at most LEAVE_WRITE_MS from here on.
[[noreturn]] void leave_door(void (*say)());
// The BBS's time limit, kept by every wait for a key however long it would
// wait otherwise (so also at a pause, an idle menu or CB line): warn_in_ms
// from now `warn` runs once with the milliseconds left (at once when that
// is 0 or less), end_in_ms from now `end` runs once and is meant to leave
// the door (leave_door). Both run inside a wait with the output flushed:
// they may write, never wait for a key. end_in_ms 0 or less, or nullptr
// functions: no limit.
void set_time_limit(long long end_in_ms, long long warn_in_ms, void (*warn)(long long left_ms), void (*end)());
bool console_leaving();              // a hang-up or termination signal has arrived
const char* gone_why();              // how the caller left, in words ("the caller hung up (SIGHUP)")
// Every call below that reads or waits for a key may not return: when the
// caller is gone it runs the leave function and ends the process (exit 0),
// since only an input call can notice the hang-up outside a signal handler;
// the same holds when the time limit's end comes.
bool key_waiting();                  // a translated key is ready now (never waits beyond the ESC rule); may not return
int key_read();                      // the next translated key, 0 to 255, waiting in poll(2); may not return
int key_peek();                      // the key key_read would return now, or -1 when none is ready; may not return
enum class Wake { key, fd, timeout };
// Waits until a key is ready, fd (when not -1) is readable, or timeout_ms
// (-1: no limit) passes. The output is flushed first. May not return: a
// hang-up during the wait ends the process through the leave function.
Wake wait_input(int fd, int timeout_ms);

// ---- input.cpp: the three ways of taking keys (each reads keys through
// the calls above, so each may end the process on a hang-up)
char inkey();                        // the waiting key, or 0 when none; never waits; may not return
char onek(char* s);                  // waits for one of the keys of s (upper-cased in place), echoes it; may not return
char onek_key(char* s, int key);     // onek's test of one key read: the folded key (echoed) when in s, else 0
char* inputl(char* s, int len);      // reads a line with echo and editing, cut to len characters; may not return

// ---- number.cpp
// The decimal value at the start of s: leading white space skipped, one
// sign, digits up to the first non-digit; 0 without digits. Never overflows.
long str_long(const char* s);
