// Starting the door for a caller, as a BBS does: a WWIV 4.x host's 32-line
// chain file in the node's directory with WWIV_INSTANCE in the environment,
// or the DOOR32.SYS or DOOR.SYS of other hosts in the node's temp directory
// named on the command line; and a pseudo-terminal that stands for the
// caller's console. Every other descriptor of the host is close-on-exec,
// so that a door never holds another caller's socket or terminal open.
#include "host/fixture.h"
#include "host/host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* TEMP_DIR = "temp";   // a node's directory of drop files other than the chain file

// The drop file's path relative to the node's directory.
std::string drop_name(int n, Dropstyle style, bool lower)
{
    std::string name = style == Dropstyle::chain    ? chain_file_name(n)
                       : style == Dropstyle::door32 ? std::string(TEMP_DIR) + "/DOOR32.SYS"
                                                    : std::string(TEMP_DIR) + "/DOOR.SYS";
    return lower ? lower_case(name) : name;
}

}  // namespace

namespace {

// The data directory the drop files name: the sandbox's, or one without
// WWIV files for a host that keeps none.
const char* door_datadir(const Sandbox& sb)
{
    return sb.wwiv_files ? NODE_DATADIR : BARE_DATADIR;
}

}  // namespace

bool write_dropfile(const Sandbox& sb, const Caller& c, Dropstyle style, bool lower)
{
    std::string text = style == Dropstyle::chain    ? chain_file(c.user, c.name, c.ansi, door_datadir(sb))
                       : style == Dropstyle::door32 ? door32_file(c.node, c.user, c.name, c.ansi)
                                                    : doorsys_file(c.node, c.user, c.name, c.ansi, door_datadir(sb));
    std::string dir = node_dir(sb, c.node);
    if (style != Dropstyle::chain)
        mkdir((dir + "/" + TEMP_DIR).c_str(), 0777);
    std::string path = dir + "/" + drop_name(c.node, style, lower);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

pid_t door_start(const Sandbox& sb, const std::string& door, int n, Dropstyle style, bool lower, int& master)
{
    winsize ws{};
    ws.ws_row = SCREEN_ROWS;
    ws.ws_col = SCREEN_COLS;
    std::string dir = node_dir(sb, n);
    std::string drop = "--dropfile=" + drop_name(n, style, lower);
    std::string node = "--node=" + std::to_string(n);
    std::string data = std::string("--data=") + door_datadir(sb);
    // The door's command line, made before the fork, as the sysop's guide
    // gives it: the data directory is the host's, or for a host that keeps
    // no WWIV files one of KIVRANDO's own, the same for every node.
    // A host that keeps INSTANCE.DAT but delivers no message files (WWIV 5)
    // has the door show its own.
    std::vector<const char*> args = {door.c_str()};
    if (style != Dropstyle::chain)
        args.insert(args.end(), {drop.c_str(), node.c_str(), "--config=.", data.c_str()});
    if (sb.wwiv_files && !sb.delivers)
        args.push_back("--deliver");
    args.push_back(nullptr);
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
        if (style == Dropstyle::chain)
            setenv("WWIV_INSTANCE", std::to_string(n).c_str(), 1);
        else
            unsetenv("WWIV_INSTANCE");   // as a host that knows nothing of it starts a door
        execv(door.c_str(), const_cast<char* const*>(args.data()));
        std::printf("kivrando-host: cannot start %s: %s\r\n", door.c_str(), std::strerror(errno));
        std::fflush(stdout);
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return pid;
}
