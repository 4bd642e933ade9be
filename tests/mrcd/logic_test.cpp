// The bridge's decisions without a hub: the back-off, the queue's bounds,
// and every kind of line from the hub turned into the channel's records
// (or into nothing), as a table, bad lines among them.
#include "mrcd/mrcd.h"
#include "support/pty.h"
#include "mrcd/harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A bridge that is up, with ALICE of instance 2 and CAROL of instance 3 in
// the room lobby of channel 40, and the channel's file in a scratch chat
// directory.
struct Logic : ::testing::Test {
    TempDir t;
    std::unique_ptr<Bridge> b = std::make_unique<Bridge>();
    std::string cf;
    void SetUp() override
    {
        std::snprintf(chatdir.data(), chatdir.size(), "%s/", t.path.c_str());
        std::snprintf(datadir.data(), datadir.size(), "%s/", t.path.c_str());
        lower_names = 0;
        settings_reset();
        settings_line(13, "mrc_channel = 40 lobby", false);
        std::snprintf(b->bbs.data(), b->bbs.size(), "Board_A");
        b->link = Link::up;
        b->rooms[40].rec.chnl = 40;
        std::snprintf(b->rooms[40].rec.room.data(), MRC_NAME_SIZE, "lobby");
        local(2, "ALICE");
        local(3, "CAROL");
        node = 0;
        w_msg(40, 0, 0, "ALICE: is on the air.");
        cf = t.path + "/CHANEL40.CB";
    }
    void TearDown() override { settings_reset(); }
    void local(int i, const char* nick)
    {
        Local& l = b->locals[static_cast<std::size_t>(i)];
        l.on = l.joined = true;
        l.chnl = 40;
        std::snprintf(l.nick.data(), l.nick.size(), "%s", nick);
    }
    // The bridge's records that one hub line gave, as "to_node:text".
    std::vector<std::string> after(std::string_view line)
    {
        std::size_t before = channel_records(cf).size();
        bridge_line(*b, line, 1000);
        std::vector<std::string> got;
        auto all = channel_records(cf);
        for (std::size_t i = before; i < all.size(); ++i)
            got.push_back(std::to_string(all[i].to_node) + ":" + all[i].text);
        return got;
    }
};

}  // namespace

TEST(Backoff, GrowsFromOneSecondToFiveMinutesWithJitter)
{
    struct Case {
        int failures;
        long lo, hi;
    };
    const Case cases[] = {{1, 1000, 1200}, {2, 1600, 2400}, {3, 3200, 4800}, {9, 204800, 300000},
                          {10, 240000, 300000}, {50, 240000, 300000}};
    for (const auto& c : cases)
        for (unsigned rnd : {0u, 1u, 12345u, 0xffffffffu}) {
            SCOPED_TRACE(std::to_string(c.failures) + " failures, rnd " + std::to_string(rnd));
            long d = mrc_backoff_ms(c.failures, rnd);
            EXPECT_GE(d, c.lo);
            EXPECT_LE(d, c.hi);
        }
    EXPECT_NE(mrc_backoff_ms(5, 1), mrc_backoff_ms(5, 999));   // jitter
}

TEST_F(Logic, QueueBoundsAndOneAnswerPerPingFlood)
{
    Mrcpacket p;
    std::snprintf(p.from_user.data(), p.from_user.size(), "ALICE");
    std::snprintf(p.body.data(), p.body.size(), "line");
    for (int i = 0; i < MRC_QUEUE_LINES; ++i)
        ASSERT_TRUE(bridge_enqueue(*b, p, true, false));
    EXPECT_FALSE(bridge_enqueue(*b, p, true, false));   // a caller's line beyond the bound
    EXPECT_EQ(b->queued_lines, MRC_QUEUE_LINES);
    // Commands are not bound by the callers' lines, and one waiting is not queued twice.
    std::snprintf(p.body.data(), p.body.size(), "IAMHERE");
    EXPECT_TRUE(bridge_enqueue(*b, p, false, false));
    EXPECT_TRUE(bridge_enqueue(*b, p, false, false));
    EXPECT_EQ(b->queue.size(), static_cast<std::size_t>(MRC_QUEUE_LINES) + 1);
    for (int i = 0; i < 10000; ++i)
        bridge_line(*b, "SERVER~~~~~~PING~", 1000);
    EXPECT_EQ(b->queue.size(), static_cast<std::size_t>(MRC_QUEUE_LINES) + 2);
    EXPECT_EQ(std::string(b->queue.front().line.data(), b->queue.front().n), "CLIENT~Board_A~~SERVER~~~IMALIVE:Board_A~\n");
    // A packet that would not fit a line is never queued.
    std::string big(MRC_LINE_MAX, 'x');
    std::snprintf(p.body.data(), p.body.size(), "%s", big.c_str());
    EXPECT_FALSE(bridge_enqueue(*b, p, false, false));
}

TEST_F(Logic, HubLinesIntoTheChannel)
{
    struct Case {
        std::string_view line;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"BOB~Board_B~lobby~~~lobby~|03<|11BOB|03> |07hi all~", {"0:BOB@Board_B: \003hhi all"}},
        {"BOB~Board_B~lobby~NOTME~~lobby~|07- |11BOB |07has left chat.~",
         {"0:BOB@Board_B: \003h- \003GBOB \003hhas left chat."}},
        {"BOB~Board_B~LOBBY~~~LOBBY~any case~", {"0:BOB@Board_B: any case"}},
        {"BOB~Board_B~~~~~broadcast~", {"0:BOB@Board_B: broadcast"}},
        {"BOB~Board_B~lobby~alice~~~|03<|11BOB|03> psst~", {"2:(private) BOB@Board_B: psst"}},
        {"BOB~Board_B~lobby~Carol~~lobby~psst~", {"3:(private) BOB@Board_B: psst"}},   // to_user before to_room
        {"BOB~Board_B~lobby~DAVE~~~psst~", {}},                  // nobody of ours
        {"ALICE~Board_A~lobby~~~lobby~our own echo~", {}},
        {"ALICE~board_a~lobby~~~lobby~our own echo~", {}},
        {"BOB~Board_B~other~~~other~another room~", {}},
        {"~Board_B~lobby~~~lobby~nobody~", {}},
        {"SERVER~~~~~lobby~|12Hub going down~", {"0:*** \003BHub going down"}},
        {"SERVER~~~ALICE~~~You are muted~", {"2:*** You are muted"}},
        {"SERVER~~~~~~BANNER:Welcome to the hub~", {}},
        {"SERVER~~~~~~STATS:90 20 150 3~", {}},
        // Bad lines: refused whole, or cut, and shown to nobody raw.
        {"BOB~Board_B~lobby~~~lobby~", {}},
        {"BOB~Board_B~lobby~~~lobby~a~b~", {}},
        {"garbage without fields", {}},
        {"BOB~Board_B~lobby~~~lobby~caf\xc3\xa9 \x9b[2J\xff!~", {"0:BOB@Board_B: caf [2J!"}},
        {"BOB~Board_B~lobby~~~lobby~\x1b[2J\x1b]52;c;QUFB\x07ok\x05\x06\x03Z~", {"0:BOB@Board_B: okZ"}},
        {"BOB\x1b[31m~Board|12_B~lobby~~~lobby~x|04~", {"0:BOB[31m@Board_B: x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(after(c.line), c.records);
    }
}

TEST_F(Logic, TopicAndUserListsKeptBounded)
{
    bridge_line(*b, "SERVER~~~~~lobby~ROOMTOPIC:lobby:|14Welcome \x1b[5mhome\x1b[0m~", 1000);
    EXPECT_STREQ(b->rooms[40].rec.topic.data(), "Welcome home");
    EXPECT_TRUE(after("SERVER~~~~~lobby~ROOMTOPIC:lobby:Welcome home~").empty());   // the same: no word
    EXPECT_EQ(after("SERVER~~~~~lobby~ROOMTOPIC:LOBBY:New topic~"),
              std::vector<std::string>{"0:*** The topic of lobby is now: New topic"});
    bridge_line(*b, "SERVER~~~~~~ROOMTOPIC:nowhere:x~", 1000);   // a room that is no channel's
    EXPECT_STREQ(b->rooms[40].rec.topic.data(), "New topic");

    bridge_line(*b, "SERVER~~~ALICE~~~USERLIST:ALICE,Bob Two,|11Eve,,~", 1000);   // the room of its addressee
    EXPECT_EQ(b->rooms[40].rec.users, 3u);
    EXPECT_STREQ(b->rooms[40].rec.names.data(), "ALICE,Bob_Two,Eve");
    // As many names as one line holds: every one counted, the record keeps whole names.
    std::string list = "SERVER~~~~~lobby~USERLIST:";
    int n = 0;
    while (list.size() < MRC_LINE_MAX - 40)
        list += "u" + std::to_string(n++) + ",";
    list += "~";
    bridge_line(*b, list, 1000);
    EXPECT_EQ(b->rooms[40].rec.users, static_cast<std::uint32_t>(n));
    std::string names = b->rooms[40].rec.names.data();
    EXPECT_EQ(names.substr(names.size() - std::to_string(n - 1).size() - 1), "u" + std::to_string(n - 1));
    Mrc_roomrec r;
    ASSERT_TRUE(mrc_get_room(40, r));   // written for the doors
    EXPECT_EQ(r.users, static_cast<std::uint32_t>(n));
}

TEST_F(Logic, OldVersionAndHelloAgain)
{
    b->queue.clear();
    bridge_line(*b, "SERVER~~~~~~HELLO:again~", 1000);   // the hub started over: everybody joins again
    ASSERT_EQ(b->queue.size(), 4u);
    EXPECT_EQ(std::string(b->queue[0].line.data(), b->queue[0].n), "ALICE~Board_A~lobby~SERVER~~~NEWROOM::lobby~\n");
    EXPECT_EQ(std::string(b->queue[1].line.data(), b->queue[1].n), "ALICE~Board_A~lobby~SERVER~~~USERLIST~\n");
    EXPECT_EQ(std::string(b->queue[2].line.data(), b->queue[2].n), "CAROL~Board_A~lobby~SERVER~~~NEWROOM::lobby~\n");
    bridge_line(*b, "OLDVERSION", 1000);
    EXPECT_EQ(b->exit_code, 3);
    EXPECT_EQ(b->state, Mrcstate::stopped);
}

TEST_F(Logic, AFloodOfRoomLinesIsPaced)
{
    std::size_t before = channel_records(cf).size();
    for (int i = 0; i < 4 * MRC_HUB_LINES_PER_S; ++i)
        bridge_line(*b, "BOB~Board_B~lobby~~~lobby~spam~", 5000);   // all within one second
    EXPECT_EQ(channel_records(cf).size() - before, static_cast<std::size_t>(MRC_HUB_LINES_PER_S));
    bridge_line(*b, "BOB~Board_B~lobby~~~lobby~next second~", 6000);
    EXPECT_EQ(channel_records(cf).back().text, "BOB@Board_B: next second");
}
