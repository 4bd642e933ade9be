// The bridge's one file of system calls: the hub's connection (the
// resolver, a socket that never blocks, OpenSSL on top of it), the wait
// in poll(2), the watch of the exchange files (inotify), the stop signals,
// the clocks and the process going into the background. Everything else
// of the bridge decides; this file only does.
//
// Hazards. The resolver (getaddrinfo) is the one call that may wait, for
// as long as the system's resolver takes; the doors never wait for the
// bridge, so nothing but the bridge's own next step is held up. TLS may
// hold bytes it has read and decrypted that poll(2) cannot see: `more`
// says so, and the next wait does not sleep. SSL_write is retried with the
// same bytes after a WANT_WRITE, as OpenSSL asks; the caller keeps them.
#include "mrcd/mrcd.h"

#include "term/term.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

SSL_CTX* ctx = nullptr;
int sig_pipe[2] = {-1, -1};
volatile std::sig_atomic_t stop_asked = 0;

void on_signal(int)
{
    int e = errno;
    stop_asked = 1;
    if (sig_pipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t w = write(sig_pipe[1], &c, 1);   // a full pipe is awake already
    }
    errno = e;
}

void say(char* why, std::size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void say(char* why, std::size_t n, const char* fmt, ...)
{
    if (!why || n == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, n, fmt, ap);
    va_end(ap);
}

// OpenSSL's queue of errors as one text (the first), and the queue emptied.
const char* ssl_text(char* buf, std::size_t n)
{
    unsigned long e = ERR_get_error();
    if (e == 0)
        std::snprintf(buf, n, "no more detail");
    else
        ERR_error_string_n(e, buf, n);
    ERR_clear_error();
    return buf;
}

bool is_address(const char* host)
{
    unsigned char b[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, b) == 1 || inet_pton(AF_INET6, host, b) == 1;
}

// A connect to the next address of the list; false when none is left.
bool try_next(Conn& c, int& err)
{
    for (; c.tried; c.tried = c.tried->ai_next) {
        int fd = socket(c.tried->ai_family, c.tried->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, c.tried->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);   // one packet a line, at once
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        if (connect(fd, c.tried->ai_addr, c.tried->ai_addrlen) == 0 || errno == EINPROGRESS) {
            c.fd = fd;
            c.connecting = true;
            return true;
        }
        err = errno;
        close(fd);
    }
    return false;
}

bool start_tls(Conn& c, char* why, std::size_t n)
{
    char buf[160];
    c.ssl = SSL_new(ctx);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) {
        say(why, n, "cannot start TLS: %s", ssl_text(buf, sizeof buf));
        return false;
    }
    // The certificate must name the host as the settings give it: a name
    // (also sent as SNI) or an address.
    X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
    bool ok = is_address(c.host.data()) ? X509_VERIFY_PARAM_set1_ip_asc(param, c.host.data()) == 1
                                        : X509_VERIFY_PARAM_set1_host(param, c.host.data(), 0) == 1 &&
                                              SSL_set_tlsext_host_name(c.ssl, c.host.data()) == 1;
    if (!ok) {
        say(why, n, "cannot ask TLS to check the name %s: %s", c.host.data(), ssl_text(buf, sizeof buf));
        return false;
    }
    c.handshaking = true;
    return true;
}

// The handshake's failure in words: the certificate's fault when it is
// one, else OpenSSL's.
void tls_failure(Conn& c, int err, char* why, std::size_t n)
{
    char buf[160];
    long v = SSL_get_verify_result(c.ssl);
    if (v != X509_V_OK)
        say(why, n, "the hub's certificate is not trusted: %s", X509_verify_cert_error_string(v));
    else if (err == SSL_ERROR_SYSCALL)
        say(why, n, "the TLS handshake failed: %s", errno ? std::strerror(errno) : "the hub closed the connection");
    else
        say(why, n, "the TLS handshake failed: %s", ssl_text(buf, sizeof buf));
}

}  // namespace

bool net_tls_setup(const char* ca_file, char* why, std::size_t n)
{
    char buf[160];
    if (ctx)
        return true;
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        say(why, n, "cannot set TLS up: %s", ssl_text(buf, sizeof buf));
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool ok = ca_file && *ca_file ? SSL_CTX_load_verify_locations(ctx, ca_file, nullptr) == 1
                                  : SSL_CTX_set_default_verify_paths(ctx) == 1;
    if (!ok) {
        say(why, n, "cannot read the certificates %s%s: %s", ca_file && *ca_file ? "of " : "of the system's store",
            ca_file ? ca_file : "", ssl_text(buf, sizeof buf));
        SSL_CTX_free(ctx);
        ctx = nullptr;
        return false;
    }
    return true;
}

bool net_connect(Conn& c, const char* host, int port, bool tls, char* why, std::size_t n)
{
    net_close(c);
    c.tls = tls;
    std::snprintf(c.host.data(), c.host.size(), "%s", host);
    if (tls && !ctx) {
        say(why, n, "TLS was not set up");
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    int r = getaddrinfo(host, service, &hints, &c.addrs);
    if (r != 0) {
        c.addrs = nullptr;
        say(why, n, "cannot find the address of %s: %s", host, gai_strerror(r));
        return false;
    }
    c.tried = c.addrs;
    int err = 0;
    if (!try_next(c, err)) {
        say(why, n, "cannot connect: %s", std::strerror(err));
        net_close(c);
        return false;
    }
    return true;
}

int net_progress(Conn& c, char* why, std::size_t n)
{
    if (c.connecting) {
        pollfd p{c.fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0)
            return 0;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            close(c.fd);
            c.fd = -1;
            c.connecting = false;
            c.tried = c.tried ? c.tried->ai_next : nullptr;
            int next_err = err;
            if (try_next(c, next_err))
                return 0;
            say(why, n, "cannot connect: %s", std::strerror(err));
            return -1;
        }
        c.connecting = false;
        if (!c.tls)
            return 1;
        if (!start_tls(c, why, n))
            return -1;
    }
    if (c.handshaking) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_connect(c.ssl);
        if (r == 1) {
            c.handshaking = false;
            c.want_write = false;
            return 1;
        }
        int err = SSL_get_error(c.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            c.want_write = err == SSL_ERROR_WANT_WRITE;
            return 0;
        }
        tls_failure(c, err, why, n);
        return -1;
    }
    return c.fd >= 0 ? 1 : -1;
}

long net_recv(Conn& c, char* buf, std::size_t n, char* why, std::size_t wn)
{
    if (!c.tls) {
        ssize_t r = recv(c.fd, buf, n, 0);
        if (r > 0)
            return r;
        if (r == 0) {
            say(why, wn, "the hub closed the connection");
            return -1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        say(why, wn, "reading from the hub: %s", std::strerror(errno));
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int r = SSL_read(c.ssl, buf, static_cast<int>(n));
    if (r > 0) {
        c.more = SSL_pending(c.ssl) > 0;
        return r;
    }
    c.more = false;
    int err = SSL_get_error(c.ssl, r);
    if (err == SSL_ERROR_WANT_READ)
        return 0;
    if (err == SSL_ERROR_WANT_WRITE) {
        c.want_write = true;
        return 0;
    }
    char b[160];
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0))
        say(why, wn, "the hub closed the connection");
    else if (err == SSL_ERROR_SYSCALL)
        say(why, wn, "reading from the hub: %s", std::strerror(errno));
    else
        say(why, wn, "reading from the hub: %s", ssl_text(b, sizeof b));
    return -1;
}

long net_send(Conn& c, const char* p, std::size_t n, char* why, std::size_t wn)
{
    if (!c.tls) {
        ssize_t r = send(c.fd, p, n, MSG_NOSIGNAL);
        if (r >= 0)
            return r;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        say(why, wn, "writing to the hub: %s", std::strerror(errno));
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int r = SSL_write(c.ssl, p, static_cast<int>(n));
    if (r > 0) {
        c.want_write = false;
        return r;
    }
    int err = SSL_get_error(c.ssl, r);
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
        c.want_write = err == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    char b[160];
    if (err == SSL_ERROR_SYSCALL)
        say(why, wn, "writing to the hub: %s", errno ? std::strerror(errno) : "the connection is gone");
    else
        say(why, wn, "writing to the hub: %s", ssl_text(b, sizeof b));
    return -1;
}

void net_close(Conn& c)
{
    if (c.ssl) {
        SSL_free(c.ssl);   // no close_notify: the peer may be gone, and a stalled one must not hold us
        c.ssl = nullptr;
    }
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    if (c.addrs)
        freeaddrinfo(c.addrs);
    c.addrs = c.tried = nullptr;
    c.connecting = c.handshaking = c.want_write = c.more = false;
    ERR_clear_error();
}

const char* net_tls_version(const Conn& c)
{
    return c.ssl ? SSL_get_version(c.ssl) : "";
}

int net_wait(const Conn& c, bool sending, int watch_fd, int timeout_ms)
{
    pollfd fds[3];
    int n = 0;
    fds[n++] = {sig_pipe[0], POLLIN, 0};
    int watch_at = -1, conn_at = -1;
    if (watch_fd >= 0) {
        watch_at = n;
        fds[n++] = {watch_fd, POLLIN, 0};
    }
    if (c.fd >= 0) {
        short ev = POLLIN;
        if (c.connecting)
            ev = POLLOUT;
        else if (c.handshaking)
            ev = c.want_write ? POLLOUT : POLLIN;
        else if (sending || c.want_write)
            ev |= POLLOUT;
        conn_at = n;
        fds[n++] = {c.fd, ev, 0};
    }
    if (c.more || stop_asked)
        timeout_ms = 0;
    int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
    int woke = 0;
    if (stop_asked)
        woke |= WOKE_SIGNAL;
    if (r <= 0)
        return woke | (c.more ? WOKE_NET : 0);
    if (fds[0].revents) {
        char buf[64];
        while (read(sig_pipe[0], buf, sizeof buf) > 0) {
        }
        woke |= WOKE_SIGNAL;
    }
    if (watch_at >= 0 && fds[watch_at].revents)
        woke |= WOKE_FILES;
    if ((conn_at >= 0 && fds[conn_at].revents) || c.more)
        woke |= WOKE_NET;
    return woke;
}

// Files are watched for what changes them: appends (and our own emptying
// of the outbound file), and their going away, after which the
// directory's word of the name appearing again brings the watch back.
namespace {

constexpr std::uint32_t FILE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
constexpr std::uint32_t DIR_EVENTS = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

void watch_file(Filewatch& w, int k)
{
    w.file_wd[k] = inotify_add_watch(w.fd, w.file[k].data(), FILE_EVENTS);
}

}  // namespace

bool net_watch_start(Filewatch& w, const char* dir, const char* out_file, const char* here_file)
{
    net_watch_end(w);
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0)
        return false;
    w.dir_wd = inotify_add_watch(w.fd, dir[0] ? dir : ".", DIR_EVENTS);
    if (w.dir_wd < 0) {
        net_watch_end(w);
        return false;
    }
    std::snprintf(w.file[0].data(), w.file[0].size(), "%s", out_file);
    std::snprintf(w.file[1].data(), w.file[1].size(), "%s", here_file);
    watch_file(w, 0);   // -1 while the file is not there: its creation is heard
    watch_file(w, 1);
    return true;
}

int net_watch_take(Filewatch& w)
{
    alignas(inotify_event) char buf[4096];
    int heard = 0;
    for (;;) {
        ssize_t n = read(w.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            const char* name = buf + at + sizeof(inotify_event);
            std::size_t room = static_cast<std::size_t>(n) - at - sizeof(inotify_event);
            std::size_t len = ev.len < room ? ev.len : room;
            at += sizeof(inotify_event) + ev.len;
            if (ev.mask & IN_Q_OVERFLOW) {
                heard |= HEARD_OUT | HEARD_HERE;
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                const char* base = file_name(w.file[k].data());
                std::size_t want = std::strlen(base);
                bool named = ev.wd == w.dir_wd && strnlen(name, len) == want && std::memcmp(name, base, want) == 0;
                if (named || ev.wd == w.file_wd[k]) {
                    heard |= k == 0 ? HEARD_OUT : HEARD_HERE;
                    if (named || (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)))
                        watch_file(w, k);   // the name's file now, or -1 until it comes back
                }
            }
        }
    }
    return heard;
}

void net_watch_end(Filewatch& w)
{
    if (w.fd >= 0)
        close(w.fd);
    w.fd = w.dir_wd = -1;
    w.file_wd = {-1, -1};
}

void net_signals()
{
    if (sig_pipe[0] < 0 && pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        sig_pipe[0] = sig_pipe[1] = -1;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);   // a file-size limit fails a write, as a full disk does
}

bool net_stop_asked()
{
    return stop_asked != 0;
}

long long net_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint32_t net_time()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// xorshift32, seeded once from the clock and the process: jitter only.
unsigned net_random()
{
    static std::uint32_t s = 0;
    if (s == 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        s = static_cast<std::uint32_t>(ts.tv_nsec) ^ (static_cast<std::uint32_t>(getpid()) << 16) ^
            static_cast<std::uint32_t>(ts.tv_sec);
        if (s == 0)
            s = 1;
    }
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The lock is taken before: the child keeps it, since an open file
// description's lock lives as long as any descriptor of it. The parent's
// end may hang its terminal up before the child has a session of its own:
// SIGHUP is ignored until the handlers are set (net_signals).
bool net_background(char* why, std::size_t n)
{
    std::signal(SIGHUP, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) {
        say(why, n, "cannot go into the background: %s", std::strerror(errno));
        return false;
    }
    if (pid > 0)
        _exit(0);
    setsid();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            close(null);
    }
    if (chdir("/") != 0) {
        // every path was made absolute before; staying where we are is harmless
    }
    return true;
}

void net_stderr_out()
{
    out_fd(STDERR_FILENO);
}

bool net_stderr_tty()
{
    return isatty(STDERR_FILENO) == 1;
}

long net_pid()
{
    return static_cast<long>(getpid());
}
