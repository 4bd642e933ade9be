// The host's one process: a telnet listener on the loopback address and a
// single poll(2) loop over the listening socket, every caller's socket, every
// door's pseudo-terminal, a self-pipe for signals and an inotify watch on the
// data directory (for message files). Nothing spins: the loop sleeps in
// poll until one of them has something, or a deadline is due.
#include "host/host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

Host host;

namespace {

constexpr int LISTEN_BACKLOG = 16;
constexpr int DELIVERY_CHECK_MS = 1000;   // safety net beside inotify, while someone is at a menu
constexpr long long LINGER_MS = 5000;     // a closed caller's late bytes are read and dropped this long
constexpr long long ACCEPT_PAUSE_MS = 1000;   // out of descriptors: the next caller waits in the backlog
constexpr std::size_t READ_CHUNK = 4096;

int sig_pipe[2] = {-1, -1};

void on_signal(int sig)
{
    int saved = errno;
    auto b = static_cast<unsigned char>(sig);
    if (write(sig_pipe[1], &b, 1) < 0) {
        // the pipe is full: a signal of that kind is already waiting
    }
    errno = saved;
}

// A socket shut for writing whose caller may still be sending: its bytes are
// read and dropped until it closes, so that the last text is not lost to a
// reset.
struct Linger {
    int fd;
    long long until;
};

std::vector<std::unique_ptr<Session>> sessions;
std::vector<Linger> lingering;
bool stopping = false;
long long accept_pause_until = 0;
long long last_check = 0;     // the last look for message files

void linger_close(int fd)
{
    shutdown(fd, SHUT_WR);
    lingering.push_back({fd, now_ms() + LINGER_MS});
}

int listen_on(const sockaddr_storage& addr, socklen_t len, int port)
{
    sockaddr_storage a = addr;
    if (a.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&a)->sin_port = htons(static_cast<std::uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&a)->sin6_port = htons(static_cast<std::uint16_t>(port));
    int fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

int free_node()
{
    for (int n = 1; n <= host.sb.nodes; ++n)
        if (std::none_of(sessions.begin(), sessions.end(), [n](const auto& s) { return s->node == n; }))
            return n;
    return 0;
}

void accept_callers(int lfd)
{
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_pause_until = now_ms() + ACCEPT_PAUSE_MS;
            return;
        }
        int n = free_node();
        if (n == 0) {
            const char busy[] = "\r\nAll nodes are busy, try again later.\r\n";
            if (write(fd, busy, sizeof busy - 1) < 0) {
                // the caller is gone already
            }
            linger_close(fd);
            std::printf("caller turned away: all nodes are busy\n");
            std::fflush(stdout);
            continue;
        }
        auto s = std::make_unique<Session>();
        s->sock = fd;
        s->node = n;
        session_start(*s);
        sessions.push_back(std::move(s));
    }
}

void flush_caller(Session& s)
{
    while (!s.gone && !s.to_sock.empty()) {
        ssize_t n = write(s.sock, s.to_sock.data(), s.to_sock.size());
        if (n > 0) {
            s.to_sock.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            session_hangup(s);
        }
    }
}

void flush_door(Session& s)
{
    while (s.master >= 0 && !s.to_door.empty()) {
        ssize_t n = write(s.master, s.to_door.data(), s.to_door.size());
        if (n > 0) {
            s.to_door.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            s.to_door.clear();   // the door's terminal is gone; the reap follows
        }
    }
}

void read_caller(Session& s)
{
    char buf[READ_CHUNK];
    ssize_t n = read(s.sock, buf, sizeof buf);
    if (n > 0)
        session_recv(s, buf, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        session_hangup(s);
}

// Returns false once the door's terminal has nothing more (EIO: every
// holder of the slave has closed it).
bool read_door(Session& s)
{
    char buf[READ_CHUNK];
    ssize_t n = read(s.master, buf, sizeof buf);
    if (n > 0) {
        session_door_output(s, buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        s.door_eof = true;
    return false;
}

void reap_doors()
{
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        for (auto& s : sessions) {
            if (s->pid != pid)
                continue;
            while (s->master >= 0 && !s->door_eof && read_door(*s)) {
                // the door's last screen, written before it ended
            }
            session_door_ended(*s, status);
        }
    }
}

void deliver_all()
{
    for (auto& s : sessions)
        session_deliver(*s);
}

void drain(int fd)
{
    char buf[READ_CHUNK];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

void stop_all()
{
    stopping = true;
    for (auto& s : sessions) {
        session_say(*s, "\r\n\r\nThe host is shutting down.\r\n");
        flush_caller(*s);
        session_hangup(*s);
    }
}

// The doors of callers who are gone are hung up one at a time, each once
// the one before has ended: doors hung up together would each still see
// the others in their chat, and none would remove the chat file. Until its
// turn a door runs on, its output read and dropped.
void hang_up_next_door()
{
    for (auto& s : sessions)
        if (s->gone && s->pid > 0 && s->master < 0)
            return;   // a door is still leaving
    for (auto& s : sessions)
        if (s->gone && s->pid > 0) {
            session_hangup_door(*s);
            return;
        }
}

void handle_signals()
{
    unsigned char sigs[64];
    ssize_t n = read(sig_pipe[0], sigs, sizeof sigs);
    for (ssize_t i = 0; i < n; ++i) {
        if (sigs[i] == SIGCHLD)
            reap_doors();
        else if (!stopping)
            stop_all();
    }
}

int install_signals()
{
    if (pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    return 0;
}

// The time poll may sleep: until the nearest deadline, the delivery check
// while a caller is at a menu, or for ever.
int poll_timeout()
{
    long long now = now_ms(), until = -1;
    auto take = [&](long long t) {
        if (t > 0 && (until < 0 || t < until))
            until = t;
    };
    for (const auto& s : sessions) {
        take(s->kill_at);
        if (!s->closing)
            take(s->login_until);
        if (s->stage == Stage::menu && !s->gone)
            take(now + DELIVERY_CHECK_MS);
    }
    for (const auto& l : lingering)
        take(l.until);
    take(accept_pause_until);
    if (until < 0)
        return -1;
    return static_cast<int>(std::clamp<long long>(until - now, 0, DELIVERY_CHECK_MS));
}

void due_deadlines()
{
    long long now = now_ms();
    for (auto& s : sessions)
        if (s->kill_at && now >= s->kill_at && s->pid > 0) {
            std::printf("node %d: KIVRANDO did not leave after the hang-up; killed\n", s->node);
            std::fflush(stdout);
            kill(s->pid, SIGKILL);
            s->kill_at = 0;
        }
    for (auto& s : sessions)
        if (s->login_until && now >= s->login_until && !s->closing && !s->gone) {
            session_say(*s, "\r\nNo answer in time.  Goodbye.\r\n");
            s->closing = true;
            s->login_until = 0;
            std::printf("node %d: caller idle at login; dropped\n", s->node);
            std::fflush(stdout);
        }
    for (auto& l : lingering)
        if (now >= l.until) {
            close(l.fd);
            l.fd = -1;
        }
    std::erase_if(lingering, [](const Linger& l) { return l.fd < 0; });
    if (accept_pause_until && now >= accept_pause_until)
        accept_pause_until = 0;
}

void end_sessions()
{
    for (auto& s : sessions) {
        if (s->closing && s->to_sock.empty() && !s->gone) {
            int fd = s->sock;
            s->sock = -1;   // kept open a little longer by linger_close
            session_hangup(*s);
            linger_close(fd);
        }
        if (s->gone && s->pid < 0)
            session_free(*s);
    }
    std::erase_if(sessions, [](const auto& s) { return s->gone && s->pid < 0; });
}

struct Watch {
    int fd;
    int events;   // what poll is asked for
    Session* s;   // null for the host's own descriptors
    bool door;
};

void add(std::vector<pollfd>& pfds, std::vector<Watch>& w, int fd, short ev, Session* s, bool door)
{
    pfds.push_back({fd, ev, 0});
    w.push_back({fd, ev, s, door});
}

// One turn of the loop: poll everything, then serve what is ready.
void turn(int lfd, int ifd)
{
    std::vector<pollfd> pfds;
    std::vector<Watch> w;
    add(pfds, w, sig_pipe[0], POLLIN, nullptr, false);
    if (ifd >= 0)
        add(pfds, w, ifd, POLLIN, nullptr, false);
    if (lfd >= 0 && !stopping && !accept_pause_until)
        add(pfds, w, lfd, POLLIN, nullptr, false);
    for (const auto& l : lingering)
        add(pfds, w, l.fd, POLLIN, nullptr, false);
    for (auto& s : sessions) {
        if (!s->gone) {
            short ev = s->to_sock.size() < BACKLOG_MAX && s->to_door.size() < BACKLOG_MAX ? POLLIN : 0;
            add(pfds, w, s->sock, static_cast<short>(ev | (s->to_sock.empty() ? 0 : POLLOUT)), s.get(), false);
        }
        if (s->master >= 0 && !s->door_eof) {   // after the end, poll would report the hang-up for ever
            short ev = s->to_sock.size() < BACKLOG_MAX ? POLLIN : 0;
            add(pfds, w, s->master, static_cast<short>(ev | (s->to_door.empty() ? 0 : POLLOUT)), s.get(), true);
        }
    }
    int r = poll(pfds.data(), pfds.size(), poll_timeout());
    if (r < 0 && errno != EINTR)
        return;
    for (std::size_t i = 0; r > 0 && i < pfds.size(); ++i) {
        short got = pfds[i].revents;
        if (!got)
            continue;
        Watch& x = w[i];
        if (x.fd == sig_pipe[0]) {
            handle_signals();
        } else if (x.fd == ifd) {
            drain(ifd);
            deliver_all();
        } else if (x.fd == lfd) {
            accept_callers(lfd);
        } else if (!x.s) {
            char buf[READ_CHUNK];   // a lingering socket: its bytes are dropped until it closes
            if (read(x.fd, buf, sizeof buf) <= 0)
                for (auto& l : lingering)
                    if (l.fd == x.fd)
                        l.until = now_ms();
        } else if (x.door) {
            if (x.s->master == x.fd && (got & (POLLIN | POLLHUP | POLLERR)) && (x.events & POLLIN))
                read_door(*x.s);
            if (x.s->master == x.fd && (got & POLLOUT))
                flush_door(*x.s);
            if (x.s->master == x.fd && (got & (POLLHUP | POLLERR)) && !(x.events & POLLIN))
                x.s->door_eof = true;
        } else if (!x.s->gone && x.s->sock == x.fd) {
            if (got & (POLLIN | POLLHUP | POLLERR))
                read_caller(*x.s);
        }
    }
    for (auto& s : sessions) {
        flush_door(*s);
        flush_caller(*s);
    }
    // The periodic look, also when other callers keep poll busy.
    if (now_ms() - last_check >= DELIVERY_CHECK_MS) {
        last_check = now_ms();
        deliver_all();
    }
    due_deadlines();
    hang_up_next_door();
    end_sessions();
}

// One host per sandbox: a second would hand out the same nodes. The lock is
// an open-file-description lock on DIR/host.lock, held for the host's life
// and dropped by the kernel however the host ends.
bool sole_host()
{
    std::string path = host.sb.dir + "/host.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        std::fprintf(stderr, "kivrando-host: another host serves %s already\n", host.sb.dir.c_str());
        if (fd >= 0)
            close(fd);
        return false;
    }
    return true;   // the descriptor stays open until the host ends
}

}  // namespace

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool loopback_address(const char* text, sockaddr_storage& addr, socklen_t& len)
{
    addr = {};
    if (std::strcmp(text, "localhost") == 0)
        text = "127.0.0.1";
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof *v4;
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof *v6;
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

int host_serve(const char* bind_addr, int port)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!loopback_address(bind_addr, addr, len)) {
        std::fprintf(stderr,
                     "kivrando-host: refusing to listen on %s: the sandbox has no passwords, so the host "
                     "serves the loopback address only (127.0.0.1, ::1 or localhost)\n",
                     bind_addr);
        return 2;
    }
    if (!charset_open()) {
        std::fprintf(stderr, "kivrando-host: iconv cannot translate CP437 to UTF-8\n");
        return 1;
    }
    if (!sole_host() || install_signals() != 0)
        return 1;
    int lfd = listen_on(addr, len, port);
    if (lfd < 0) {
        std::fprintf(stderr, "kivrando-host: cannot listen on %s port %d: %s\n", bind_addr, port,
                     std::strerror(errno));
        return 1;
    }
    int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd >= 0 && inotify_add_watch(ifd, host.sb.data.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
        close(ifd);
        ifd = -1;   // the periodic check still delivers
    }
    // A host that starts has no callers: every node waits for a call.
    for (int n = 1; n <= host.sb.nodes; ++n)
        host_status(host.sb, n, 0, LOC_WAITING);
    std::printf("kivrando-host: serving %s (%d nodes) on %s port %d\n", host.sb.dir.c_str(), host.sb.nodes,
                bind_addr, bound_port(lfd));
    std::fflush(stdout);
    while (!stopping || !sessions.empty())
        turn(lfd, ifd);
    for (const auto& l : lingering)
        close(l.fd);
    close(lfd);
    std::printf("kivrando-host: stopped\n");
    return 0;
}
