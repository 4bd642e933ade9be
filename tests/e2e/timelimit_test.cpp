// The BBS's time limit, from the minutes line of the drop file: a caller
// with one minute left is told at once (the notice's two minutes have
// begun) and, a minute later, sitting idle in CB chat, leaves by the door's
// own doing exactly as after a quit: the sign-off line on the channel, the
// record back to waiting in the door's own table, exit code 0. The other
// caller, with time to spare, stays. This test takes a minute.
#include "support/bbs.h"

#include "node/node.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 10000;
constexpr int MINUTE_AND_MORE_MS = 90000;

// A DOOR32.SYS as ENiGMA½ writes it for a door on standard I/O.
std::string door32(int node, int user, const std::string& name, int minutes)
{
    std::string s;
    for (const std::string& l : {std::string("2"), std::string("-1"), std::string("115200"), std::string("Test Board"),
                                 std::to_string(user), name, name, std::string("10"), std::to_string(minutes),
                                 std::string("1"), std::to_string(node)})
        s += l + "\r\n";
    return s;
}

Launch door_for(const Bbs& bbs, int node, int user, const std::string& name, int minutes)
{
    write_file(bbs.node_dir(node) + "/door32.sys", door32(node, user, name, minutes));
    Launch l;
    l.argv = {KIVRANDO_BIN, "--dropfile=door32.sys", "--config=.", "--data=../kivrando/data"};
    l.cwd = bbs.node_dir(node);
    l.env = {"WWIV_INSTANCE", "SBBSNNUM"};
    return l;
}

std::size_t count(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(TimeLimit, OneMinuteLeftLeavesAsAQuitDoes)
{
    Bbs bbs(2);
    std::string data = bbs.dir.path + "/kivrando/data/";
    fs::create_directories(data);
    Proc bob, alice;
    ASSERT_TRUE(spawn(bob, door_for(bbs, 2, 3, "BOB", 546)));
    ASSERT_TRUE(read_until(bob, "PL4CQ", WAIT_MS)) << bob.out;
    enter_channel(bob, 1);
    ASSERT_TRUE(spawn(alice, door_for(bbs, 1, 2, "ALICE", 1)));
    ASSERT_TRUE(read_until(alice, "You have 1 minute left on the BBS; then KIVRANDO ends.", WAIT_MS)) << alice.out;
    ASSERT_TRUE(read_until(alice, "PL4CQ", WAIT_MS)) << alice.out;   // the prompt again, after the notice
    enter_channel(alice, 1);
    ASSERT_TRUE(read_until(bob, "ALICE: is on the air.", WAIT_MS)) << bob.out;
    EXPECT_TRUE(fs::exists(bbs.channel_file(1)));

    ASSERT_TRUE(read_until(alice, "Your time on the BBS is up: KIVRANDO ends here.", MINUTE_AND_MORE_MS)) << alice.out;
    EXPECT_EQ(wait_exit(alice, WAIT_MS), 0);
    EXPECT_EQ(count(alice.out, "minute left on the BBS"), 1u);
    EXPECT_TRUE(read_until(bob, "ALICE - has signed off.", WAIT_MS)) << bob.out;
    EXPECT_EQ(instance_in(data + "INSTANCE.DAT", 1).loc, LOC_WAITING);
    Instancerec b = instance_in(data + "INSTANCE.DAT", 2);
    EXPECT_EQ(b.loc, LOC_KIVRANDO);
    EXPECT_EQ(b.subloc, 1);
    EXPECT_TRUE(fs::exists(bbs.channel_file(1)));   // BOB is still on it

    send(bob, "/Q\r");
    ASSERT_TRUE(read_until(bob, "PL4CQ", WAIT_MS)) << bob.out;
    send(bob, "q");
    EXPECT_EQ(wait_exit(bob, WAIT_MS), 0);
    EXPECT_FALSE(fs::exists(bbs.channel_file(1)));
    EXPECT_EQ(bob.out.find("minute left"), std::string::npos);
}
