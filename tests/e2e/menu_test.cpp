// The built door in a pseudo-terminal, as a caller meets it: the first
// menu screen byte for byte for a caller with and without ANSI, and the
// keys of the menu.
#include "node/node.h"
#include "support/bbs.h"
#include "support/screen.h"
#include "term/term.h"

#include <gtest/gtest.h>

namespace {

const std::string rule(76, '\315');
const std::string ansi_banner =
    "\033[2J\033[H\033[0;0;34m\311" + rule + "\273\r\r\n"
    "\272           \033[0;1;33mWWIV 4.23+ External Multi-Instance Chat Module V2.44d\033[0;0;34m            \272\r\r\n"
    "\310" + rule + "\274\r\r\n";
const std::string ansi_menu =
    "\033[0;0;34m(\033[0;1;33mP\033[0;0;34m)\033[0;1;33m Page a user\r\r\n"
    "\033[0;0;34m(\033[0;1;33mL\033[0;0;34m)\033[0;1;33m List Users\r\r\n"
    "\033[0;0;34m(\033[0;1;33m4\033[0;0;34m)\033[0;1;33m Four-Way Ansi Chat\r\r\n"
    "\033[0;0;34m(\033[0;1;33mC\033[0;0;34m)\033[0;1;33m CB Chat\r\r\n"
    "\033[0;0;34m(\033[0;1;33mQ\033[0;0;34m)\033[0;1;33m Quit\r\r\n"
    "\r\r\n \033[0;1;37mChat: \033[0;0;34m(\033[0;1;33mPL4CQ\033[0;0;34m) ?\033[0;0;37m ";
const std::string plain_banner =
    "\r\r\n" + std::string(78, ' ') + "\r\r\n"
    "            WWIV 4.23+ External Multi-Instance Chat Module V2.44d             \r\r\n" +
    std::string(78, ' ') + "\r\r\n";
const std::string plain_menu =
    "(P) Page a user\r\r\n(L) List Users\r\r\n(C) CB Chat\r\r\n(Q) Quit\r\r\n\r\r\n Chat: (PL4CQ) ? ";

// The door for instance n of bbs, started in a terminal, its first menu read.
bool start(Proc& p, const Bbs& bbs, int n, int ansi)
{
    Launch l = bbs.door(n, 2, ansi);
    l.raw = true;
    return spawn(p, l) && read_until(p, ansi ? ansi_menu : plain_menu, 10000);
}

// The who's-on listing of bbs as the door's own writer gives it.
std::string listing(const Bbs& bbs, int a)
{
    std::string bytes;
    ansi = a;
    put_text(datadir, bbs.data);
    out_capture(&bytes);
    print_inst_status(0);
    out_capture(nullptr);
    ansi = 0;
    datadir = {};
    return bytes;
}

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(Menu, FirstScreenForAnsiAndPlainCallers)
{
    Bbs bbs(2);
    for (int a : {1, 0}) {
        SCOPED_TRACE(a);
        Proc p;
        ASSERT_TRUE(start(p, bbs, 1, a));
        EXPECT_EQ(p.out, (a ? ansi_banner : plain_banner) + listing(bbs, a) + (a ? ansi_menu : plain_menu));
        send(p, "q");
        EXPECT_EQ(wait_exit(p, 10000), 0);
        EXPECT_TRUE(ends_with(p.out, "Q\r\r\n\r\r\n"));
    }
}

TEST(Menu, BannerOnScreen)
{
    Bbs bbs(1);
    Proc p;
    ASSERT_TRUE(start(p, bbs, 1, 1));
    Screen s;
    s.feed(p.out);
    EXPECT_EQ(s.cell(1, 1).ch, 0311u);
    EXPECT_EQ(s.cell(1, 1).fg, 4);
    EXPECT_EQ(s.cell(1, 78).ch, 0273u);
    EXPECT_EQ(s.cell(2, 78).ch, 0272u);
    EXPECT_EQ(s.text(2, 13, 53), "WWIV 4.23+ External Multi-Instance Chat Module V2.44d");
    EXPECT_EQ(s.cell(2, 13).fg, 3);
    EXPECT_TRUE(s.cell(2, 13).bold);
    EXPECT_EQ(s.cell(3, 1).ch, 0310u);
}

std::string plain_bad_channel(const std::string& typed)
{
    return "C\r\r\n\r\r\n Select Channel (1-40) ? " + typed + "\r\r\n\r\r\n Bad Channel! - Press any Key to Continue\r\r\n\r\r\n";
}

// Every key but Q leads back to a whole fresh menu screen; what comes
// between the key and that screen is the key's answer.
TEST(Menu, KeysAndTheirAnswers)
{
    struct Case {
        int instance, ansi;
        std::string keys, answer;
    } cases[] = {
        {1, 1, "l", "L\r\r\n"},
        {1, 1, "x\033[C\033OPl", "L\r\r\n"},                 // right arrow is not C, F1 is nothing
        {1, 0, "4", "4\r\r\n"},                               // no four-way chat without ANSI
        {5, 1, "4 ", "4\r\r\n\033[0;1;31mFour-Way Chat is for instances 1 to 4 only.\033[0;0;37m"
                     " - Press any Key to Continue\r\r\n\r\r\n"},
        {1, 1, "c0\r ", "C\r\r\n\r\r\n \033[0;1;37mSelect Channel \033[0;0;34m(\033[0;1;33m1-40\033[0;0;34m) ? \033[0;0;37m"
                        "0\r\r\n\r\r\n \033[0;1;31mBad Channel!\033[0;0;37m - Press any Key to Continue\r\r\n\r\r\n"},
        {1, 0, "c41\rx", plain_bad_channel("41")},
        {1, 0, "c\rx", plain_bad_channel("")},
        {1, 0, "cab\rx", plain_bad_channel("ab")},
        {1, 0, "c-5\rx", plain_bad_channel("-5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        Bbs bbs(c.instance);
        Proc p;
        ASSERT_TRUE(start(p, bbs, c.instance, c.ansi));
        std::size_t mark = p.out.size();
        send(p, c.keys);
        const std::string& banner = c.ansi ? ansi_banner : plain_banner;
        ASSERT_TRUE(read_until(p, banner, 10000));
        EXPECT_EQ(p.out.substr(mark, p.seen - banner.size() - mark), c.answer);
        ASSERT_TRUE(read_until(p, c.ansi ? ansi_menu : plain_menu, 10000));
        send(p, "Q");
        EXPECT_EQ(wait_exit(p, 10000), 0);
    }
}

// Only the first two characters typed at the channel prompt count: 123 is
// channel 12.
TEST(Menu, ChannelPromptKeepsTwoCharacters)
{
    Bbs bbs(1);
    Proc p;
    ASSERT_TRUE(start(p, bbs, 1, 0));
    send(p, "c123\r");
    ASSERT_TRUE(read_until(p, "Entering CB Chat... on Channel 12 (/H for Help)", 10000)) << p.out;
    send(p, "/q\r");
    ASSERT_TRUE(read_until(p, plain_menu, 10000)) << p.out;
    send(p, "q");
    EXPECT_EQ(wait_exit(p, 10000), 0);
}
