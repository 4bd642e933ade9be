// Pseudo-terminal processes for the end-to-end tests.
#include "support/pty.h"
#include "support/users.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#if defined(__x86_64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t THIS_ARCH = AUDIT_ARCH_AARCH64;
#endif

// A seccomp filter, kept across exec, under which inotify_init and
// inotify_init1 fail with EMFILE: what a program sees once its user has
// used up the per-user number of inotify instances. Every other call, and
// every call of another architecture's numbering, is let through.
bool refuse_inotify()
{
#ifdef __NR_inotify_init1
    sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 2, 0),
#ifdef __NR_inotify_init
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init, 1, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 1, 0),
#endif
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fp{static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fp) == 0;
#else
    return false;
#endif
}

// Reads what is there within wait_ms; false once the terminal is closed.
bool pump(Proc& p, int wait_ms)
{
    if (p.master < 0)
        return false;
    pollfd pf{p.master, POLLIN, 0};
    int r = poll(&pf, 1, wait_ms);
    if (r <= 0)
        return r == 0 || errno == EINTR;
    char buf[4096];
    ssize_t n = read(p.master, buf, sizeof buf);
    if (n > 0) {
        p.out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    return false;   // EIO: the other side is gone
}

bool reap(Proc& p, int options)
{
    if (p.pid < 0)
        return true;
    int st = 0;
    pid_t r = waitpid(p.pid, &st, options);
    if (r == p.pid) {
        p.status = st;
        p.pid = -1;
        return true;
    }
    return false;
}

}  // namespace

Proc::~Proc()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        reap(*this, 0);
    }
    if (master >= 0)
        close(master);
}

pid_t spawn_pty(const Launch& l, int& master)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(l.rows);
    ws.ws_col = static_cast<unsigned short>(l.cols);
    master = -1;
    // Made before the fork: another user runs a copy where the tree is out of its reach.
    std::string program = !l.argv.empty() && (l.uid >= 0 || l.gid >= 0) ? runnable_by_others(l.argv[0]) : "";
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (l.raw) {
            termios t{};
            tcgetattr(0, &t);
            cfmakeraw(&t);
            tcsetattr(0, TCSANOW, &t);
        }
        if (l.fsize >= 0) {
            rlimit r{static_cast<rlim_t>(l.fsize), static_cast<rlim_t>(l.fsize)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (l.no_inotify && !refuse_inotify())
            _exit(125);
        if (!become(l.uid, l.gid, l.groups))
            _exit(124);
        if (l.umask >= 0)
            ::umask(static_cast<mode_t>(l.umask));
        if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0)
            _exit(126);
        for (const auto& e : l.env) {
            auto eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : l.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        if (!l.argv.empty() && (l.uid >= 0 || l.gid >= 0))
            argv[0] = const_cast<char*>(program.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Programs spawned later must not inherit this terminal's master side:
    // one of them holding it open would keep this one from ever hanging up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return pid;
}

long long wakeups(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long run = 0, wait = 0, slices = -1;
    if (!(f >> run >> wait >> slices))
        return -1;
    return slices;
}

int inotify_instances(pid_t pid)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        char target[64] = "";
        ssize_t len = readlink(e.path().c_str(), target, sizeof target - 1);
        if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)) == "anon_inode:inotify")
            ++n;
    }
    return n;
}

bool spawn(Proc& p, const Launch& l)
{
    int master = -1;
    pid_t pid = spawn_pty(l, master);
    if (pid < 0)
        return false;
    p.pid = pid;
    p.master = master;
    return true;
}

void send(Proc& p, std::string_view keys)
{
    std::size_t done = 0;
    while (done < keys.size() && p.master >= 0) {
        ssize_t n = write(p.master, keys.data() + done, keys.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                pump(p, 1);
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

bool read_until(Proc& p, std::string_view needle, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    for (;;) {
        auto at = p.out.find(needle, p.seen);
        if (at != std::string::npos) {
            p.seen = at + needle.size();
            return true;
        }
        long long left = end - now_ms();
        if (left <= 0)
            return false;
        if (!pump(p, static_cast<int>(left))) {
            at = p.out.find(needle, p.seen);
            if (at == std::string::npos)
                return false;
            p.seen = at + needle.size();
            return true;
        }
    }
}

void read_for(Proc& p, int ms)
{
    long long end = now_ms() + ms;
    for (long long left = ms; left > 0; left = end - now_ms())
        if (!pump(p, static_cast<int>(left)))
            return;
}

void read_quiet(Proc& p, int quiet_ms, int limit_ms)
{
    long long end = now_ms() + limit_ms;
    while (now_ms() < end) {
        std::size_t before = p.out.size();
        if (!pump(p, quiet_ms))
            return;
        if (p.out.size() == before)
            return;
    }
}

int wait_exit(Proc& p, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    while (p.pid > 0) {
        if (reap(p, WNOHANG))
            break;
        long long left = end - now_ms();
        if (left <= 0)
            return -1;
        if (!pump(p, static_cast<int>(left < 20 ? left : 20)))
            usleep(2000);
    }
    while (pump(p, 0) && p.master >= 0) {
        pollfd pf{p.master, POLLIN, 0};
        if (poll(&pf, 1, 0) <= 0)
            break;
    }
    if (WIFEXITED(p.status))
        return WEXITSTATUS(p.status);
    if (WIFSIGNALED(p.status))
        return 128 + WTERMSIG(p.status);
    return -1;
}

void hangup(Proc& p)
{
    if (p.master >= 0) {
        close(p.master);
        p.master = -1;
    }
}

bool running(Proc& p)
{
    return p.pid > 0 && !reap(p, WNOHANG);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/kivtest.XXXXXX";
    char* d = mkdtemp(tmpl);
    path = d ? d : "";
}

TempDir::~TempDir()
{
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
