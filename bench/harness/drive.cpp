// Pseudo-terminals for the harness. Every process started here is ended
// by its own id when its Term goes away; nothing is ever killed by name.
#include "harness/drive.h"

#include "support/pty.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t READ_CHUNK = 65536;

bool reap(Term& t, int options)
{
    if (t.pid < 0)
        return true;
    int st = 0;
    rusage ru{};
    pid_t r = wait4(t.pid, &st, options, &ru);
    if (r != t.pid)
        return false;
    t.status = st;
    t.maxrss_kib = ru.ru_maxrss;
    t.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    t.pid = -1;
    return true;
}

// Reads what one readable terminal holds; false once it is closed.
bool drain(Term& t, OnRead cb, void* ctx)
{
    static char buf[READ_CHUNK];
    ssize_t n = read(t.master, buf, sizeof buf);
    if (n > 0) {
        long long at = now_ns();
        t.out.append(buf, static_cast<std::size_t>(n));
        if (cb)
            cb(ctx, t, buf, static_cast<std::size_t>(n), at);
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    return false;   // EIO: the program has closed its side
}

}  // namespace

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The test support's spawn, with a non-blocking master: one poll serves
// every terminal.
bool term_spawn(Term& t, const Launch& l)
{
    if (!spawn(t, l))
        return false;
    fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void term_send(Term& t, std::string_view keys)
{
    std::size_t done = 0;
    while (done < keys.size() && t.master >= 0) {
        ssize_t n = write(t.master, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd pf{t.master, POLLOUT, 0};
            poll(&pf, 1, 10);
            continue;
        }
        return;
    }
}

void term_clear(Term& t)
{
    t.out.clear();
    t.seen = 0;
}

int pump(std::vector<Term*>& ts, int wait_ms, OnRead cb, void* ctx)
{
    std::vector<pollfd> pf;
    std::vector<Term*> who;
    pf.reserve(ts.size());
    for (Term* t : ts)
        if (t->master >= 0) {
            pf.push_back({t->master, POLLIN, 0});
            who.push_back(t);
        }
    if (pf.empty())
        return 0;
    int r = poll(pf.data(), pf.size(), wait_ms);
    if (r <= 0)
        return 0;
    int chunks = 0;
    for (std::size_t i = 0; i < pf.size(); ++i) {
        if (!pf[i].revents)
            continue;
        if (drain(*who[i], cb, ctx)) {
            ++chunks;
        } else {
            close(who[i]->master);
            who[i]->master = -1;
        }
    }
    return chunks;
}

bool expect(std::vector<Term*>& ts, Term& t, std::string_view needle, int timeout_ms)
{
    long long end = now_ns() + timeout_ms * 1000000LL;
    for (;;) {
        auto at = t.out.find(needle, t.seen);
        if (at != std::string::npos) {
            t.seen = at + needle.size();
            return true;
        }
        long long left = (end - now_ns()) / 1000000;
        if (left <= 0 || t.master < 0)
            return false;
        pump(ts, static_cast<int>(left > 50 ? 50 : left));
    }
}

bool expect_all(std::vector<Term*>& ts, std::string_view needle, int timeout_ms)
{
    long long end = now_ns() + timeout_ms * 1000000LL;
    std::size_t next = 0;   // every terminal before this one has shown it
    while (next < ts.size()) {
        Term& t = *ts[next];
        auto at = t.out.find(needle, t.seen);
        if (at != std::string::npos) {
            t.seen = at + needle.size();
            ++next;
            continue;
        }
        long long left = (end - now_ns()) / 1000000;
        if (left <= 0 || t.master < 0)
            return false;
        pump(ts, static_cast<int>(left > 50 ? 50 : left));
    }
    return true;
}

void pump_for(std::vector<Term*>& ts, int ms, OnRead cb, void* ctx)
{
    long long end = now_ns() + ms * 1000000LL;
    for (long long left = ms; left > 0; left = (end - now_ns()) / 1000000)
        pump(ts, static_cast<int>(left), cb, ctx);
}

int term_end(std::vector<Term*>& ts, Term& t, int timeout_ms)
{
    if (t.master >= 0) {
        close(t.master);
        t.master = -1;
    }
    long long end = now_ns() + timeout_ms * 1000000LL;
    while (!reap(t, WNOHANG)) {
        if (now_ns() > end)
            return -1;
        if (pump(ts, 5) == 0)
            usleep(1000);
    }
    return WIFEXITED(t.status) ? WEXITSTATUS(t.status) : -1;
}

long long cpu_ns(pid_t pid)
{
    char fn[64];
    std::snprintf(fn, sizeof fn, "/proc/%d/schedstat", static_cast<int>(pid));
    std::FILE* f = std::fopen(fn, "r");
    if (!f)
        return -1;
    long long run = -1, wait = 0, slices = 0;
    if (std::fscanf(f, "%lld %lld %lld", &run, &wait, &slices) != 3)
        run = -1;
    std::fclose(f);
    return run;
}

long long runs(pid_t pid)
{
    char fn[64];
    std::snprintf(fn, sizeof fn, "/proc/%d/schedstat", static_cast<int>(pid));
    std::FILE* f = std::fopen(fn, "r");
    if (!f)
        return -1;
    long long run = 0, wait = 0, slices = -1;
    if (std::fscanf(f, "%lld %lld %lld", &run, &wait, &slices) != 3)
        slices = -1;
    std::fclose(f);
    return slices;
}

void end_all(std::vector<Term*>& ts, int timeout_ms)
{
    for (Term* t : ts)
        if (t->master >= 0) {
            close(t->master);
            t->master = -1;
        }
    long long end = now_ns() + timeout_ms * 1000000LL;
    for (Term* t : ts)
        while (!reap(*t, WNOHANG) && now_ns() < end)
            usleep(1000);
    for (Term* t : ts)
        if (t->pid > 0) {
            kill(t->pid, SIGKILL);
            reap(*t, 0);
        }
}
