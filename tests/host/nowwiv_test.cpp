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
    EXPECT_TRUE(read_until(bob, " is paging you to chat.  Use /C to enter KIVRANDO.", SLOW_MS)) << bob.out;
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
