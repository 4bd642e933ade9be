// Output collected per operation: the text operations append their bytes
// here and hand them to the kernel in one write(2) before they return, so
// a screen is not sent one byte per system call and a prompt is out before
// any wait. Text mode is done here: every LF goes out as CR LF.
#include "term/term.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Large enough for one full screen of text with its colour codes; a longer
// operation is handed over in several writes, in order.
constexpr std::size_t OUT_SIZE = 8192;

char obuf[OUT_SIZE];
std::size_t olen = 0;
int ofd = STDOUT_FILENO;
std::string* sink = nullptr;

// The terminal's file status flags before the caller left, put back before
// the program ends: the host may use the terminal again. -1: untouched.
volatile int saved_flags = -1;
long long gone_until = 0;   // after the caller left: the last moment a write may wait for (ms)

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How long a write may wait for the terminal to take more: for ever while
// the caller is there (the terminal's own pace), and once they are gone
// what is left of LEAVE_WRITE_MS, counted from the first wait after that.
int write_wait_ms()
{
    if (!console_leaving())
        return -1;
    long long now = now_ms();
    if (gone_until == 0)
        gone_until = now + LEAVE_WRITE_MS;
    return now >= gone_until ? 0 : static_cast<int>(gone_until - now);
}

// Writes everything, or gives up when the caller is gone: a failed write
// (EIO after a hang-up, EPIPE), an interrupting signal of the caller's
// leaving and a terminal that takes nothing within the leave's time drop
// the rest, since nobody is there to read it.
void write_all(const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(ofd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR && !console_leaving())
            continue;
        if (w < 0 && errno == EAGAIN) {
            int wait = write_wait_ms();
            if (wait == 0)
                return;
            pollfd pf{ofd, POLLOUT, 0};
            int r = poll(&pf, 1, wait);
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;   // a leaving signal makes the next wait a bounded one
        }
        return;
    }
}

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
        write_all(obuf, olen);
    olen = 0;
}

void out_capture(std::string* s)
{
    out_flush();
    sink = s;
}

void out_fd(int fd)
{
    out_flush();
    ofd = fd;
}

void out_leaving()
{
    if (saved_flags >= 0)
        return;
    int fl = fcntl(ofd, F_GETFL);
    if (fl < 0 || (fl & O_NONBLOCK))
        return;
    saved_flags = fl;
    fcntl(ofd, F_SETFL, fl | O_NONBLOCK);
}

void out_restore()
{
    int fl = saved_flags;
    if (fl < 0)
        return;
    saved_flags = -1;
    fcntl(ofd, F_SETFL, fl);
}
