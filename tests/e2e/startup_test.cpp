// The built door's start-up as the host BBS starts it: the three ways it
// refuses to start, each with its exact message and exit code 255, and
// the chain file it looks for by instance.
#include "support/bbs.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    std::vector<std::string> env;   // changes to the door's environment
    bool cfg;                       // KIVRANDO.CFG present
    std::string out;
};

}  // namespace

TEST(Startup, MissingDataEndsWithItsMessage)
{
    const Case cases[] = {
        {"no configuration", {"WWIV_INSTANCE=2"}, false, "ERROR - KIVRANDO.CFG Not found.\r\r\n"},
        {"no instance", {"WWIV_INSTANCE"}, true,
         "ERROR - Environment variable not set.  Each instance must \r\r\n"
         "        'SET WWIV_INSTANCE = node' before running the BBS.\r\r\n"},
        {"no chain file", {"WWIV_INSTANCE=2"}, true, "ERROR - Opening file 'CHAIN.002'\r\r\n"},
        {"instance 1", {"WWIV_INSTANCE=1"}, true, "ERROR - Opening file 'CHAIN.TXT'\r\r\n"},
        {"instance 123", {"WWIV_INSTANCE=123"}, true, "ERROR - Opening file 'CHAIN.123'\r\r\n"},
        {"no digits", {"WWIV_INSTANCE=node"}, true, "ERROR - Opening file 'CHAIN.000'\r\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.cfg)
            write_file(dir.path + "/KIVRANDO.CFG", "a\nb\n/tmp/\n");
        Proc p;
        Launch l;
        l.argv = {KIVRANDO_BIN};
        l.cwd = dir.path;
        l.env = c.env;
        l.raw = true;
        ASSERT_TRUE(spawn(p, l));
        EXPECT_EQ(wait_exit(p, 10000), 255);
        EXPECT_EQ(p.out, c.out);
    }
}

// The configuration is checked before the instance, and the instance
// before the chain file: only the first failure is reported.
TEST(Startup, OnlyTheFirstFailureIsReported)
{
    TempDir dir;
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.cwd = dir.path;
    l.env = {"WWIV_INSTANCE"};
    l.raw = true;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p, 10000), 255);
    EXPECT_EQ(p.out, "ERROR - KIVRANDO.CFG Not found.\r\r\n");
}

TEST(Startup, ChainFileOfEachInstance)
{
    Bbs bbs(3);
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        Proc p;
        ASSERT_TRUE(spawn(p, bbs.door(n, n, 0)));
        EXPECT_TRUE(read_until(p, "Chat: (PL4CQ) ? ", 10000));
        EXPECT_NE(p.out.find(bbs.users[n - 1]), std::string::npos);   // its caller is listed
        send(p, "q");
        EXPECT_EQ(wait_exit(p, 10000), 0);
    }
}
