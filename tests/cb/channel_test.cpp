// The channel file on real files in a scratch chat directory: the exact
// bytes of the records w_msg writes, and the poll's reading rules (routing,
// incomplete, damaged and shrunken files, a file that is gone).
#include "cb/cb.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

namespace {

// A chat directory and the globals of instance n, with the poll's output
// collected.
struct Chan {
    TempDir t;
    std::string cf;
    std::string out;
    explicit Chan(int n = 1)
    {
        std::snprintf(chatdir.data(), chatdir.size(), "%s/", t.path.c_str());
        char p[PATH_SIZE];
        channel_path(7, p, sizeof p);
        cf = p;
        as(n);
        ansi = 1;
        for (int i = 1; i <= COLOURED_NODES; ++i)
            nclr[i] = {'\003', static_cast<char>('A' + i), 0};   // instance i: letter B, C, ...
        out_capture(&out);
    }
    ~Chan() { out_capture(nullptr); ansi = 0; }
    void as(int n, int u = 0)
    {
        node = n;
        usernum = u ? u : 10 + n;
    }
    // One poll as instance n; returns what it printed.
    std::string poll(int n, long& joinedat, long& current, bool* changed = nullptr)
    {
        as(n);
        out.clear();
        bool c = channel_poll(cf.c_str(), joinedat, current);
        if (changed)
            *changed = c;
        return out;
    }
};

std::string rec(int fr_node, int fr_user, int to_node, int to_user, std::string_view text)
{
    std::string b;
    for (int v : {fr_node, fr_user, to_node, to_user, static_cast<int>(text.size()) + 1}) {
        b += static_cast<char>(v & 0xff);
        b += static_cast<char>((v >> 8) & 0xff);
    }
    b.append(text);
    b += '\0';
    return b;
}

// What a reader prints for a record of instance n (colour letter 'A' + n).
std::string shown(int n, std::string_view text)
{
    return "\033[0;1;" + std::to_string(30 + n) + "m" + std::string(text) + "\033[0;0;37m\r\r\n";   // nl is "\r\n": CR CR LF on the wire
}

}  // namespace

TEST(CbChatrec, EncodesEveryFieldLittleEndian)
{
    CB_Chatrec r;
    r.fr_node = 2;
    r.fr_user = 300;
    r.to_node = -1;
    r.to_user = 0x1234;
    r.msg_len = 400;
    std::array<std::uint8_t, CB_CHATREC_SIZE> b{};
    encode(r, b);
    const std::array<std::uint8_t, CB_CHATREC_SIZE> want = {2, 0, 0x2c, 1, 0xff, 0xff, 0x34, 0x12, 0x90, 1};
    EXPECT_EQ(b, want);
    CB_Chatrec d;
    decode(b, d);
    EXPECT_EQ(d.fr_node, 2);
    EXPECT_EQ(d.fr_user, 300);
    EXPECT_EQ(d.to_node, -1);
    EXPECT_EQ(d.to_user, 0x1234);
    EXPECT_EQ(d.msg_len, 400);
}

TEST(ChannelPath, TwoDigitsBehindTheChatDirectory)
{
    std::snprintf(chatdir.data(), chatdir.size(), "/srv/chat/");
    char p[PATH_SIZE];
    channel_path(7, p, sizeof p);
    EXPECT_STREQ(p, "/srv/chat/CHANEL07.CB");
    channel_path(40, p, sizeof p);
    EXPECT_STREQ(p, "/srv/chat/CHANEL40.CB");
}

TEST(WMsg, WritesTheExactBytesOfEachKindOfRecord)
{
    Chan c;
    c.as(2, 5);
    struct Case { int to_node, to_user; std::string_view text; };
    const Case cases[] = {
        {0, 0, "ALICE: is on the air."},            // the first creates the file, at offset 0
        {0, 0, "ALICE: hello there"},
        {3, 0, " HELLO"},                            // a private line
        {4, 9, "ALICE hugs you!"},                   // an action's record for its target
        {0, 0, ""},                                  // the NUL alone
        {0, 0, "ALICE - has signed off."},
    };
    std::string want;
    for (const auto& k : cases) {
        w_msg(7, static_cast<std::int16_t>(k.to_node), static_cast<std::int16_t>(k.to_user), std::string(k.text).c_str());
        want += rec(2, 5, k.to_node, k.to_user, k.text);
        ASSERT_EQ(read_file(c.cf), want) << k.text;
    }
    EXPECT_EQ(c.out, "");
}

TEST(WMsg, TextIsCutTo399Characters)
{
    Chan c;
    c.as(1, 1);
    for (std::size_t len : {399u, 400u, 600u}) {
        std::remove(c.cf.c_str());
        std::string text(len, 'x');
        w_msg(7, 0, 0, text.c_str());
        std::string f = read_file(c.cf);
        ASSERT_EQ(f.size(), 410u) << len;
        EXPECT_EQ(static_cast<unsigned char>(f[8]) | static_cast<unsigned char>(f[9]) << 8, 400) << len;
        EXPECT_EQ(f.substr(10), std::string(399, 'x') + '\0');
    }
}

TEST(ChannelPoll, ShowsEachRecordToTheInstancesItIsFor)
{
    Chan c;
    // Written by instance 2: for all, for 3, for the writer itself, for 9
    // (nobody on the channel), and one by 3 for all.
    write_file(c.cf, rec(2, 12, 0, 0, "for all") + rec(2, 12, 3, 0, "for three") + rec(2, 12, 2, 0, "for two") +
                         rec(2, 12, 9, 0, "for nine") + rec(3, 13, 0, 0, "from three"));
    struct Case { int reader; std::string want; };
    const Case cases[] = {
        {1, shown(2, "for all") + shown(3, "from three")},
        {2, shown(3, "from three")},
        {3, shown(2, "for all") + shown(2, "for three")},
    };
    long size = static_cast<long>(read_file(c.cf).size());
    for (const auto& k : cases) {
        long joinedat = 0, current = 0;
        bool changed = false;
        EXPECT_EQ(c.poll(k.reader, joinedat, current, &changed), k.want) << k.reader;
        EXPECT_TRUE(changed);
        EXPECT_EQ(joinedat, size);
        EXPECT_EQ(current, size);
    }
}

// Instance n above 8 takes the colour of (n - 1) mod 8 + 1; 0 and below
// have no colour of their own and show in "\003h".
TEST(ChannelPoll, WritersOutsideOneToEightTakeTheColourRule)
{
    Chan c;
    const std::string white = "\033[0;0;37m";
    write_file(c.cf, rec(9, 19, 0, 0, "nine") + rec(10, 20, 0, 0, "ten") + rec(0, 0, 0, 0, "zero") +
                         rec(-3, 0, 0, 0, "minus three"));
    long joinedat = 0, current = 0;
    EXPECT_EQ(c.poll(4, joinedat, current),
              shown(1, "nine") + shown(2, "ten") + white + "zero" + white + "\r\r\n" + white + "minus three" + white + "\r\r\n");
}

TEST(ChannelPoll, UnchangedFileAndMissingFilePrintNothing)
{
    Chan c;
    long joinedat = 0, current = 0;
    bool changed = true;
    EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");   // no file at all
    EXPECT_FALSE(changed);
    EXPECT_EQ(joinedat, 0);
    write_file(c.cf, rec(2, 12, 0, 0, "old"));
    joinedat = current = static_cast<long>(read_file(c.cf).size());
    EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");
    EXPECT_FALSE(changed);
    std::remove(c.cf.c_str());   // deleted under a reader still on the channel
    EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");
    EXPECT_FALSE(changed);
}

// The last record's text is not all there yet: it is left, with joinedat at
// its start, and shown whole, once, when the rest has arrived.
TEST(ChannelPoll, LeavesIncompleteRecordForNextPoll)
{
    Chan c;
    std::string first = rec(2, 12, 0, 0, "first");
    std::string second = rec(3, 13, 0, 0, "second line");
    for (std::size_t cut : {std::size_t{4}, std::size_t{10}, second.size() - 1}) {
        SCOPED_TRACE(cut);
        write_file(c.cf, first + second.substr(0, cut));
        long joinedat = 0, current = 0;
        bool changed = false;
        EXPECT_EQ(c.poll(1, joinedat, current, &changed), shown(2, "first"));
        EXPECT_TRUE(changed);
        EXPECT_EQ(joinedat, static_cast<long>(first.size()));
        EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");   // nothing new: no change, no prompt
        EXPECT_FALSE(changed);
        write_file(c.cf, first + second);
        EXPECT_EQ(c.poll(1, joinedat, current, &changed), shown(3, "second line"));
        EXPECT_TRUE(changed);
        EXPECT_EQ(joinedat, static_cast<long>((first + second).size()));
        EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");
        EXPECT_FALSE(changed);
    }
}

// A msg_len outside 1 to 400 ends the poll: nothing of it or behind it is
// read, and reading goes on with what is appended after it.
TEST(ChannelPoll, DamagedLengthEndsThePollWithoutReadingIt)
{
    Chan c;
    for (int bad : {0, -1, 401, 32767}) {
        SCOPED_TRACE(bad);
        std::string damaged = rec(2, 12, 0, 0, "damaged");
        damaged[8] = static_cast<char>(bad & 0xff);
        damaged[9] = static_cast<char>((bad >> 8) & 0xff);
        std::string before = rec(2, 12, 0, 0, "before");
        write_file(c.cf, before + damaged + rec(2, 12, 0, 0, "behind"));
        long joinedat = 0, current = 0;
        EXPECT_EQ(c.poll(1, joinedat, current), shown(2, "before"));
        long size = static_cast<long>(read_file(c.cf).size());
        EXPECT_EQ(joinedat, size);
        std::string f = read_file(c.cf) + rec(3, 13, 0, 0, "after");
        write_file(c.cf, f);
        EXPECT_EQ(c.poll(1, joinedat, current), shown(3, "after"));
    }
}

TEST(ChannelPoll, TextWithoutItsNulEndsInTheBuffer)
{
    Chan c;
    std::string r = rec(2, 12, 0, 0, std::string(399, 'y'));
    r.back() = 'z';   // the terminator overwritten
    write_file(c.cf, r);
    long joinedat = 0, current = 0;
    EXPECT_EQ(c.poll(1, joinedat, current), shown(2, std::string(399, 'y')));
}

TEST(ChannelPoll, ShrunkenFileYieldsNoRecordsAndMovesJoinedatBack)
{
    Chan c;
    write_file(c.cf, rec(2, 12, 0, 0, "new file"));
    long joinedat = 500, current = 500;
    bool changed = false;
    EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(joinedat, static_cast<long>(read_file(c.cf).size()));
    EXPECT_EQ(c.poll(1, joinedat, current, &changed), "");
    EXPECT_FALSE(changed);
}

TEST(ChannelPoll, BeforeRunsOnceOnAChangeEvenWithNothingToShow)
{
    Chan c;
    static int calls;
    calls = 0;
    write_file(c.cf, rec(2, 12, 3, 0, "not for one") + rec(2, 12, 3, 0, "nor this"));
    long joinedat = 0, current = 0;
    c.as(1);
    EXPECT_TRUE(channel_poll(c.cf.c_str(), joinedat, current, [] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(channel_poll(c.cf.c_str(), joinedat, current, [] { ++calls; }));
    EXPECT_EQ(calls, 1);
    write_file(c.cf, read_file(c.cf) + rec(2, 12, 0, 0, "for all"));
    EXPECT_TRUE(channel_poll(c.cf.c_str(), joinedat, current, [] { plnr("<nl>"); }));
    EXPECT_EQ(c.out, "<nl>" + shown(2, "for all"));
}
