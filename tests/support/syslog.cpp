// The sysop's log read by the tests (see syslog.h). The namespace is made
// in a child of the test, so that the test program's own mounts never
// change; the door is that child's child and inherits it.
#include "support/syslog.h"
#include "support/users.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a program with its syslog traffic diverted to a socket of the test's and brings the outcome
// back as bytes. run_logged forks a child; there run_inside has trap_dev_log build the namespace,
// then forks again so that exec_door becomes the door. The outcome crosses back through a pipe as
// length-prefixed strings, written by put_str and taken apart by get_str in the same order. A
// setup step that fails leaves its reason in skip, which also keeps the door from being started.
constexpr std::size_t DATAGRAM_MAX = 8192;   // far above the door's longest line

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void put_str(std::string& b, std::string_view s)
{
    auto n = static_cast<std::uint32_t>(s.size());
    b.append(reinterpret_cast<const char*>(&n), sizeof n);
    b.append(s);
}

// Takes one string off the front of b. False when the length or the bytes it promises are not all
// there, which is also how a reader learns that the list has ended.
bool get_str(std::string_view& b, std::string& s)
{
    std::uint32_t n = 0;
    if (b.size() < sizeof n)
        return false;
    std::memcpy(&n, b.data(), sizeof n);
    b.remove_prefix(sizeof n);
    if (b.size() < n)
        return false;
    s.assign(b.substr(0, n));
    b.remove_prefix(n);
    return true;
}

// Reads errno, so call it straight after the failing call.
std::string failed(const char* what)
{
    return std::string(what) + " refused (" + std::strerror(errno) + "): the sysop's log cannot be read here; skipped";
}

// In the namespace's child: makes the mounts private, then /dev/log a
// datagram socket of ours. Returns the socket, or -1 with why.
int trap_dev_log(const std::string& scratch, std::string& why)
{
    if (unshare(CLONE_NEWNS) != 0) {
        why = failed("unshare(CLONE_NEWNS)");
        return -1;
    }
    // A new namespace can still share mount events with the one it was copied from; without this
    // step the mounts below could show up outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = failed("making / private");
        return -1;
    }
    // A bind mount needs an existing target. Without a /dev/log, an empty tmpfs goes over /dev
    // instead and the socket is bound there directly.
    struct stat st {};
    bool have = stat("/dev/log", &st) == 0;
    std::string at = have ? scratch + "/log.sock" : "/dev/log";
    if (!have && mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        why = failed("mounting a tmpfs over /dev");
        return -1;
    }
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    // An equal size is refused too, because the copy below includes the ending NUL: with a
    // 108-byte sun_path, 107 characters fit.
    if (at.size() >= sizeof a.sun_path) {
        why = "the socket's path is too long; skipped";
        return -1;
    }
    std::memcpy(a.sun_path, at.c_str(), at.size() + 1);
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Mode 0666 lets a door running under another uid send to the socket.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || chmod(at.c_str(), 0666) != 0) {
        why = failed("binding the log socket");
        return -1;
    }
    if (have && mount(at.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
        why = failed("bind-mounting the socket over /dev/log");
        return -1;
    }
    return s;
}

[[noreturn]] void exec_door(const Launch& l, int in, int out)
{
    // The copies made by dup2 stay open across exec, while the close-on-exec originals vanish.
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Comes before chdir, so the directory is entered with the door's own rights.
    if (!become(l.uid, l.gid, l.groups))
        _exit(124);
    if (l.umask >= 0)
        umask(static_cast<mode_t>(l.umask));
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0)
        _exit(126);
    for (const auto& e : l.env) {
        // "A=b=c" sets A to "b=c"; an entry without "=" removes that variable.
        auto eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    for (const auto& a : l.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The door's run inside the namespace, to the result's bytes.
std::string run_inside(const Launch& l, std::string_view input, int timeout_ms, const std::string& scratch)
{
    Logged r;
    int sock = trap_dev_log(scratch, r.skip);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (sock >= 0 && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
        r.skip = failed("pipe2");
    pid_t pid = r.skip.empty() ? fork() : -1;
    if (pid == 0)
        exec_door(l, in[0], out[1]);
    if (pid > 0) {
        // The parent must drop its copies of the door's ends: while it held out[1], reading would
        // never meet the end of output.
        close(in[0]);
        close(out[1]);
        [[maybe_unused]] ssize_t w = write(in[1], input.data(), input.size());   // a pipe's worth at most
        close(in[1]);
        long long end = now_ms() + timeout_ms;
        int st = 0;
        rusage ru {};
        // Polls in 50 ms slices so that the deadline is noticed even when the door stays silent.
        for (bool open = true; open && now_ms() < end;) {
            pollfd pf{out[0], POLLIN, 0};
            if (poll(&pf, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                r.out.append(buf, static_cast<std::size_t>(n));
            open = n > 0 || (n < 0 && errno == EINTR);
        }
        pid_t got = 0;
        // The door may close its output before it exits, so its end is awaited separately, under
        // the same deadline.
        while ((got = wait4(pid, &st, WNOHANG, &ru)) == 0 && now_ms() < end)
            usleep(10000);
        if (got == pid) {
            r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            r.switches = ru.ru_nvcsw;
        } else {
            // Out of time: the door is killed and reaped, and rc and switches keep their -1.
            kill(pid, SIGKILL);
            wait4(pid, &st, 0, &ru);
        }
        char d[DATAGRAM_MAX];
        // Datagrams wait in the socket's queue until the door is gone; MSG_DONTWAIT ends the loop
        // once it is empty.
        for (ssize_t n; (n = recv(sock, d, sizeof d, MSG_DONTWAIT)) >= 0;)
            r.lines.emplace_back(d, static_cast<std::size_t>(n));
    } else if (r.skip.empty()) {
        r.skip = failed("fork");
    }
    // run_logged reads the fields back in this order. The lines come last because their number is
    // not sent.
    std::string b;
    put_str(b, r.skip);
    put_str(b, std::to_string(r.rc));
    put_str(b, std::to_string(r.switches));
    put_str(b, r.out);
    for (const auto& line : r.lines)
        put_str(b, line);
    return b;
}

}  // namespace

Logged run_logged(const Launch& given, std::string_view input, int timeout_ms)
{
    Logged r;
    Launch l = given;
    if (!l.argv.empty() && (l.uid >= 0 || l.gid >= 0))
        l.argv[0] = runnable_by_others(l.argv[0]);   // before the fork: the copy outlives the child
    if (geteuid() != 0) {
        r.skip = "needs root to give the door a mount namespace whose /dev/log is the test's own socket; skipped";
        return r;
    }
    TempDir scratch;
    int res[2];
    if (pipe2(res, O_CLOEXEC) != 0) {
        r.skip = failed("pipe2");
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(res[0]);
        std::string b = run_inside(l, input, timeout_ms, scratch.path);
        // A pipe may accept only part of the bytes, so writing resumes where it stopped.
        for (std::size_t at = 0; at < b.size();) {
            ssize_t w = write(res[1], b.data() + at, b.size() - at);
            if (w <= 0)
                break;
            at += static_cast<std::size_t>(w);
        }
        // _exit skips destructors and atexit handlers, leaving the scratch directory and the
        // copied programs for the parent to remove.
        _exit(0);
    }
    close(res[1]);
    std::string all;
    char buf[4096];
    // Reads to the end before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; pid > 0 && (n = read(res[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    close(res[0]);
    if (pid < 0) {
        r.skip = failed("fork");
        return r;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::string_view b(all);
    std::string rc, switches;
    if (!get_str(b, r.skip) || !get_str(b, rc) || !get_str(b, switches) || !get_str(b, r.out)) {
        r.skip = "the namespace's child gave no result";
        return r;
    }
    r.rc = std::atoi(rc.c_str());
    r.switches = std::atol(switches.c_str());
    for (std::string line; get_str(b, line);)
        r.lines.push_back(line);
    return r;
}

std::string log_text(const std::string& datagram)
{
    // The first "]: " ends the head, so a later one stays in the text: "<131>x kivrando[7]: a]: b"
    // gives "a]: b".
    std::size_t tag = datagram.find("]: ");
    return tag == std::string::npos ? datagram : datagram.substr(tag + 3);
}

int log_priority(const std::string& datagram)
{
    if (datagram.empty() || datagram[0] != '<')
        return -1;
    // atoi stops at the ">", so "<131>..." gives 131.
    return std::atoi(datagram.c_str() + 1);
}
