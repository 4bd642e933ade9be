// The chat file: the record layout, which records are shown, and the
// offsets that must stay on record boundaries whatever the file holds
// (records of other instances, a record cut short, a file gone or begun
// afresh). Window cursors tell what the display step has shown.
#include "fourway/fourway.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>
#include <string>

namespace {

Fwseats seats;   // under a WWIV host: instance k in window k

std::string rec(int node, std::string_view text)
{
    FW_Chatrec r;
    r.node = static_cast<std::int16_t>(node);
    for (std::size_t i = 0; i < text.size() && i < r.line.size(); ++i)
        r.line[i] = text[i];
    std::array<std::uint8_t, FW_CHATREC_SIZE> b{};
    encode(r, b);
    return std::string(b.begin(), b.end());
}

struct Chatfile : testing::Test {
    TempDir dir;
    std::string cf = dir.path + "/CHATFILE.FOR";
    std::string sink;
    void SetUp() override
    {
        ansi = 1;
        ansi_xy = 1;
        for (int n = 1; n <= 8; ++n)
            nclr[n] = {'\003', static_cast<char>('a' + n), 0};
        scr_reset();
        out_capture(&sink);
    }
    void TearDown() override
    {
        out_capture(nullptr);
        ansi = 0;
        ansi_xy = 0;
    }
    // Columns moved in each window since the reset: what was shown where.
    static std::array<int, 5> shown()
    {
        std::array<int, 5> c{};
        for (int n = 1; n <= FW_WINDOWS; ++n)
            c[n] = scr[n][1] - 2;
        return c;
    }
};

TEST(FwChatrec, Layout)
{
    EXPECT_EQ(rec(2, "a"), std::string("\002\000a\000\000\000\000", 7));
    EXPECT_EQ(rec(-2, "\010 \010"), std::string("\376\377\010 \010\000\000", 7));
    std::array<std::uint8_t, FW_CHATREC_SIZE> b{0x04, 0x00, 'x', 0, 'j', 'u', 'k'};
    FW_Chatrec r;
    decode(b, r);
    EXPECT_EQ(r.node, 4);
    EXPECT_STREQ(r.line.data(), "x");
}

TEST(FwChatrec, WhatIsShown)
{
    struct Case { int node; std::string_view line; const char* shown; };
    const Case cases[] = {
        {1, std::string_view("a\0", 2), "a"},
        {4, std::string_view("\177\0", 2), "?"},            // DEL: as in every other caller's text
        {2, std::string_view("\r\0", 2), "\r"},
        {3, std::string_view("\016\0", 2), nullptr},        // Ctrl-N (SO) has no meaning of its own
        {2, std::string_view("\010 \010\0", 5), "\010 \010"},
        {2, std::string_view("\010xy\0", 4), "\010 \010"},  // an erase, by its first byte
        {0, std::string_view("a\0", 2), nullptr},            // no instance numbered 0 or below
        {5, std::string_view("a\0", 2), "a"},                // its window is fw_window's question
        {-1, std::string_view("a\0", 2), nullptr},
        {1, std::string_view("\0", 1), nullptr},             // no text
        {1, std::string_view("ab\0", 3), nullptr},           // no keystroke writes two
        {1, std::string_view("\005\0", 2), nullptr},         // control codes of the writer
        {1, std::string_view("\006\0", 2), nullptr},
        {1, std::string_view("\033\0", 2), nullptr},
        {1, std::string_view("\310\0", 2), nullptr},
        {1, std::string_view("abcde", 5), nullptr},          // no terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        SCOPED_TRACE(std::string(c.line));
        FW_Chatrec r;
        r.node = static_cast<std::int16_t>(c.node);
        std::copy(c.line.begin(), c.line.end(), r.line.begin());
        const char* t = fw_text(r);
        if (c.shown == nullptr)
            EXPECT_EQ(t, nullptr);
        else
            EXPECT_STREQ(t, c.shown);
    }
}

TEST_F(Chatfile, EnterCreatesTheFileEmpty)
{
    Fwpos p;
    fw_enter(cf.c_str(), p);
    EXPECT_TRUE(file_exists(cf));
    EXPECT_EQ(read_file(cf), "");
    EXPECT_EQ(p.joinedat, 0);
    EXPECT_EQ(p.current, 0);
}

TEST_F(Chatfile, EarlierTextIsNotShownAndOwnRecordShowsAfterAPoll)
{
    write_file(cf, rec(2, "a") + rec(3, "b"));
    Fwpos p;
    fw_enter(cf.c_str(), p);
    EXPECT_EQ(p.joinedat, 14);
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(sink, "");

    write_file(cf, read_file(cf) + rec(2, "c"));   // another instance types
    FW_Chatrec mine;
    mine.node = 1;
    mine.line = {'x', 0, 0, 0, 0};
    fw_append(cf.c_str(), p, mine);
    EXPECT_EQ(p.current, 21);   // where the own record went
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 0, 1, 0, 0}));
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 1, 1, 0, 0}));
    EXPECT_EQ(p.joinedat, 28);
}

TEST_F(Chatfile, RecordsOfOtherInstancesAreSkippedInOrder)
{
    Fwpos p;
    fw_enter(cf.c_str(), p);
    write_file(cf, rec(5, "a") + rec(1, "b") + rec(0, "c") + rec(4, "d") + rec(-3, "e") + rec(4, "f") +
                       rec(9, "\r") + rec(1, std::string_view("\005\0", 2)));
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 1, 0, 0, 2}));
    EXPECT_EQ(p.joinedat, 56);
}

TEST_F(Chatfile, IncompleteRecordWaitsForTheRest)
{
    Fwpos p;
    fw_enter(cf.c_str(), p);
    std::string two = rec(1, "a") + rec(2, "b");
    write_file(cf, rec(3, "c") + two.substr(0, 3));
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(p.joinedat, 7);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 0, 0, 1, 0}));
    write_file(cf, rec(3, "c") + two);
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(p.joinedat, 21);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 1, 1, 1, 0}));
}

// A record cut short by a full disk: the next writer pads it, and its own
// record and every later one lie on boundaries again.
TEST_F(Chatfile, AppendAfterACutRecordRestoresTheBoundary)
{
    write_file(cf, rec(2, "a") + rec(3, "b").substr(0, 3));   // node and text byte of a "b"
    Fwpos p;
    fw_enter(cf.c_str(), p);
    EXPECT_EQ(p.joinedat, 14);   // the cut record came before us
    FW_Chatrec mine;
    mine.node = 1;
    mine.line = {'x', 0, 0, 0, 0};
    fw_append(cf.c_str(), p, mine);
    std::string all = read_file(cf);
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.substr(7, 7), rec(3, "b"));
    EXPECT_EQ(all.substr(14), rec(1, "x"));
    EXPECT_EQ(p.current, 14);
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 1, 0, 0, 0}));

    Fwpos early;   // one who was there before the cut sees the padded record
    early.joinedat = early.current = 7;
    scr_reset();
    fw_poll(cf.c_str(), early);
    fw_show(cf.c_str(), early, seats);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 1, 0, 1, 0}));
}

TEST_F(Chatfile, MissingFileChangesNothingAndIsNotCreated)
{
    write_file(cf, rec(2, "a"));
    Fwpos p;
    fw_enter(cf.c_str(), p);
    write_file(cf, rec(2, "a") + rec(2, "b"));
    fw_poll(cf.c_str(), p);
    std::remove(cf.c_str());
    fw_show(cf.c_str(), p, seats);   // the open fails: the record waits
    EXPECT_EQ(p.joinedat, 7);
    fw_poll(cf.c_str(), p);
    EXPECT_EQ(p.current, 14);
    FW_Chatrec mine;
    mine.node = 1;
    mine.line = {'x', 0, 0, 0, 0};
    fw_append(cf.c_str(), p, mine);
    EXPECT_FALSE(file_exists(cf));
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 0, 0, 0, 0}));
}

TEST_F(Chatfile, FileBegunAfreshIsShownFromItsStart)
{
    write_file(cf, rec(2, "a") + rec(2, "b") + rec(2, "c"));
    Fwpos p;
    fw_enter(cf.c_str(), p);
    std::remove(cf.c_str());
    write_file(cf, rec(3, "d"));   // the last other left, a newcomer began again
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    EXPECT_EQ(p.joinedat, 7);
    EXPECT_EQ(shown(), (std::array<int, 5>{0, 0, 0, 1, 0}));
}

}  // namespace

// A backlog far beyond what the windows could show: the display step takes
// only the latest FW_BEHIND_MAX records, of which one writer shows no more
// than its burst, and another writer's record after them still shows.
TEST_F(Chatfile, AFloodIsPassedOverToItsLatestRecordsAndOneWriterShowsItsBurst)
{
    write_file(cf, "");
    Fwpos p;
    fw_enter(cf.c_str(), p);
    std::string flood;
    for (long i = 0; i < 3 * FW_BEHIND_MAX; ++i)
        flood += rec(2, "k");
    write_file(cf, flood + rec(3, "z"));
    Fwseats fresh;
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, fresh);
    EXPECT_EQ(p.joinedat, p.current);
    long ks = 0;
    for (char c : sink)
        ks += c == 'k';
    EXPECT_GE(ks, FW_KEYS_PER_S * FW_SHOWN_BURST_S);
    EXPECT_LE(ks, FW_KEYS_PER_S * FW_SHOWN_BURST_S + 2);   // what a moment refills
    EXPECT_NE(sink.find('z'), std::string::npos);
}
