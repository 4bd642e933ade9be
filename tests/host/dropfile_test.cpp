// The development host starting the door as other hosts do: DOOR32.SYS or
// DOOR.SYS in each node's temp directory named on the door's command line,
// and WWIV 5's lower-case names for the sandbox and the drop files. Two
// real telnet callers meet in CB chat each way, a message through the BBS
// reaching the one at the host's menu; the chat files take the sandbox's
// case.
#include "host/served.h"

namespace {

struct Case {
    const char* what;
    std::vector<std::string> init;    // more arguments of init
    std::vector<std::string> serve;   // more arguments of serve
    const char* drop;                 // node 1's drop file, from its directory
    const char* channel;              // channel 1's file, from the chat directory
};

const Case cases[] = {
    {"DOOR32.SYS", {}, {"--dropfile=door32"}, "temp/DOOR32.SYS", "CHANEL01.CB"},
    {"DOOR.SYS", {}, {"--dropfile", "doorsys"}, "temp/DOOR.SYS", "CHANEL01.CB"},
    {"lower-case chain file", {"--lower-case"}, {"--lower-case"}, "chain.txt", "chanel01.cb"},
    {"lower-case door32.sys", {"--lower-case"}, {"--dropfile=door32", "--lower-case"}, "temp/door32.sys",
     "chanel01.cb"},
};

// Alice on node 1 goes to channel 1 and sends Bob, at the host's menu, a
// message through the BBS; Bob joins her and they talk.
void meet_on_channel_one(Served& bbs, Proc& alice, Proc& bob)
{
    dial_two(alice, bob, bbs);
    for (Proc* p : {&alice, &bob}) {
        if (p == &bob) {
            send(alice, "/B2 come to channel one\r");
            ASSERT_TRUE(read_until(bob, "Message from instance 1 (ALICE):  COME TO CHANNEL ONE\r\n", SLOW_MS))
                << bob.out;
        }
        send(*p, "k");
        ASSERT_TRUE(read_until(*p, "PL4CQ", SLOW_MS)) << p->out;
        enter_channel(*p, 1);
    }
    ASSERT_TRUE(read_until(alice, "BOB: is on the air.", SLOW_MS)) << alice.out;
    send(alice, "hello bob\r");
    EXPECT_TRUE(read_until(bob, "ALICE: hello bob", SLOW_MS)) << bob.out;
    send(bob, "hi alice\r");
    EXPECT_TRUE(read_until(alice, "BOB: hi alice", SLOW_MS)) << alice.out;
}

// One start of the table: two callers meet, talk and leave.
void callers_meet(const Case& c)
{
    SCOPED_TRACE(c.what);
    Served bbs(2, {"ALICE", "BOB"}, c.serve, c.init);
    Proc alice, bob;
    meet_on_channel_one(bbs, alice, bob);
    EXPECT_TRUE(file_exists(bbs.dir + "/node1/" + c.drop));
    EXPECT_TRUE(file_exists(bbs.dir + "/chat/" + c.channel));
    EXPECT_EQ(bbs.record(1).subloc, 1);   // the door keeps its record in the host's INSTANCE.DAT
    EXPECT_EQ(bbs.record(2).subloc, 1);
    // The who's-on listing of the door reads the host's records and users.
    send(alice, "/w\r");
    EXPECT_TRUE(read_until(alice, "BOB", SLOW_MS)) << alice.out;
    hangup(bob);
    EXPECT_TRUE(read_until(alice, "BOB - has signed off.", SLOW_MS)) << alice.out;
    ASSERT_TRUE(bbs.logged("node 2: free"));
    hangup(alice);
    ASSERT_TRUE(bbs.logged("node 1: free"));
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/" + c.channel));
    EXPECT_EQ(bbs.record(1).loc, LOC_WAITING);
}

}  // namespace

// One test for each start, so that they run side by side.
TEST(HostDropfile, CallersMeetInCbChatUnderDoor32)
{
    skip_without_telnet();
    callers_meet(cases[0]);
}

TEST(HostDropfile, CallersMeetInCbChatUnderDoorSys)
{
    skip_without_telnet();
    callers_meet(cases[1]);
}

TEST(HostDropfile, CallersMeetInCbChatUnderLowerCaseChainFile)
{
    skip_without_telnet();
    callers_meet(cases[2]);
}

TEST(HostDropfile, CallersMeetInCbChatUnderLowerCaseDoor32)
{
    skip_without_telnet();
    callers_meet(cases[3]);
}

TEST(HostDropfile, LowerCaseSandboxHasWwiv5Names)
{
    TempDir tmp;
    std::string dir = tmp.path + "/bbs";
    ASSERT_EQ(run_host({"init", dir, "--nodes", "2", "--lower-case"}), 0);
    for (const char* f : {"/data/instance.dat", "/data/user.lst", "/node1/kivrando.cfg", "/node2/kivrando.act"})
        EXPECT_TRUE(file_exists(dir + f)) << f;
    for (const char* f : {"/data/INSTANCE.DAT", "/data/USER.LST", "/node1/KIVRANDO.CFG"})
        EXPECT_FALSE(file_exists(dir + f)) << f;
    std::string out;
    EXPECT_EQ(run_host({"init", dir, "--nodes", "2"}, &out), 1);   // a sandbox is there already
    EXPECT_NE(out.find("already holds a sandbox"), std::string::npos) << out;
}

TEST(HostDropfile, UnknownDropfileStyleIsRefused)
{
    TempDir tmp;
    std::string dir = tmp.path + "/bbs";
    ASSERT_EQ(run_host({"init", dir}), 0);
    std::string out;
    EXPECT_EQ(run_host({"serve", dir, "--port", "0", "--dropfile=dorinfo"}, &out), 1);
    EXPECT_NE(out.find("--dropfile must be chain, door32 or doorsys"), std::string::npos) << out;
}
