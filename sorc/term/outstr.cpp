// The output writer: the program's texts with their inline control codes
// (colour \003x, cursor \004ccrr, pause \005, clear \006) turned into ANSI
// sequences for a caller with ANSI and into plain substitutes otherwise.
// Every operation ends with one out_flush, so it reaches the caller in one
// write; the pause code flushes before it waits.
#include "term/term.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr char CLEAR = '\006';
constexpr char COLOUR = '\003';
constexpr char CURSOR = '\004';
constexpr char PAUSE = '\005';
constexpr int CURSOR_LEN = 5;      // \004, two digits of column, two of row
constexpr int MAX_COL = 80;
constexpr int MAX_ROW = 25;
// UTF-8 writes U+0080 to U+009F, the C1 controls, as C2 80 to C2 9F.
constexpr unsigned char UTF8_C1_LEAD = 0xC2;
constexpr bool is_c1_tail(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

void put_text(const char* s)
{
    out_bytes(s, std::strlen(s));
}

void put_nl()
{
    out_bytes("\r\n", 2);
}

// Colours 0 to 7 are the bold ones ("\033[0;1;30m" to 37), 8 to 15 the
// normal ones ("\033[0;0;30m" to 37). A table, since a listing row holds
// eight colour codes.
constexpr const char* SGR[16] = {
    "\033[0;1;30m", "\033[0;1;31m", "\033[0;1;32m", "\033[0;1;33m",
    "\033[0;1;34m", "\033[0;1;35m", "\033[0;1;36m", "\033[0;1;37m",
    "\033[0;0;30m", "\033[0;0;31m", "\033[0;0;32m", "\033[0;0;33m",
    "\033[0;0;34m", "\033[0;0;35m", "\033[0;0;36m", "\033[0;0;37m",
};

// The colour of a letter as a select-graphic-rendition sequence; an
// invalid letter writes nothing.
void put_colour(char letter)
{
    int c = static_cast<signed char>(letter) - 65;
    if (c > 8)
        c -= 24;
    if (!ansi || c < 0 || c > 15)
        return;
    put_text(SGR[c]);
}

bool is_code(char c)
{
    return c == CLEAR || c == COLOUR || c == CURSOR || c == PAUSE;
}

// Plain bytes from s[i] up to the next code byte, as one run; without ANSI
// the bytes from 128 up go out as blanks. Returns the run's length.
std::size_t put_plain(const char* s, std::size_t i, std::size_t len)
{
    std::size_t end = i;
    while (end < len && !is_code(s[end]))
        ++end;
    if (ansi) {
        out_bytes(s + i, end - i);
        return end - i;
    }
    char b[64];
    for (std::size_t at = i; at < end;) {
        std::size_t k = 0;
        for (; at < end && k < sizeof b; ++at, ++k)
            b[k] = static_cast<unsigned char>(s[at]) >= 128 ? ' ' : s[at];
        out_bytes(b, k);
    }
    return end - i;
}

// The value of two parameter characters of the cursor code; p may end
// before them (a code cut short at the end of the text).
int param(const char* p, std::size_t left)
{
    char two[3] = {0, 0, 0};
    for (std::size_t k = 0; k < 2 && k < left; ++k)
        two[k] = p[k];
    return static_cast<int>(str_long(two));
}

void put_cursor(const char* s, std::size_t i, std::size_t len)
{
    std::size_t left = len - i - 1;
    int x = param(s + i + 1, left);
    int y = left > 2 ? param(s + i + 3, left - 2) : 0;
    if (ansi && ansi_xy && x >= 1 && x <= MAX_COL && y >= 0 && y <= MAX_ROW) {
        char b[16];
        std::snprintf(b, sizeof b, "\033[%d;%dH", y, x);
        put_text(b);
    } else {
        put_nl();
    }
}

void pause_key()
{
    put_text(" - Press any Key to Continue");
    out_flush();
    key_read();
    put_nl();
}

// One text into the buffer. The checks of a pass run once each, in the
// order clear, colour, cursor, pause: a code right after one of the same
// or an earlier kind is written as a plain byte.
void put_codes(const char* s)
{
    std::size_t len = std::strlen(s);
    std::size_t i = 0;
    while (i < len) {
        // A pass that starts on a plain byte only writes it, and so does
        // each pass after it up to the next code: take them as one run.
        if (!is_code(s[i])) {
            i += put_plain(s, i, len);
            continue;
        }
        if (s[i] == CLEAR) {
            if (ansi)
                put_text("\033[2J\033[H");
            else
                put_nl();
            ++i;
        }
        if (i < len && s[i] == COLOUR) {
            put_colour(s[i + 1]);   // s[len] is the terminator, never past it
            i += 2;
        }
        if (i < len && s[i] == CURSOR) {
            put_cursor(s, i, len);
            i += CURSOR_LEN;
        }
        if (i < len && s[i] == PAUSE) {
            pause_key();
            ++i;
        }
        if (i < len) {
            char c = s[i];
            if (!ansi && static_cast<unsigned char>(c) >= 128)
                c = ' ';
            out_bytes(&c, 1);
        }
        ++i;
    }
}

void put_format(const char* fmt, va_list a)
{
    char b[PL_SIZE];
    if (std::vsnprintf(b, sizeof b, fmt, a) < 0)
        b[0] = 0;
    put_codes(b);
}

}  // namespace

int ansi = 0;
int ansi_xy = 0;

// Three kinds of byte could reach the terminal as something else than text:
// - a byte below 32, or 127: ESC starts every escape sequence (title,
//   clipboard, screen clear, queries), \003 to \006 are the writer's codes.
//   Each shows as "?".
// - a colour code the writer would not take as one: it writes the \003 of a
//   code right after another colour code as a plain byte. A channel line is
//   shown between two colour codes of the door's own, so a code at either
//   end of a text counts as such a code too. Its \003 shows as "?".
// - without --utf8, the pair C2 80..9F, which a terminal reading UTF-8
//   takes for a C1 control (C2 9B is CSI, C2 9D OSC): a C2 that the wire
//   would put before one of 80 to 9F, or that ends the text (whatever the
//   door writes next is not known here), shows as "?". With --utf8 every
//   byte goes out as its code-page-437 character, and none of those is a
//   C1 control. Raw 80 to 9F are letters of code page 437 and stay.
void others_text(char* s, std::size_t n, bool colour)
{
    std::size_t len = strnlen(s, n);
    bool after_code = false;   // the byte before is the letter of a colour code that stays
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (colour && c == COLOUR && i > 0 && !after_code && i + 2 < len) {
            auto letter = static_cast<unsigned char>(s[i + 1]);
            if (letter >= 32 && letter != 127) {
                ++i;   // the letter is a colour or nothing, never a byte on the wire
                after_code = true;
                continue;
            }
        }
        after_code = false;
        if (c < 32 || c == 127)
            s[i] = '?';
    }
    if (out_is_utf8())
        return;
    for (std::size_t i = 0; i < len; ++i) {
        if (s[i] == COLOUR) {
            ++i;   // a code that stays: its letter never reaches the wire
            continue;
        }
        if (static_cast<unsigned char>(s[i]) != UTF8_C1_LEAD)
            continue;
        std::size_t next = i + 1;   // the next byte on the wire: codes write no byte of theirs
        while (next < len && s[next] == COLOUR)
            next += 2;
        if (next >= len || is_c1_tail(static_cast<unsigned char>(s[next])))
            s[i] = '?';
    }
}

void outstr(const char* s)
{
    put_codes(s);
    out_flush();
}

void plnr(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    put_format(fmt, a);
    va_end(a);
    out_flush();
}

void plcr(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    put_format(fmt, a);
    va_end(a);
    put_nl();
    out_flush();
}

void nl()
{
    put_nl();
    out_flush();
}

void outchr(char ch)
{
    out_bytes(&ch, 1);
    out_flush();
}

void notice(const char* text)
{
    char held[LINE_KEEP];
    long n = out_line(held);
    put_nl();
    put_codes(text);
    put_nl();
    if (n > 0)
        out_bytes(held, static_cast<std::size_t>(n));
    out_flush();
}

void add_rule(char* buf, std::size_t size, char ch, int n)
{
    if (size == 0)
        return;
    std::size_t at = strnlen(buf, size - 1);
    for (; n > 0 && at + 1 < size; --n)
        buf[at++] = ch;
    buf[at] = '\0';
}
