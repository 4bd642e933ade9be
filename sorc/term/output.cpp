// Output collected per operation: the text operations append their bytes
// here and hand them to the console's write in one piece before they
// return, so a screen is not sent one byte per system call and a prompt is
// out before any wait. Text mode is done here: every LF goes out as CR LF.
#include "term/term.h"

#include <cstring>

namespace {

// Large enough for one full screen of text with its colour codes; a longer
// operation is handed over in several writes, in order.
constexpr std::size_t OUT_SIZE = 8192;

char obuf[OUT_SIZE];
std::size_t olen = 0;
std::string* sink = nullptr;

// Appends n bytes, flushing only when the buffer is full and more is to
// come, so a run is handed over at the same points as byte by byte.
void put_run(const char* p, std::size_t n)
{
    while (n > 0) {
        if (olen == OUT_SIZE)
            out_flush();
        std::size_t k = n < OUT_SIZE - olen ? n : OUT_SIZE - olen;
        std::memcpy(obuf + olen, p, k);
        olen += k;
        p += k;
        n -= k;
    }
}

}  // namespace

// The text between line feeds is copied as a run: a screen is thousands of
// bytes and only a few dozen line ends.
void out_bytes(const char* p, std::size_t n)
{
    while (n > 0) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        std::size_t k = lf ? static_cast<std::size_t>(lf - p) : n;
        put_run(p, k);
        if (!lf)
            return;
        put_run("\r\n", 2);
        p += k + 1;
        n -= k + 1;
    }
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
