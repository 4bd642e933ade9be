// kivrando-host: the development host's command line. "init" lays out a
// sandbox BBS; "serve" lets callers into it over telnet on the loopback
// address. The door it starts is the kivrando built beside it, unless
// --door names another.
#include "host/host.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int DEFAULT_NODES = 4;
constexpr int DEFAULT_PORT = 2323;

void usage()
{
    std::fprintf(stderr,
                 "usage: kivrando-host init DIR [--nodes N] [--user NAME]... [--lower-case]\n"
                 "       kivrando-host serve DIR [--port P] [--bind ADDRESS] [--door PROGRAM] [--login-wait SECONDS]\n"
                 "                               [--dropfile=chain|door32|doorsys] [--lower-case] [--no-wwiv-files]\n"
                 "                               [--deliver]\n"
                 "init lays out a sandbox BBS in DIR (%d nodes and the users SYSOP, ALICE, BOB and CAROL\n"
                 "unless told otherwise; --lower-case: WWIV 5's lower-case file names); serve lets callers\n"
                 "into it over telnet (port %d; port 0 picks a free one) on the loopback address only.\n"
                 "serve --dropfile: the chain file with WWIV_INSTANCE (chain, the default), or DOOR32.SYS or\n"
                 "DOOR.SYS in each node's temp/ directory named on the door's command line; --lower-case:\n"
                 "the drop files under lower-case names; --no-wwiv-files: a host that keeps no INSTANCE.DAT or\n"
                 "USER.LST and delivers no message files; --deliver: the host delivers no message files and\n"
                 "starts the door with --deliver (with --lower-case: as WWIV 5).\n",
                 DEFAULT_NODES, DEFAULT_PORT);
}

// A whole decimal number from lo to hi, or false.
bool number(const char* s, int lo, int hi, int& v)
{
    if (!*s || std::strspn(s, "0123456789") != std::strlen(s) || std::strlen(s) > 9)
        return false;
    v = std::atoi(s);
    return v >= lo && v <= hi;
}

bool drop_style(const char* s, Dropstyle& style)
{
    constexpr std::pair<const char*, Dropstyle> styles[] = {
        {"chain", Dropstyle::chain}, {"door32", Dropstyle::door32}, {"doorsys", Dropstyle::doorsys}};
    for (const auto& [name, st] : styles)
        if (std::strcmp(s, name) == 0) {
            style = st;
            return true;
        }
    return false;
}

std::string door_beside_me()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "kivrando";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "kivrando";
}

int init(int argc, char** argv)
{
    int nodes = DEFAULT_NODES;
    std::vector<std::string> users;
    bool lower = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nodes") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 1, MAX_NODES, nodes)) {
                std::fprintf(stderr, "kivrando-host: --nodes must be 1 to %d\n", MAX_NODES);
                return 1;
            }
        } else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
            users.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--lower-case") == 0) {
            lower = true;
        } else {
            usage();
            return 1;
        }
    }
    if (users.empty())
        users = {"SYSOP", "ALICE", "BOB", "CAROL"};
    return host_init(argv[2], nodes, users, lower);
}

int serve(int argc, char** argv)
{
    int port = DEFAULT_PORT;
    const char* bind_addr = "127.0.0.1";
    bool wwiv_files = true;
    bool door_delivers = false;
    host.door = door_beside_me();
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!number(argv[++i], 0, 65535, port)) {
                std::fprintf(stderr, "kivrando-host: --port must be 0 to 65535\n");
                return 1;
            }
        } else if (std::strcmp(argv[i], "--bind") == 0 && i + 1 < argc) {
            bind_addr = argv[++i];
        } else if (std::strcmp(argv[i], "--door") == 0 && i + 1 < argc) {
            host.door = argv[++i];
        } else if (std::strcmp(argv[i], "--login-wait") == 0 && i + 1 < argc) {
            int secs = 0;
            if (!number(argv[++i], 1, 86400, secs)) {
                std::fprintf(stderr, "kivrando-host: --login-wait must be 1 to 86400 seconds\n");
                return 1;
            }
            host.login_ms = secs * 1000LL;
        } else if (std::strncmp(argv[i], "--dropfile=", 11) == 0 || (std::strcmp(argv[i], "--dropfile") == 0 && i + 1 < argc)) {
            const char* v = argv[i][10] == '=' ? argv[i] + 11 : argv[++i];
            if (!drop_style(v, host.style)) {
                std::fprintf(stderr, "kivrando-host: --dropfile must be chain, door32 or doorsys\n");
                return 1;
            }
        } else if (std::strcmp(argv[i], "--lower-case") == 0) {
            host.lower = true;
        } else if (std::strcmp(argv[i], "--no-wwiv-files") == 0) {
            wwiv_files = false;
        } else if (std::strcmp(argv[i], "--deliver") == 0) {
            door_delivers = true;
        } else {
            usage();
            return 1;
        }
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!loopback_address(bind_addr, addr, len))
        return host_serve(bind_addr, port);   // refuses it, before the sandbox is even looked at
    if (!sandbox_open(argv[2], host.sb))
        return 1;
    host.sb.wwiv_files = wwiv_files;
    host.sb.delivers = wwiv_files && !door_delivers;
    if (!wwiv_files && !bare_dir(host.sb))
        return 1;
    host.users = user_names(host.sb);
    if (access(host.door.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kivrando-host: the door %s cannot be run\n", host.door.c_str());
        return 1;
    }
    return host_serve(bind_addr, port);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "init") == 0)
        return init(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(argc, argv);
    usage();
    return 1;
}
