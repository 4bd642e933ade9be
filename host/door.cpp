// Starting the door for a caller, as the BBS does: the node's 32-line chain
// file in its working directory, WWIV_INSTANCE in the environment, and a
// pseudo-terminal that stands for the caller's console. Every other
// descriptor of the host is close-on-exec, so that a door never holds
// another caller's socket or terminal open.
#include "host/fixture.h"
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {


}  // namespace

bool write_chain(const Sandbox& sb, int n, int user, std::string_view name, int ansi)
{
    std::string text = chain_file(user, name, ansi, NODE_DATADIR);
    std::string path = node_dir(sb, n) + "/" + chain_file_name(n);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

pid_t door_start(const Sandbox& sb, const std::string& door, int n, int& master)
{
    winsize ws{};
    ws.ws_row = SCREEN_ROWS;
    ws.ws_col = SCREEN_COLS;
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
