// The development host imitating a host that keeps none of the WWIV files
// (serve --no-wwiv-files): it writes no INSTANCE.DAT record and delivers
// nothing, so the doors keep their own table and deliver their own pages.
#include "host/served.h"

TEST(HostNoWwivFiles, CallersSeeAndPageEachOtherThroughTheDoorsOwnTable)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"}, {"--no-wwiv-files"});
    std::string before = read_file(bbs.data + "INSTANCE.DAT");
    Proc alice, bob;
    dial_two(alice, bob, bbs);
    enter_door(bob);
    enter_door(alice);
    EXPECT_NE(alice.out.find("BOB #2 ...."), std::string::npos) << alice.out;
    send(alice, "p");
    ASSERT_TRUE(read_until(alice, "Which instance to page ?", SLOW_MS));
    send(alice, "2\r");
    ASSERT_TRUE(read_until(alice, "Instance 2 paged.", SLOW_MS)) << alice.out;
    EXPECT_TRUE(read_until(bob, "From ALICE, instance 1:", SLOW_MS)) << bob.out;
    EXPECT_TRUE(read_until(bob, " is paging you to chat.\r\r\n", SLOW_MS)) << bob.out;   // shown by the door: no "Use /C"
    EXPECT_EQ(bob.out.find("Use /C"), std::string::npos) << bob.out;
    send(alice, " ");
    send(alice, "q");
    ASSERT_TRUE(read_until(alice, "Choice: ", SLOW_MS));
    send(alice, "w");
    EXPECT_TRUE(read_until(alice, "This host keeps no node table", SLOW_MS)) << alice.out;
    hangup(bob);
    ASSERT_TRUE(bbs.logged("node 2: free"));
    // The host's own files are as init left them; the doors' table is in
    // the chat directory, with both records back to waiting.
    EXPECT_EQ(read_file(bbs.data + "INSTANCE.DAT"), before);
    EXPECT_TRUE(file_exists(bbs.dir + "/chat/INSTANCE.DAT"));
    EXPECT_TRUE(file_exists(bbs.dir + "/chat/USER.LST"));
    EXPECT_FALSE(file_exists(bbs.dir + "/bare/INSTANCE.DAT"));
    hangup(alice);
    ASSERT_TRUE(bbs.logged("node 1: free"));
}

namespace {

// Four callers under a host that keeps no WWIV files use every choice of
// the door's menu with each other, as under the WWIV 4.x host.
void four_callers_use_every_menu_choice(const std::vector<std::string>& serve)
{
    const std::vector<std::string> names = {"ALICE", "BOB", "CAROL", "DAVE"};
    Served bbs(4, names, serve);
    Proc c[4];
    for (int i = 0; i < 4; ++i) {
        dial(c[i], bbs);
        login(c[i], names[static_cast<std::size_t>(i)], true, false);
    }
    for (auto& p : c)
        enter_door(p);
    // L: every caller listed with name and place.
    send(c[0], "l");
    EXPECT_TRUE(read_until(c[0], "DAVE #4 ....", SLOW_MS)) << c[0].out;
    ASSERT_TRUE(read_until(c[0], "PL4CQ", SLOW_MS));
    // P: the page shows at DAVE's menu, without a key.
    send(c[0], "p");
    ASSERT_TRUE(read_until(c[0], "Which instance to page ?", SLOW_MS));
    send(c[0], "4\r");
    EXPECT_TRUE(read_until(c[3], "From ALICE, instance 1:", SLOW_MS)) << c[3].out;
    send(c[0], " ");
    // 4: the four take the four windows in the order they come.
    for (auto& p : c) {
        send(p, "4");
        ASSERT_TRUE(read_until(p, "Ctrl-O for Help)", SLOW_MS)) << p.out;
        send(p, "\017");
        ASSERT_TRUE(read_until(p, "Who's On", SLOW_MS)) << p.out;
    }
    send(c[1], "\027");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(read_until(c[1], "\033[" + std::to_string(5 * i + 1) + ";13H \033[0;1;37m" + names[static_cast<std::size_t>(i)] + " ",
                               SLOW_MS))
            << c[1].out;
    for (auto& p : c) {
        send(p, "\033");
        ASSERT_TRUE(read_until(p, "PL4CQ", SLOW_MS)) << p.out;
    }
    // C: CB chat on one channel.
    for (auto& p : c) {
        send(p, "c");
        ASSERT_TRUE(read_until(p, "Select Channel", SLOW_MS));
        send(p, "5\r");
        ASSERT_TRUE(read_until(p, "(/H for Help)", SLOW_MS)) << p.out;
    }
    ASSERT_TRUE(read_until(c[0], "DAVE: is on the air.", SLOW_MS)) << c[0].out;
    send(c[0], "hello all\r");
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(read_until(c[i], "ALICE: hello all", SLOW_MS)) << c[i].out;
    // Q: out of CB, out of the door, back at the host's menu.
    for (auto& p : c) {
        send(p, "/q\r");
        ASSERT_TRUE(read_until(p, "PL4CQ", SLOW_MS)) << p.out;
        send(p, "q");
        ASSERT_TRUE(read_until(p, "Choice: ", SLOW_MS)) << p.out;
    }
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/CHANEL05.CB"));
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/CHATFILE.FOR"));
    for (int i = 0; i < 4; ++i) {
        hangup(c[i]);
        ASSERT_TRUE(bbs.logged("node " + std::to_string(i + 1) + ": free"));
    }
}

}  // namespace

TEST(HostNoWwivFiles, FourCallersUseEveryMenuChoiceWithTheChainFile)
{
    skip_without_telnet();
    four_callers_use_every_menu_choice({"--no-wwiv-files"});
}

TEST(HostNoWwivFiles, FourCallersUseEveryMenuChoiceWithDoor32Sys)
{
    skip_without_telnet();
    four_callers_use_every_menu_choice({"--no-wwiv-files", "--dropfile=door32"});
}

// A host that keeps no WWIV files and writes DOOR32.SYS, as Synchronet and
// ENiGMA½ are: the drop file as they write it for a door on standard I/O
// (comm type 2, comm handle -1, CR LF), and the door started with a --data
// directory of KIVRANDO's own, where the doors keep their table.
TEST(HostNoWwivFiles, Door32StartIsTheGuidesStartForRealBoards)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"}, {"--no-wwiv-files", "--dropfile=door32"});
    Proc alice;
    dial(alice, bbs);
    login(alice, "ALICE", true, false);
    enter_door(alice);
    std::string drop = read_file(bbs.dir + "/node1/temp/DOOR32.SYS");
    EXPECT_EQ(drop.rfind("2\r\n-1\r\n115200\r\nKIVRANDO sandbox\r\n1\r\nALICE\r\nALICE\r\n100\r\n546\r\n1\r\n1\r\n", 0), 0u)
        << drop;
    EXPECT_EQ(instance_in(bbs.dir + "/bare/INSTANCE.DAT", 1).loc, LOC_KIVRANDO);
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/INSTANCE.DAT"));
    hangup(alice);
    ASSERT_TRUE(bbs.logged("node 1: free"));
    EXPECT_EQ(instance_in(bbs.dir + "/bare/INSTANCE.DAT", 1).loc, LOC_WAITING);
}

// As WWIV 5: the host keeps instance.dat and user.lst in lower case but
// delivers no message file; the doors, started with --deliver, show their
// own, at the door's menu, while the host's menu shows nothing.
TEST(HostWwiv5, WithDeliverPagesAndMessagesArriveThroughTheDoor)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"}, {"--lower-case", "--deliver"}, {"--lower-case"});
    Proc alice, bob;
    dial_two(alice, bob, bbs);
    enter_door(bob);
    enter_door(alice);
    EXPECT_EQ(bbs.record(2).loc, LOC_KIVRANDO);   // the host's own table, in lower case
    send(alice, "p");
    ASSERT_TRUE(read_until(alice, "Which instance to page ?", SLOW_MS));
    send(alice, "2\r");
    ASSERT_TRUE(read_until(alice, "Instance 2 paged.", SLOW_MS)) << alice.out;
    EXPECT_TRUE(read_until(bob, "From ALICE, instance 1:", SLOW_MS)) << bob.out;
    send(alice, " ");
    // BOB at the host's menu: a /B line waits for him in its file.
    send(bob, "q");
    ASSERT_TRUE(read_until(bob, "Choice: ", SLOW_MS));
    enter_channel(alice, 1);
    send(alice, "/b2 see you in cb\r");
    enter_door(bob);
    EXPECT_TRUE(read_until(bob, "  SEE YOU IN CB", SLOW_MS)) << bob.out;
    EXPECT_EQ(bob.out.find("Message from instance"), std::string::npos) << bob.out;
    EXPECT_FALSE(file_exists(bbs.data + "INSTANCE.DAT"));
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/instance.dat"));   // no table of the door's own
}
