// The sysop's log as syslog receives it: a real door in a mount namespace
// whose /dev/log is the test's own socket. Every refusal to start is one
// line naming where it happened; a shared file the door may not write is
// one line at once, however many lines the caller types into it, and the
// hang-up that ends the visit is one more.
#include "support/bbs.h"
#include "support/syslog.h"
#include "support/users.h"

#include "host/fixture.h"
#include "node/node.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int LOCAL0_ERR = 16 * 8 + 3;      // facility local0, priority err
constexpr int LOCAL0_NOTICE = 16 * 8 + 5;   // facility local0, priority notice

std::size_t count_of(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(SysopLog, EachRefusalToStartIsOneLine)
{
    struct Case {
        const char* what;
        void (*spoil)(const Bbs&, Launch&);
        std::string shown;   // to the caller, after "ERROR - "
        std::string logged;  // after "refused to start (working directory @/): "; @ for the node's directory
        const char* instance;
    };
    const Case cases[] = {
        {"no KIVRANDO.CFG", [](const Bbs& b, Launch&) { fs::remove(b.node_dir(2) + "/KIVRANDO.CFG"); },
         "KIVRANDO.CFG Not found.", "KIVRANDO.CFG Not found.", "unknown"},
        {"no WWIV_INSTANCE", [](const Bbs&, Launch& l) { l.env = {"WWIV_INSTANCE"}; },
         "Environment variable not set.  Each instance must \r\r\n        'SET WWIV_INSTANCE = node' before running the BBS.",
         "Environment variable not set.  Each instance must 'SET WWIV_INSTANCE = node' before running the BBS.", "unknown"},
        {"no chain file", [](const Bbs& b, Launch&) { fs::remove(b.node_dir(2) + "/CHAIN.002"); },
         "Opening file 'CHAIN.002'", "Opening file 'CHAIN.002'", "2"},
        {"a bad --node", [](const Bbs&, Launch& l) { l.argv = {KIVRANDO_BIN, "--node=0", "--dropfile=CHAIN.002"}; },
         "The instance number '0' from --node is not a number from 1 to 999.",
         "The instance number '0' from --node is not a number from 1 to 999.", "unknown"},
        {"an option without its value", [](const Bbs&, Launch& l) { l.argv = {KIVRANDO_BIN, "--node"}; },
         "--node needs a value, as --node=VALUE.", "--node needs a value, as --node=VALUE.", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs b(2);
        Launch l = b.door(2, 2);
        c.spoil(b, l);
        Logged r = run_logged(l, "");
        if (!r.skip.empty())
            GTEST_SKIP() << r.skip;
        EXPECT_EQ(r.rc, 255);
        EXPECT_EQ(r.out, "ERROR - " + c.shown + "\r\r\n");
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_EQ(log_priority(r.lines[0]), LOCAL0_ERR) << r.lines[0];
        EXPECT_NE(r.lines[0].find(" kivrando["), std::string::npos) << r.lines[0];
        EXPECT_EQ(log_text(r.lines[0]), std::string("instance ") + c.instance + ": refused to start (working directory " +
                                            b.node_dir(2) + "/): " + c.logged);
    }
}

// A chat directory the door's Unix user may read but not write, named
// relative to the node's directory: the caller is told for every line, the
// log once, with the path joined to the working directory, and no line
// waits out the writers' retries.
TEST(SysopLog, UnwritableChatDirectoryIsOneLineAtOnce)
{
    if (!can_switch_users())
        GTEST_SKIP() << users_skip_reason();
    Bbs b(3);
    write_file(b.node_dir(2) + "/KIVRANDO.CFG", cfg_file("../chat/", 5));
    Launch l = b.door(2, 2);
    chown_tree(b.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
    ASSERT_EQ(chown(b.chat.c_str(), 0, BBS_GID), 0);
    ASSERT_EQ(chmod(b.chat.c_str(), 02750), 0);
    l.uid = DOOR_UID;
    l.gid = BBS_GID;
    l.groups = groups_of(DOOR_UID);
    l.umask = 007;
    Logged r = run_logged(l, "c7\rhello\ragain\rthird\r");
    if (!r.skip.empty())
        GTEST_SKIP() << r.skip;
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_GE(count_of(r.out, "Failed to open ../chat/CHANEL07.CB in 10000 trys."), 4u) << r.out;
    EXPECT_FALSE(file_exists(b.channel_file(7)));
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    EXPECT_EQ(log_priority(r.lines[0]), LOCAL0_ERR);
    EXPECT_EQ(log_text(r.lines[0]),
              "instance 2: cannot open " + b.node_dir(2) + "/../chat/CHANEL07.CB for writing: Permission denied (not retried)");
    EXPECT_EQ(log_priority(r.lines[1]), LOCAL0_NOTICE);
    EXPECT_EQ(log_text(r.lines[1]), "instance 2: left as after a quit: the caller hung up (end of input); the caller was user 2 'ALICE'");
    // Each retry is a wait of its own: the failures waited none out.
    EXPECT_LT(r.switches, WRITE_TRIES / 10);
}
