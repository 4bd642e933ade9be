// Starting the door for a caller, as the BBS does: the node's 32-line chain
// file in its working directory, WWIV_INSTANCE in the environment, and a
// pseudo-terminal that stands for the caller's console. Every other
// descriptor of the host is close-on-exec, so that a door never holds
// another caller's socket or terminal open.
#include "host/host.h"

#include "control/control.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

constexpr int CHAIN_LINES = 32;
constexpr unsigned short DOOR_ROWS = 24, DOOR_COLS = 80;

// The name the door looks for: CHAIN.TXT for instance 1, else CHAIN.nnn.
std::string chain_file(int n)
{
    char fn[16];
    chain_name(n, fn, sizeof fn);
    return fn;
}

}  // namespace

// The lines the door reads are 1 (user number), 2 (name), 14 (ANSI) and 18
// (data directory); the others carry plausible values of the caller's
// session so that the file has its 32 lines.
bool write_chain(const Sandbox& sb, int n, int user, std::string_view name, int ansi)
{
    std::string lines[CHAIN_LINES + 1];
    for (auto& l : lines)
        l = "0";
    lines[1] = std::to_string(user);
    lines[2] = std::string(name);
    lines[3] = std::string(name);          // real name
    lines[9] = std::to_string(DOOR_COLS);  // screen width
    lines[10] = std::to_string(DOOR_ROWS); // screen lines
    lines[14] = ansi ? "1" : "0";
    lines[15] = "1";                       // a remote caller
    lines[18] = NODE_DATADIR;
    lines[22] = "KIVRANDO sandbox";
    std::string text;
    for (int i = 1; i <= CHAIN_LINES; ++i)
        text += lines[i] + "\r\n";
    std::string path = node_dir(sb, n) + "/" + chain_file(n);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

pid_t door_start(const Sandbox& sb, const std::string& door, int n, int& master)
{
    winsize ws{};
    ws.ws_row = DOOR_ROWS;
    ws.ws_col = DOOR_COLS;
    std::string dir = node_dir(sb, n);
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM})
            std::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) {
            std::printf("kivrando-host: cannot enter %s: %s\r\n", dir.c_str(), std::strerror(errno));
            std::fflush(stdout);
            _exit(126);
        }
        setenv("WWIV_INSTANCE", std::to_string(n).c_str(), 1);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        std::printf("kivrando-host: cannot start %s: %s\r\n", door.c_str(), std::strerror(errno));
        std::fflush(stdout);
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return pid;
}
