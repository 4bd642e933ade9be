// Two callers of the development host meet in the door's CB chat, each
// through the real telnet client: what one types the other sees, and a
// caller who hangs up mid-chat leaves as the door's own quit would.
#include "host/served.h"

TEST(HostDoor, TwoCallersMeetOnCbChannelOneAndHangUpMidChat)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"});
    Proc alice, bob;
    dial_two(alice, bob, bbs);
    send(alice, "k");
    ASSERT_TRUE(read_until(alice, "PL4CQ", SLOW_MS));
    send(alice, "c");
    ASSERT_TRUE(read_until(alice, "Select Channel", SLOW_MS));
    send(alice, "1\r");
    ASSERT_TRUE(read_until(alice, "Entering CB Chat... on Channel 1", SLOW_MS)) << alice.out;
    // A message through the BBS reaches Bob at the host's menu.
    send(alice, "/B2 come to channel one\r");
    ASSERT_TRUE(read_until(bob, "Message from instance 1 (ALICE):  COME TO CHANNEL ONE\r\n", SLOW_MS)) << bob.out;
    send(bob, "k");
    ASSERT_TRUE(read_until(bob, "PL4CQ", SLOW_MS));
    send(bob, "c");
    ASSERT_TRUE(read_until(bob, "Select Channel", SLOW_MS));
    send(bob, "1\r");
    ASSERT_TRUE(read_until(bob, "Entering CB Chat... on Channel 1", SLOW_MS)) << bob.out;
    // Bob's door writes its status before its arrival record, so once Alice
    // sees him arrive the record shows the channel.
    ASSERT_TRUE(read_until(alice, "BOB: is on the air.", SLOW_MS)) << alice.out;
    EXPECT_EQ(bbs.record(2).subloc, 1);
    send(alice, "hello bob\r");
    EXPECT_TRUE(read_until(bob, "ALICE: hello bob", SLOW_MS)) << bob.out;
    send(bob, "hi alice\r");
    EXPECT_TRUE(read_until(alice, "BOB: hi alice", SLOW_MS)) << alice.out;
    // The who's-on box: UTF-8 line drawing for Alice, code page 437 for Bob.
    send(alice, "/w\r");
    EXPECT_TRUE(read_until(alice, "\xE2\x94\x8C\xE2\x94\x80", SLOW_MS)) << alice.out;   // the box's top left
    send(bob, "/w\r");
    EXPECT_TRUE(read_until(bob, "\xDA\xC4", SLOW_MS)) << bob.out;
    EXPECT_EQ(bob.out.find("\xE2\x94"), std::string::npos);
    ASSERT_TRUE(file_exists(bbs.dir + "/chat/CHANEL01.CB"));
    hangup(bob);
    EXPECT_TRUE(read_until(alice, "BOB - has signed off.", SLOW_MS)) << alice.out;
    ASSERT_TRUE(bbs.logged("node 2: free"));
    EXPECT_TRUE(file_exists(bbs.dir + "/chat/CHANEL01.CB"));   // Alice is still on the channel
    hangup(alice);
    ASSERT_TRUE(bbs.logged("node 1: free"));
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/CHANEL01.CB"));  // the last one out removed it
    for (int n : {1, 2}) {
        EXPECT_EQ(bbs.record(n).loc, LOC_WAITING);
        EXPECT_EQ(bbs.record(n).user, 0);
    }
}
