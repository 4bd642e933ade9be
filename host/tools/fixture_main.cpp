// kivrando-fixture: lays out a sandbox BBS with the fixture writer, for
// drivers that start the doors themselves (the soak) and need more nodes
// than the development host serves. Not installed.
//
//   kivrando-fixture DIR --nodes N [--cb-delay D] [--user NAME]...
//
// The chat directory line of each node's KIVRANDO.CFG is DIR/chat/ as
// given (so DIR should be absolute and short: the door reads 48
// characters); user i is the i-th --user.
#include "host/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kivrando-fixture DIR --nodes N [--cb-delay D] [--user NAME]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string dir = argv[1];
    int nodes = 0, cb_delay = FIXTURE_CB_DELAY;
    std::vector<std::string> users;
    for (int i = 2; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage();
        if (std::strcmp(argv[i], "--nodes") == 0)
            nodes = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--cb-delay") == 0)
            cb_delay = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--user") == 0)
            users.emplace_back(argv[++i]);
        else
            return usage();
    }
    if (nodes < 1 || nodes > 32767)
        return usage();
    std::ifstream sample(KIV_SHARE_DIR "/KIVRANDO.ACT", std::ios::binary);
    std::string act((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    if (!write_sandbox(dir, nodes, users, cfg_file(dir + "/chat/", cb_delay), act)) {
        std::fprintf(stderr, "kivrando-fixture: could not lay out %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
