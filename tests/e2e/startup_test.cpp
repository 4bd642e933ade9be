// The built door's start-up as the host BBS starts it: the ways it refuses
// to start, each with its exact message and exit code 255, and the chain
// file it looks for by instance.
#include "support/bbs.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// WWIV_INSTANCE must name an instance whose record and chain file exist:
// 1 to 999, written plainly. Anything else used to run as another
// instance (65537 as 1, "node" as 0): now it is refused, named.
TEST(Startup, InstanceOutsideOneTo999IsRefused)
{
    TempDir dir;
    write_file(dir.path + "/KIVRANDO.CFG", "a\nb\n/tmp/\n");
    for (const char* value : {"node", "", "0", "1000", "65537", "-1", "2x", "0x2", "+3"}) {
        SCOPED_TRACE(value);
        Proc p;
        Launch l;
        l.argv = {KIVRANDO_BIN};
        l.cwd = dir.path;
        l.env = {std::string("WWIV_INSTANCE=") + value};
        l.raw = true;
        ASSERT_TRUE(spawn(p, l));
        EXPECT_EQ(wait_exit(p, 10000), 255);
        EXPECT_EQ(p.out, std::string("ERROR - The instance number '") + value +
                             "' from WWIV_INSTANCE is not a number from 1 to 999.\r\r\n");
    }
}

// A directory line cut to fit would name another directory: a chat or data
// directory longer than a line may hold is refused (48 characters fit: the
// tests of get_info show it); so is a chain file of more than 64 KB, which
// no host writes, unread.
TEST(Startup, LinesTooLongAndHugeChainFilesAreRefused)
{
    struct Case {
        const char* what;
        std::string cfg_dir;     // line 3 of KIVRANDO.CFG
        std::string data_dir;    // line 18 of CHAIN.002
        long chain_size;         // the chain file padded to this length (0: as it is)
        std::string out;
    };
    const std::string d48 = "/" + std::string(46, 'd') + "/";
    const Case cases[] = {
        {"a chat directory of 49", "/" + std::string(47, 'c') + "/", d48, 0,
         "ERROR - Line 3 of KIVRANDO.CFG, the chat directory, is longer than the 48 characters a directory line may have.\r\r\n"},
        {"a data directory of 100", d48, "/" + std::string(98, 'd') + "/", 0,
         "ERROR - Line 18 of CHAIN.002, the data directory, is longer than the 48 characters a directory line may have.\r\r\n"},
        {"a chain file of 64 KB and one byte", d48, d48, 65537,
         "ERROR - CHAIN.002 is longer than 65536 bytes: no chain file is; it was not read.\r\r\n"},
        {"a chain file of 1 GB", d48, d48, 1L << 30,
         "ERROR - CHAIN.002 is longer than 65536 bytes: no chain file is; it was not read.\r\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path + "/KIVRANDO.CFG", "a\nb\n" + c.cfg_dir + "\n");
        std::string chain = "2\nALICE\n";
        for (int l = 3; l <= 17; ++l)
            chain += "0\n";
        chain += c.data_dir + "\n";
        write_file(dir.path + "/CHAIN.002", chain);
        if (c.chain_size) {
            ASSERT_EQ(truncate((dir.path + "/CHAIN.002").c_str(), c.chain_size), 0);   // sparse: no disk spent
        }
        Proc p;
        Launch l;
        l.argv = {KIVRANDO_BIN};
        l.cwd = dir.path;
        l.env = {"WWIV_INSTANCE=2"};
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
