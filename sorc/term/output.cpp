// Output collected per operation: the text operations append their bytes
// here and hand them to the console's write in one piece before they
// return, so a screen is not sent one byte per system call and a prompt is
// out before any wait. Text mode is done here: every LF goes out as CR LF,
// and so is the optional UTF-8 form of the code-page-437 bytes 128 to 255.
#include "term/term.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Large enough for one full screen of text with its colour codes; a longer
// operation is handed over in several writes, in order. In UTF-8 a byte of
// code page 437 takes up to three, so there the buffer holds three times
// as much and the same screen still goes in one write.
constexpr std::size_t SCREEN_BYTES = 8192;
constexpr std::size_t OUT_SIZE = 3 * SCREEN_BYTES;

// The Unicode characters of the code-page-437 bytes 128 to 255.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,   // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,   // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,   // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,   // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,   // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,   // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,   // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,   // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,   // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,   // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,   // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,   // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,   // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,   // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,   // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,   // 248
};

struct Utf8 {
    char b[3];
    std::uint8_t n;
};

// The UTF-8 bytes of each high byte, built once at compile time.
constexpr std::array<Utf8, 128> utf8_table()
{
    std::array<Utf8, 128> t{};
    for (std::size_t i = 0; i < 128; ++i) {
        unsigned c = CP437_HIGH[i];
        if (c < 0x800)
            t[i] = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
        else
            t[i] = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))}, 3};
    }
    return t;
}
constexpr std::array<Utf8, 128> UTF8 = utf8_table();
bool utf8 = false;   // set once at start (--utf8)

char obuf[OUT_SIZE];
std::size_t olen = 0;
std::string* sink = nullptr;

// The text written since the last line end, as the operations gave it, so
// that a notice breaking into a line can put the line back after it. A
// CB line being typed is the longest: 381 characters and its colours.
constexpr std::size_t TAIL_SIZE = LINE_KEEP;
char tail[TAIL_SIZE];
std::size_t tail_len = 0;
bool tail_whole = true;   // false: the line outgrew the buffer

void keep_tail(const char* p, std::size_t n)
{
    if (!tail_whole || n > TAIL_SIZE - tail_len) {
        tail_whole = false;
        return;
    }
    std::memcpy(tail + tail_len, p, n);
    tail_len += n;
}

// Only colours may be written again: a cursor move or a clear in the line
// would not put it back but move or wipe the screen.
bool only_colours(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != '\033')
            continue;
        if (i + 1 >= n || p[i + 1] != '[')
            return false;
        std::size_t j = i + 2;
        while (j < n && !(p[j] >= 64 && p[j] <= 126))
            ++j;
        if (j >= n || p[j] != 'm')
            return false;
        i = j;
    }
    return true;
}

// Appends n bytes, flushing only when the buffer is full and more is to
// come, so a run is handed over at the same points as byte by byte.
void put_run(const char* p, std::size_t n)
{
    std::size_t full = utf8 ? OUT_SIZE : SCREEN_BYTES;
    while (n > 0) {
        if (olen == full)
            out_flush();
        std::size_t k = n < full - olen ? n : full - olen;
        std::memcpy(obuf + olen, p, k);
        olen += k;
        p += k;
        n -= k;
    }
}

// A run without line ends, its high bytes in UTF-8.
void put_utf8(const char* p, std::size_t n)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<std::uint8_t>(p[i]);
        if (b < 0x80)
            continue;
        put_run(p + from, i - from);
        put_run(UTF8[b - 0x80].b, UTF8[b - 0x80].n);
        from = i + 1;
    }
    put_run(p + from, n - from);
}

}  // namespace

// The text between line feeds is copied as a run: a screen is thousands of
// bytes and only a few dozen line ends.
void out_bytes(const char* p, std::size_t n)
{
    while (n > 0) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        std::size_t k = lf ? static_cast<std::size_t>(lf - p) : n;
        keep_tail(p, k);
        if (utf8)
            put_utf8(p, k);
        else
            put_run(p, k);
        if (!lf)
            return;
        put_run("\r\n", 2);
        tail_len = 0;
        tail_whole = true;
        p += k + 1;
        n -= k + 1;
    }
}

long out_line(char* buf)
{
    if (!tail_whole || !only_colours(tail, tail_len))
        return -1;
    std::memcpy(buf, tail, tail_len);
    return static_cast<long>(tail_len);
}

void out_utf8(bool on)
{
    out_flush();
    utf8 = on;
}

bool out_is_utf8()
{
    return utf8;
}

void out_flush()
{
    if (olen == 0)
        return;
    if (sink)
        sink->append(obuf, olen);
    else
        console_write(obuf, olen);
    olen = 0;
}

void out_capture(std::string* s)
{
    out_flush();
    sink = s;
}
