// The bare processes that the limits are measured with: the least that the
// kernel and the file system ask for the same work, with none of the door's
// own logic. Each puts its terminal in raw mode, as the door does, and ends
// when the terminal goes away. Also the JSON writer and the percentiles.
#include "harness/figures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t REC = 7;   // one four-way record

void raw_stdin()
{
    termios t{};
    if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
}

// Waits for standard input or fd; false when the terminal has gone.
bool wait_for(int fd, bool& key)
{
    pollfd pf[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        int r = poll(pf, fd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (pf[0].revents & (POLLHUP | POLLERR)))
            return false;
        key = pf[0].revents & POLLIN;
        return true;
    }
}

}  // namespace

int bare_poll()
{
    raw_stdin();
    bool key = false;
    while (wait_for(-1, key)) {
        char c;
        if (key && read(0, &c, 1) <= 0)
            return 0;
    }
    return 0;
}

namespace {

// One key's record appended as a writer of the chat file does: open, lock
// (tried again after the shared-file layer's gap while another holds it),
// one write, close.
void append_key(const char* file, int self, char key)
{
    char rec[REC] = {static_cast<char>(self), 0, key, 0, 0, 0, 0};
    int fd = open(file, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
        usleep(100);
    if (write(fd, rec, REC) < 0) {
    }
    close(fd);
}

// After a wake-up of the watch: the events taken, the records from `at`
// read in one pread and redrawn with one write.
void redraw(int in, const char* file, long& at, int& col)
{
    char ev[4096];
    while (read(in, ev, sizeof ev) > 0) {
    }
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char recs[64 * REC];
    ssize_t got = pread(fd, recs, sizeof recs, at);
    close(fd);
    char out[64 * 32];
    int n = 0;
    for (ssize_t k = 0; k + static_cast<ssize_t>(REC) <= got; k += REC) {
        n += std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), "\033[0;1;32m\033[2;%dH%c", col, recs[k + 2]);
        col = col >= 78 ? 2 : col + 1;
        at += REC;
    }
    if (n > 0 && write(1, out, static_cast<std::size_t>(n)) < 0) {
    }
}

int watch_dir(const char* dir)
{
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in >= 0 && inotify_add_watch(in, dir, IN_MODIFY) < 0) {
        close(in);
        return -1;
    }
    return in;
}

}  // namespace

int bare_writer(const char* file)
{
    raw_stdin();
    bool key = false;
    while (wait_for(-1, key)) {
        char c;
        if (read(0, &c, 1) <= 0)
            return 0;
        append_key(file, 1, c);
    }
    return 0;
}

int bare_peer(const char* dir, const char* file, int self)
{
    raw_stdin();
    int in = watch_dir(dir);
    if (in < 0)
        return 1;
    long at = 0;
    int col = 2;
    bool key = false;
    while (wait_for(in, key)) {
        char c;
        if (key && read(0, &c, 1) <= 0)
            return 0;
        if (key)
            append_key(file, self, c);
        else
            redraw(in, file, at, col);
    }
    return 0;
}

// A participant that is never typed to.
int bare_reader(const char* dir, const char* file)
{
    return bare_peer(dir, file, 0);
}

// The machine's floor for a key from one terminal to another: each key
// read from this terminal goes into the pipe at once, with nothing else.
// The pipe is opened for reading and writing, so that neither end waits
// for the other to be there.
int bare_relay_in(const char* fifo)
{
    raw_stdin();
    int out = open(fifo, O_RDWR | O_CLOEXEC);
    if (out < 0)
        return 1;
    bool key = false;
    while (wait_for(-1, key)) {
        char c[64];
        ssize_t n = read(0, c, sizeof c);
        if (n <= 0)
            return 0;
        if (write(out, c, static_cast<std::size_t>(n)) < 0)
            return 1;
    }
    return 0;
}

// ... and out of the pipe onto this terminal, one write a wake-up.
int bare_relay_out(const char* fifo)
{
    raw_stdin();
    int in = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return 1;
    bool key = false;
    while (wait_for(in, key)) {
        char c[64];
        if (key && read(0, c, sizeof c) <= 0)
            return 0;
        ssize_t n = read(in, c, sizeof c);
        if (n > 0 && write(1, c, static_cast<std::size_t>(n)) < 0)
            return 1;
    }
    return 0;
}

namespace {

// Waits until the next period of an attack's loop (none: flat out).
void next_period(timespec& at, long period_us)
{
    if (period_us <= 0)
        return;
    at.tv_nsec += period_us * 1000;
    while (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace

// Another user's cheap loop: a new file in dir every period, named apart
// from every file a door makes there, and the one made KEEP names before
// removed, so that the directory keeps its size. It runs until its
// terminal goes (the hang-up ends it).
int attack_names(const char* dir, long period_us)
{
    constexpr long KEEP = 1000;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    char fn[4096];
    for (long i = 0;; ++i) {
        std::snprintf(fn, sizeof fn, "%s/z%ld.%d", dir, i, static_cast<int>(getpid()));
        int fd = open(fn, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0660);
        if (fd >= 0)
            close(fd);
        if (i >= KEEP) {
            std::snprintf(fn, sizeof fn, "%s/z%ld.%d", dir, i - KEEP, static_cast<int>(getpid()));
            unlink(fn);
        }
        next_period(at, period_us);
    }
}

// The same with bytes appended to one file every period, through one open.
int attack_append(const char* file, const std::string& bytes, long period_us)
{
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return 1;
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (;;) {
        if (write(fd, bytes.data(), bytes.size()) < 0)
            return 1;
        next_period(at, period_us);
    }
}

// Message files for instance dest, count of them, each packed with as many
// of the smallest messages as a door will read from one file, put in
// place by a rename as a sender does; then it waits for its hang-up.
int attack_packed(const char* dir, int dest, int count)
{
    constexpr std::size_t HEADER = 22, FILE_MAX = 4 * (22 + 65535);
    std::string one(HEADER + 2, '\0');
    one[0] = 1;                                    // main: a text
    one[4] = 2;                                    // from instance 2
    one[8] = static_cast<char>(dest & 0xFF);       // dest_inst
    one[9] = static_cast<char>(dest >> 8);
    one[14] = 2;                                   // msg_size: "x" and its NUL
    one[HEADER] = 'x';
    std::string file;
    while (file.size() + one.size() <= FILE_MAX)
        file += one;
    char tmp[4096], fn[4096];
    std::snprintf(tmp, sizeof tmp, "%s/TMSG002.%03d", dir, dest);
    for (int k = 0; k < count; ++k) {
        std::snprintf(fn, sizeof fn, "%s/MSG%05d.%03d", dir, k, dest);
        int fd = open(tmp, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0660);
        if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
            return 1;
        close(fd);
        if (rename(tmp, fn) != 0)
            return 1;
    }
    bool key = false;
    while (wait_for(-1, key)) {
        char c;
        if (key && read(0, &c, 1) <= 0)
            return 0;
    }
    return 0;
}

void Json::num(const std::string& k, double v)
{
    char b[64];
    if (std::isfinite(v))
        std::snprintf(b, sizeof b, "%.6g", v);
    else
        std::snprintf(b, sizeof b, "null");
    items.push_back("\"" + k + "\": " + b);
}

void Json::str(const std::string& k, const std::string& v)
{
    std::string e;
    for (char c : v) {
        if (c == '"' || c == '\\')
            e += '\\';
        if (static_cast<unsigned char>(c) >= 32)
            e += c;
    }
    items.push_back("\"" + k + "\": \"" + e + "\"");
}

void Json::obj(const std::string& k, const Json& j)
{
    items.push_back("\"" + k + "\": " + j.text());
}

void Json::null(const std::string& k)
{
    items.push_back("\"" + k + "\": null");
}

std::string Json::text() const
{
    std::string s = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i ? ", " : "") + items[i];
    return s + "}";
}

double percentile(std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    double at = p / 100.0 * static_cast<double>(v.size() - 1);
    std::size_t lo = static_cast<std::size_t>(at);
    std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}
