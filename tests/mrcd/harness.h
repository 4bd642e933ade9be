// What the bridge's tests share: the stand-in hub (tests/mrcd/hub.py) as a
// process driven by commands and read by its events, and a board: a
// fixture BBS whose KIVRANDO.CFG maps channel 40 to the room lobby, its
// kivrando-mrcd in a pseudo-terminal (so that its log shows there too),
// and its doors at the file level: the globals of an instance, its record
// in INSTANCE.DAT, its presence locks, its roster record and its lines.
#pragma once

#include "cb/cb.h"
#include "node/node.h"
#include "support/bbs.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

constexpr int HUB_MS = 15000;       // generous: the machine may be loaded
constexpr int CHANNEL = 40;

inline long long harness_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Bridges whose output is read while a test waits for the hub, so that
// their terminal never fills and stops them.
inline std::vector<Proc*>& bridges()
{
    static std::vector<Proc*> all;
    return all;
}

inline void pump_bridges()
{
    for (Proc* p : bridges())
        read_for(*p, 0);
}

struct Hub {
    pid_t pid = -1;
    int in = -1, out = -1;
    int port = 0;
    std::string buf;
    std::vector<std::string> events;
    std::size_t seen = 0;

    explicit Hub(std::vector<std::string> args = {})
    {
        int pin[2], pout[2];
        if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0)
            return;
        std::string script = std::string(KIV_SOURCE_DIR) + "/tests/mrcd/hub.py";
        std::vector<std::string> argv = {"python3", script, "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execvp("python3", a.data());
            _exit(127);
        }
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        std::string l;
        if (next("listening ", HUB_MS, &l))
            port = std::atoi(l.c_str() + 10);
    }
    ~Hub()
    {
        if (pid > 0) {
            cmd("quit");
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                usleep(20000);
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    void cmd(const std::string& c)
    {
        std::string l = c + "\n";
        [[maybe_unused]] ssize_t w = write(in, l.data(), l.size());
    }
    // Reads what the hub said within ms.
    void pump(int ms)
    {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return;
        char b[65536];
        ssize_t n;
        while ((n = read(out, b, sizeof b)) > 0)
            buf.append(b, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1))
            events.push_back(buf.substr(0, nl));
    }
    // The next event after the last one taken that starts with `start`;
    // the events before it are passed over.
    bool next(std::string_view start, int ms, std::string* got = nullptr)
    {
        long long end = harness_ms() + ms;
        for (;;) {
            for (; seen < events.size(); ++seen)
                if (events[seen].rfind(start, 0) == 0) {
                    if (got)
                        *got = events[seen];
                    ++seen;
                    return true;
                }
            long long left = end - harness_ms();
            if (left <= 0)
                return false;
            pump_bridges();
            pump(static_cast<int>(std::min<long long>(left, 50)));
        }
    }
    // Waits for the event `text` exactly, after the last one taken.
    bool exact(const std::string& text, int ms = HUB_MS)
    {
        long long end = harness_ms() + ms;
        for (;;) {
            for (; seen < events.size(); ++seen)
                if (events[seen] == text) {
                    ++seen;
                    return true;
                }
            if (harness_ms() > end)
                return false;
            pump_bridges();
            pump(50);
        }
    }
    // Events so far that start with `start`, from the first one.
    int count(std::string_view start)
    {
        pump(0);
        int n = 0;
        for (const auto& e : events)
            n += e.rfind(start, 0) == 0;
        return n;
    }
    // Settles: reads for ms and returns.
    void quiet(int ms)
    {
        long long end = harness_ms() + ms;
        while (harness_ms() < end) {
            pump_bridges();
            pump(20);
        }
    }
};

struct Chanrec {
    int fr_node = 0, to_node = 0;
    std::string text;
};

inline std::vector<Chanrec> channel_records(const std::string& file)
{
    std::string b = read_file(file);
    std::vector<Chanrec> v;
    for (std::size_t at = 0; at + CB_CHATREC_SIZE <= b.size();) {
        auto i16 = [&](std::size_t o) {
            return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at + o]) |
                                             (static_cast<std::uint8_t>(b[at + o + 1]) << 8));
        };
        int len = i16(8);
        if (len < 1 || at + CB_CHATREC_SIZE + static_cast<std::size_t>(len) > b.size())
            break;
        v.push_back({i16(0), i16(4), std::string(b.data() + at + CB_CHATREC_SIZE, static_cast<std::size_t>(len - 1))});
        at += CB_CHATREC_SIZE + static_cast<std::size_t>(len);
    }
    return v;
}

struct Board {
    Bbs bbs;
    std::string name;
    std::string cfgdir;
    int presence = -1;
    Proc bridge;
    bool started = false;

    // settings: lines after line 12, besides the hub and the map.
    Board(const std::string& board, int port, const std::string& settings_lines = "mrc_tls = off\n")
        : bbs(4, {"SYSOP", "ALICE", "BOB", "CAROL"}), name(board), cfgdir(bbs.node_dir(1))
    {
        configure(port, settings_lines);
        bridges().push_back(&bridge);
    }
    ~Board()
    {
        bridges().erase(std::remove(bridges().begin(), bridges().end(), &bridge), bridges().end());
        if (presence >= 0)
            close(presence);
    }
    void configure(int port, const std::string& settings_lines)
    {
        std::string cfg = read_file(cfgdir + "/KIVRANDO.CFG");
        cfg = cfg.substr(0, nth_line_end(cfg, 12));
        cfg += "mrc_host = 127.0.0.1\nmrc_port = " + std::to_string(port) + "\nmrc_bbs_name = " + name +
               "\nmrc_channel = 40 lobby\n" + settings_lines;
        write_file(cfgdir + "/KIVRANDO.CFG", cfg);
    }
    static std::size_t nth_line_end(const std::string& s, int n)
    {
        std::size_t at = 0;
        for (int i = 0; i < n && at < s.size(); ++i) {
            std::size_t nl = s.find('\n', at);
            at = nl == std::string::npos ? s.size() : nl + 1;
        }
        return at;
    }
    Launch launch(std::vector<std::string> extra = {"--foreground"}) const
    {
        Launch l;
        l.argv = {KIVRANDO_MRCD_BIN, "--config", cfgdir, "--data", bbs.data};
        l.argv.insert(l.argv.end(), extra.begin(), extra.end());
        l.raw = true;
        return l;
    }
    bool start()
    {
        started = spawn(bridge, launch());
        return started;
    }
    // Stops the bridge as the sysop does; its exit code.
    int stop()
    {
        if (bridge.pid > 0)
            kill(bridge.pid, SIGTERM);
        return wait_exit(bridge, HUB_MS);
    }
    // The globals of a door of this board on instance n.
    void as_door(int n) const
    {
        std::snprintf(chatdir.data(), chatdir.size(), "%s", bbs.chat.c_str());
        std::snprintf(datadir.data(), datadir.size(), "%s", bbs.data.c_str());
        lower_names = 0;
        node = n;
        usernum = n;
        auto k = static_cast<std::size_t>(n - 1);
        std::string who = k < bbs.users.size() ? bbs.users[k] : "CALLER" + std::to_string(n);
        std::snprintf(username.data(), username.size(), "%s", who.c_str());
        for (int i = 1; i <= COLOURED_NODES; ++i)
            nclr[i] = {'\003', static_cast<char>('A' + i), 0};
        settings_reset();
        settings_line(13, "mrc_channel = 40 lobby", false);
    }
    // A caller on instance n enters channel 40, as a door does it: its
    // status, its presence locks held, its arrival record, its roster record.
    void join(int n, int chnl = CHANNEL)
    {
        as_door(n);
        bbs.set_instance(n, n, LOC_KIVRANDO, chnl);
        if (presence < 0)
            presence = open_lockfile((bbs.data + "KIVRANDO.LIV").c_str(), true);
        presence_take(presence, n);
        char s[CB_TEXT_SIZE];
        std::snprintf(s, sizeof s, "%s: is on the air.", username.data());
        w_msg(static_cast<std::int16_t>(chnl), 0, 0, s);
        mrc_here(static_cast<std::int16_t>(chnl));
    }
    void leave(int n)
    {
        as_door(n);
        mrc_here(0);
        bbs.set_instance(n, n, LOC_KIVRANDO, 0);
    }
    Mrcsent say(int n, const std::string& text, Mrckind kind = Mrckind::chat, const char* to = "")
    {
        as_door(n);
        return mrc_send(CHANNEL, kind, text.c_str(), nullptr, to);
    }
    std::vector<Chanrec> channel(int chnl = CHANNEL) const { return channel_records(bbs.channel_file(chnl)); }
    // The bridge's records in the channel file, their texts.
    std::vector<std::string> heard(int to_node = -1, int chnl = CHANNEL) const
    {
        std::vector<std::string> v;
        for (const auto& r : channel(chnl))
            if (r.fr_node == MRC_NODE && (to_node < 0 || r.to_node == to_node))
                v.push_back(r.text);
        return v;
    }
    // Waits until a record of the bridge's with text appears (to_node as heard's).
    bool hears(const std::string& text, int ms = HUB_MS, int to_node = -1) const
    {
        long long end = harness_ms() + ms;
        for (;;) {
            for (const auto& t : heard(to_node))
                if (t == text)
                    return true;
            if (harness_ms() > end)
                return false;
            pump_bridges();
            usleep(20000);
        }
    }
    bool logs(const std::string& text, int ms = HUB_MS) { return read_until(bridge, text, ms); }
    Mrcstate state() const
    {
        as_door(1);
        return mrc_state();
    }
};

// Waits for pred(), reading the bridges' output meanwhile.
template <class F>
bool eventually(F pred, int ms = HUB_MS)
{
    long long end = harness_ms() + ms;
    for (;;) {
        if (pred())
            return true;
        if (harness_ms() > end)
            return false;
        pump_bridges();
        usleep(20000);
    }
}
