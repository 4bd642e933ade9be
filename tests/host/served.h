// Helpers of the host tests: a sandbox made by the built host's own init and
// served by the built host on a free loopback port, telnet callers (the real
// telnet client in a pseudo-terminal), and a raw socket for the bytes no
// client would send. Every process is ended by its id when its owner goes.
#pragma once

#include "node/node.h"
#include "support/bbs.h"
#include "support/pty.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

inline constexpr const char* TELNET = "/usr/bin/telnet";
constexpr int SLOW_MS = 20000;   // generous: the machine may be loaded by ctest -j

#define skip_without_telnet()                                                   \
    do {                                                                        \
        if (!file_exists(TELNET))                                               \
            GTEST_SKIP() << "no telnet client (make test installs it)";         \
    } while (0)

// Runs the built host with args to its end; returns its exit code.
int run_host(const std::vector<std::string>& args, std::string* out = nullptr);

struct Served {
    TempDir tmp;
    std::string dir;     // the sandbox
    std::string data;    // its data directory, with "/"
    std::string inst;    // INSTANCE.DAT, or instance.dat in a lower-case sandbox
    Proc host;
    int port = 0;
    // serve_args: more options for "serve"; init_args: for "init".
    Served(int nodes, const std::vector<std::string>& users, const std::vector<std::string>& serve_args = {},
           const std::vector<std::string>& init_args = {});
    ~Served();           // SIGTERM, then waits for the host to hang its doors up and end
    // Waits for a line of the host's log.
    bool logged(const std::string& text, int timeout_ms = SLOW_MS);
    Instancerec record(int n) const;
};

// A telnet caller: connected, and (after login) at the host's menu.
void dial(Proc& caller, const Served& bbs);
void login(Proc& caller, const std::string& user, bool ansi = true, bool utf8 = true);
// From the host's menu into the door's menu.
void enter_door(Proc& caller);
// ALICE (UTF-8) on node 1 and BOB (code page 437) on node 2, both at the menu.
void dial_two(Proc& alice, Proc& bob, const Served& bbs);

// A raw TCP connection to the host.
struct Sock {
    int fd = -1;
    std::string in;      // everything received
    std::size_t seen = 0;
    explicit Sock(int port);
    ~Sock();
    void put(std::string_view bytes);
    bool until(std::string_view needle, int timeout_ms = SLOW_MS);
    bool closed(int timeout_ms = SLOW_MS);   // waits for the host to close
    // Reads what arrives before `end`: 1 something read, 0 time up, -1 closed.
    int fill(long long end);
};



namespace served_detail {

inline long long ms_now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace served_detail

inline int run_host(const std::vector<std::string>& args, std::string* out)
{
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_HOST_BIN};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    if (!spawn(p, l))
        return -1;
    int rc = wait_exit(p, SLOW_MS);
    if (out)
        *out = p.out;
    return rc;
}

inline Served::Served(int nodes, const std::vector<std::string>& users, const std::vector<std::string>& serve_args,
                      const std::vector<std::string>& init_args)
{
    dir = tmp.path + "/bbs";
    data = dir + "/data/";
    std::vector<std::string> args = {"init", dir, "--nodes", std::to_string(nodes)};
    for (const auto& u : users) {
        args.push_back("--user");
        args.push_back(u);
    }
    args.insert(args.end(), init_args.begin(), init_args.end());
    bool lower = std::find(init_args.begin(), init_args.end(), "--lower-case") != init_args.end();
    inst = lower ? "instance.dat" : "INSTANCE.DAT";
    EXPECT_EQ(run_host(args), 0);
    Launch l;
    l.argv = {KIVRANDO_HOST_BIN, "serve", dir, "--port", "0", "--door", KIVRANDO_BIN};
    l.argv.insert(l.argv.end(), serve_args.begin(), serve_args.end());
    EXPECT_TRUE(spawn(host, l));
    EXPECT_TRUE(read_until(host, " port ", SLOW_MS));
    EXPECT_TRUE(read_until(host, "\n", SLOW_MS));
    port = std::atoi(host.out.c_str() + host.out.rfind(" port ") + 6);
    EXPECT_GT(port, 0);
}

inline Served::~Served()
{
    if (host.pid > 0) {
        kill(host.pid, SIGTERM);
        EXPECT_EQ(wait_exit(host, SLOW_MS), 0) << host.out;
    }
}

inline bool Served::logged(const std::string& text, int timeout_ms)
{
    return read_until(host, text, timeout_ms);
}

inline Instancerec Served::record(int n) const
{
    return instance_in(data + inst, n);
}

inline void dial(Proc& caller, const Served& bbs)
{
    Launch l;
    l.argv = {TELNET, "127.0.0.1", std::to_string(bbs.port)};
    ASSERT_TRUE(spawn(caller, l));
}

inline void login(Proc& caller, const std::string& user, bool ansi, bool utf8)
{
    ASSERT_TRUE(read_until(caller, "(number or name)? ", SLOW_MS)) << caller.out;
    send(caller, user + "\r");
    ASSERT_TRUE(read_until(caller, "(Y/n)? ", SLOW_MS)) << caller.out;
    send(caller, ansi ? "y" : "n");
    ASSERT_TRUE(read_until(caller, "(U/c)? ", SLOW_MS)) << caller.out;
    send(caller, utf8 ? "u" : "c");
    ASSERT_TRUE(read_until(caller, "Choice: ", SLOW_MS)) << caller.out;
}

inline void enter_door(Proc& caller)
{
    send(caller, "k");
    ASSERT_TRUE(read_until(caller, "PL4CQ", SLOW_MS)) << caller.out;
}

inline void dial_two(Proc& alice, Proc& bob, const Served& bbs)
{
    dial(alice, bbs);
    login(alice, "ALICE", true, true);
    dial(bob, bbs);
    login(bob, "BOB", true, false);
}

inline Sock::Sock(int port)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
}

inline Sock::~Sock()
{
    if (fd >= 0)
        close(fd);
}

// Writes everything, reading meanwhile so that neither side's buffers fill.
inline void Sock::put(std::string_view bytes)
{
    while (fd >= 0 && !bytes.empty()) {
        pollfd pf{fd, POLLIN | POLLOUT, 0};
        if (poll(&pf, 1, SLOW_MS) <= 0)
            return;
        if (pf.revents & POLLIN) {
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        if (pf.revents & POLLOUT) {
            ssize_t n = write(fd, bytes.data(), bytes.size());
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
}

inline int Sock::fill(long long end)
{
    long long left = end - served_detail::ms_now();
    pollfd pf{fd, POLLIN, 0};
    if (fd < 0 || left <= 0 || poll(&pf, 1, static_cast<int>(left)) <= 0)
        return 0;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return -1;
    in.append(buf, static_cast<std::size_t>(n));
    return 1;
}

inline bool Sock::until(std::string_view needle, int timeout_ms)
{
    long long end = served_detail::ms_now() + timeout_ms;
    for (;;) {
        auto at = in.find(needle, seen);
        if (at != std::string::npos) {
            seen = at + needle.size();
            return true;
        }
        if (fill(end) <= 0)
            return false;
    }
}

inline bool Sock::closed(int timeout_ms)
{
    long long end = served_detail::ms_now() + timeout_ms;
    for (;;) {
        int r = fill(end);
        if (r <= 0)
            return r < 0;
    }
}
