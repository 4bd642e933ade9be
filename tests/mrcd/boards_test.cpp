// Two boards on one machine, each with its own data and chat directories
// and its own bridge, meet through the stand-in hub at the file level: a
// line each way, a private line across, both rooms' user lists and topic,
// and the hub dropped and back with a line of meanwhile delivered once.
#include "mrcd/harness.h"

#include <gtest/gtest.h>

TEST(TwoBoards, MeetInOneRoom)
{
    Hub hub;
    hub.cmd("topic lobby Two boards, one room");
    Board a("Board_A", hub.port), b("Board_B", hub.port);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(hub.next("hello Board_A", HUB_MS));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(hub.next("hello Board_B", HUB_MS)) << b.bridge.out;
    b.join(4);   // CAROL on board B
    ASSERT_TRUE(hub.exact("line Board_B CAROL~Board_B~lobby~SERVER~~~USERLIST~"));
    a.join(2);   // ALICE on board A
    ASSERT_TRUE(hub.exact("line Board_A ALICE~Board_A~lobby~SERVER~~~USERLIST~"));

    EXPECT_EQ(a.say(2, "hi from A"), Mrcsent::sent);
    EXPECT_TRUE(b.hears("ALICE@Board_A: \003Chi from A"));
    EXPECT_EQ(b.say(4, "hello A"), Mrcsent::sent);
    EXPECT_TRUE(a.hears("CAROL@Board_B: \003Ehello A"));
    EXPECT_EQ(a.say(2, "psst", Mrckind::priv, "carol"), Mrcsent::sent);
    EXPECT_TRUE(b.hears("(private) ALICE@Board_A: \003Cpsst", HUB_MS, 4));
    for (const auto& t : a.heard())
        EXPECT_EQ(t.find("ALICE@"), std::string::npos) << "A's own line came back: " << t;

    Mrc_roomrec r;
    EXPECT_TRUE(eventually([&] {
        a.as_door(2);
        return mrc_room_info(CHANNEL, r) && std::string(r.names.data()) == "ALICE,CAROL";   // the hub lists board A first
    })) << r.names.data();
    EXPECT_STREQ(r.topic.data(), "Two boards, one room");

    hub.cmd("drop Board_A");   // board B stays, and hears A's line once A is back
    ASSERT_TRUE(eventually([&] { return a.state() == Mrcstate::connecting; }));
    EXPECT_EQ(a.say(2, "while the hub was away"), Mrcsent::held);
    EXPECT_TRUE(b.hears("ALICE@Board_A: \003Cwhile the hub was away", 30000));
    hub.quiet(500);
    int n = 0;
    for (const auto& t : b.heard())
        n += t == "ALICE@Board_A: \003Cwhile the hub was away";
    EXPECT_EQ(n, 1);
}
