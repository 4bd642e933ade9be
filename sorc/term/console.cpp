// The caller's terminal on this platform, and the one file of sorc/term that
// calls the operating system: raw mode for the whole run with the saved
// mode put back on every way out, keys read one byte at a time through the
// key translation, the writes of the output, and the caller's leaving (end
// of input, SIGHUP, SIGTERM, SIGINT). Every wait is a poll(2): nothing
// spins.
//
// A signal handler only records the signal and wakes the poll through a
// pipe; the leave function then runs from the input call that notices it,
// never inside the handler, since it writes shared files. The BBS's time
// limit is kept the same way: every wait ends in time for its next step.
#include "term/term.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int in_fd = STDIN_FILENO;
int ofd = STDOUT_FILENO;
termios saved{};
volatile std::sig_atomic_t have_saved = 0;
volatile std::sig_atomic_t leaving = 0;
// How the caller left, for the sysop's log: the first cause noticed.
enum Gone : int { GONE_NOT, GONE_HUP, GONE_TERM, GONE_INT, GONE_EOF, GONE_READ, GONE_POLL, GONE_TIME };
volatile std::sig_atomic_t gone_cause = GONE_NOT;
int wake_pipe[2] = {-1, -1};
void (*leave_fn)() = nullptr;
void (*farewell_fn)() = nullptr;

Keyxlat xlat;
std::uint8_t ready[KEYXLAT_MAX];   // translated keys not yet taken
int ready_at = 0, ready_n = 0;

void gone_by(int cause)
{
    if (gone_cause == GONE_NOT)
        gone_cause = cause;
}

void on_signal(int sig)
{
    int e = errno;
    gone_by(sig == SIGHUP ? GONE_HUP : sig == SIGTERM ? GONE_TERM : GONE_INT);
    leaving = 1;
    out_leaving();
    if (wake_pipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t w = write(wake_pipe[1], &c, 1);   // a full pipe is awake already
    }
    errno = e;
}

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
    if (!leaving)
        return -1;
    long long now = now_ms();
    if (gone_until == 0)
        gone_until = now + LEAVE_WRITE_MS;
    return now >= gone_until ? 0 : static_cast<int>(gone_until - now);
}

void catch_signals()
{
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocked write or poll returns EINTR
    for (int s : {SIGHUP, SIGTERM, SIGINT})
        sigaction(s, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit set by the host must not end the door in the middle
    // of a chat (leaving its status and chat file behind): a write past it
    // fails like one on a full disk, and the record is lost.
    std::signal(SIGXFSZ, SIG_IGN);
}

void raw_mode()
{
    termios t{};
    if (!isatty(in_fd) || tcgetattr(in_fd, &t) != 0)
        return;
    saved = t;
    have_saved = 1;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(in_fd, TCSANOW, &t);
}

// The time limit: its two moments on the steady clock (ms), and what runs
// then; a function is cleared before it runs, so each runs once.
long long limit_warn_at = 0, limit_end_at = 0;
void (*limit_warn_fn)(long long) = nullptr;
void (*limit_end_fn)() = nullptr;

// Runs the time limit's steps that are due. Returns how long a wait may
// last before the next one is (-1: none is coming).
int limit_due()
{
    if (!limit_warn_fn && !limit_end_fn)
        return -1;
    long long now = now_ms();
    if (limit_warn_fn && now >= limit_warn_at) {
        auto fn = limit_warn_fn;
        limit_warn_fn = nullptr;
        fn(limit_end_at - now);
        now = now_ms();
    }
    if (limit_end_fn && now >= limit_end_at) {
        auto fn = limit_end_fn;
        limit_end_fn = nullptr;
        fn();
        return -1;
    }
    long long next = limit_warn_fn ? limit_warn_at : limit_end_fn ? limit_end_at : -1;
    if (next < 0)
        return -1;
    return next - now > INT_MAX ? INT_MAX : static_cast<int>(next - now);
}

void take(const std::uint8_t* keys, int n)
{
    if (ready_at == ready_n)
        ready_at = ready_n = 0;
    for (int k = 0; k < n; ++k)
        ready[ready_n++] = keys[k];
}

enum class Got { byte, other, none };

// Waits up to timeout_ms (-1: no limit) for a byte from the caller or for
// `fd` to become readable. A byte read is fed to the translation. The
// caller's leaving ends the program here, and so does the time limit's
// end; a poll cut short for the time limit's sake goes on waiting.
Got wait_byte(int fd, int timeout_ms)
{
    pollfd pf[3] = {{in_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    long long until = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        if (leaving)
            caller_gone();
        int due = limit_due();
        int wait = -1;
        if (until >= 0) {
            long long left = until - now_ms();
            wait = left <= 0 ? 0 : static_cast<int>(left);
        }
        bool for_limit = due >= 0 && (wait < 0 || due < wait);
        int r = poll(pf, fd >= 0 ? 3 : 2, for_limit ? due : wait);
        if (r < 0 && errno == EINTR)
            continue;   // the loop's check sees a signal of leaving
        if (r < 0) {
            gone_by(GONE_POLL);
            caller_gone();   // the input cannot be watched at all
        }
        if (r == 0 && for_limit)
            continue;
        if (r == 0)
            return Got::none;
        if (pf[1].revents)
            caller_gone();
        if (pf[0].revents) {
            std::uint8_t b;
            ssize_t n = read(in_fd, &b, 1);
            if (n == 1) {
                std::uint8_t keys[KEYXLAT_MAX];
                take(keys, key_feed(xlat, b, keys));
                return Got::byte;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            gone_by(n == 0 ? GONE_EOF : GONE_READ);
            caller_gone();   // end of input: the caller is gone
        }
        if (fd >= 0 && pf[2].revents)
            return Got::other;
    }
}

bool pending() { return ready_at < ready_n; }

// Takes every byte that is there now, and when an ESC is left open, waits
// the ESC rule's 50 ms for its next byte.
void drain_now()
{
    while (!pending()) {
        bool open = xlat.state == Xlat::after_esc;
        Got g = wait_byte(-1, open ? ESC_WAIT_MS : 0);
        if (g == Got::none) {
            if (!open)
                return;
            std::uint8_t keys[KEYXLAT_MAX];
            take(keys, key_timeout(xlat, keys));
            if (!pending())
                return;
        }
    }
}

}  // namespace

void console_open()
{
    catch_signals();
    raw_mode();
    std::atexit(console_restore);
}

void console_restore()
{
    out_restore();
    if (have_saved)
        tcsetattr(in_fd, TCSANOW, &saved);
}

void out_fd(int fd)
{
    out_flush();
    ofd = fd;
}

// Writes everything, or gives up when the caller is gone: a failed write
// (EIO after a hang-up, EPIPE), an interrupting signal of the caller's
// leaving and a terminal that takes nothing within the leave's time drop
// the rest, since nobody is there to read it.
void console_write(const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(ofd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR && !leaving)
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

void console_fds(int in, int out)
{
    in_fd = in;
    out_fd(out);
    xlat = Keyxlat{};
    ready_at = ready_n = 0;
}

void set_leave(void (*fn)())
{
    leave_fn = fn;
}

void set_farewell(void (*fn)())
{
    farewell_fn = fn;
}

bool console_leaving()
{
    return leaving;
}

const char* gone_why()
{
    switch (gone_cause) {
    case GONE_HUP: return "the caller hung up (SIGHUP)";
    case GONE_TERM: return "the host ended the door (SIGTERM)";
    case GONE_INT: return "the door was interrupted (SIGINT)";
    case GONE_EOF: return "the caller hung up (end of input)";
    case GONE_READ: return "the caller hung up (the terminal gave a read error)";
    case GONE_POLL: return "the terminal could no longer be watched";
    case GONE_TIME: return "the time the BBS gave the caller was up";
    default: break;
    }
    return "the caller is gone";
}

void set_time_limit(long long end_in_ms, long long warn_in_ms, void (*warn)(long long), void (*end)())
{
    limit_warn_fn = nullptr;
    limit_end_fn = nullptr;
    if (end_in_ms <= 0 || !warn || !end)
        return;
    long long now = now_ms();
    limit_end_at = now + end_in_ms;
    limit_warn_at = now + warn_in_ms;
    limit_warn_fn = warn;
    limit_end_fn = end;
}

namespace {

// Every way out of the door but the menu's Q: the running activity's leave,
// then what there is to say while the caller may still read it, the
// farewell, the terminal put back, exit code 0.
[[noreturn]] void finish(void (*say)())
{
    leaving = 1;
    out_leaving();
    limit_warn_fn = nullptr;
    limit_end_fn = nullptr;
    void (*fn)() = leave_fn;
    leave_fn = nullptr;   // a second way out does not run it again
    if (fn)
        fn();
    if (say)
        say();
    void (*bye)() = farewell_fn;
    farewell_fn = nullptr;
    if (bye)
        bye();
    out_flush();
    console_restore();
    std::exit(0);
}

}  // namespace

void caller_gone()
{
    finish(nullptr);
}

void leave_door(void (*say)())
{
    gone_by(GONE_TIME);
    finish(say);
}

bool key_waiting()
{
    out_flush();
    if (ready_at == ready_n)
        ready_at = ready_n = 0;
    drain_now();
    return pending();
}

int key_read()
{
    out_flush();
    for (;;) {
        if (pending())
            return ready[ready_at++];
        ready_at = ready_n = 0;
        bool open = xlat.state == Xlat::after_esc;
        if (wait_byte(-1, open ? ESC_WAIT_MS : -1) == Got::none) {
            std::uint8_t keys[KEYXLAT_MAX];
            take(keys, key_timeout(xlat, keys));
        }
    }
}

int key_peek()
{
    return key_waiting() ? ready[ready_at] : -1;
}

Wake wait_input(int fd, int timeout_ms)
{
    out_flush();
    long long end = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        if (pending())
            return Wake::key;
        ready_at = ready_n = 0;
        int left = -1;
        if (timeout_ms >= 0) {
            long long l = end - now_ms();
            if (l <= 0 && xlat.state != Xlat::after_esc)
                return Wake::timeout;
            left = static_cast<int>(l < 0 ? 0 : l);
        }
        bool open = xlat.state == Xlat::after_esc;
        if (open)
            left = ESC_WAIT_MS;   // an open ESC is settled first, by its own rule
        Got g = wait_byte(fd, left);
        if (g == Got::other)
            return Wake::fd;
        if (g == Got::none && open) {
            std::uint8_t keys[KEYXLAT_MAX];
            take(keys, key_timeout(xlat, keys));
        }
    }
}
