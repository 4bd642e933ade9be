// The built door on a fixture BBS, several instances at once in real
// terminals: the menu's who's-on listing shows the other callers as a
// terminal emulator draws it, and "P" pages another instance through a
// message file.
#include "support/bbs.h"
#include "support/screen.h"

#include <gtest/gtest.h>

namespace {

constexpr int ROWS = 40;   // the whole menu, with its listing, on one screen

bool start(Proc& p, const Bbs& bbs, int n, int user)
{
    Launch l = bbs.door(n, user);
    l.rows = ROWS;
    return spawn(p, l) && read_until(p, "PL4CQ", 10000);
}

// The screen row that holds `text`, or 0.
int row_with(const Screen& s, const std::string& text)
{
    for (int r = 1; r <= s.rows; ++r)
        if (s.text(r).find(text) != std::string::npos)
            return r;
    return 0;
}

}  // namespace

TEST(Door, MenuListsEveryInstanceWithItsCaller)
{
    Bbs bbs(3);
    bbs.set_instance(3, 4, 29, 0);   // CAROL reading messages, outside KIVRANDO
    Proc two, one;
    ASSERT_TRUE(start(two, bbs, 2, 3));   // BOB on instance 2, in the menu
    ASSERT_TRUE(start(one, bbs, 1, 2));
    Screen s(ROWS, 80);
    s.feed(one.out);
    int r1 = row_with(s, "ALICE #2"), r2 = row_with(s, "BOB #3"), r3 = row_with(s, "CAROL #4");
    ASSERT_GT(r1, 0) << one.out;
    ASSERT_EQ(r2, r1 + 1);
    ASSERT_EQ(r3, r1 + 2);
    EXPECT_EQ(s.text(r1, 1, 78), "\263 01 \263 ALICE #2 ................. \263 KIVRANDO Menu              \263 (Available) \263");
    EXPECT_EQ(s.text(r2, 1, 78), "\263 02 \263 BOB #3 ................... \263 KIVRANDO Menu              \263 (Available) \263");
    EXPECT_EQ(s.text(r3, 1, 78), "\263 03 \263 CAROL #4 ................. \263 Reading Messages           \263 (Available) \263");
    EXPECT_EQ(s.text(r1 - 1).substr(0, 6), "\303\304\304\304\304\305");
    EXPECT_EQ(s.text(r3 + 1).substr(0, 6), "\300\304\304\304\304\301");
    EXPECT_EQ(s.cell(r2, 8).fg, s.cell(r1, 8).fg);
    send(one, "Q");
    send(two, "Q");
    EXPECT_EQ(wait_exit(one, 10000), 0);
    EXPECT_EQ(wait_exit(two, 10000), 0);
}

TEST(Door, PageReachesTheOtherInstanceAsAMessageFile)
{
    Bbs bbs(3);
    Proc two, one;
    ASSERT_TRUE(start(two, bbs, 2, 3));
    ASSERT_TRUE(start(one, bbs, 1, 2));
    send(one, "P");
    ASSERT_TRUE(read_until(one, "page ?", 10000));
    send(one, "2\r");
    ASSERT_TRUE(read_until(one, "Instance 2 paged.", 10000)) << one.out;
    std::string m = read_file(bbs.data + "MSG00000.002");
    ASSERT_EQ(m.size(), 72u);
    EXPECT_EQ(m.substr(4, 6), std::string("\1\0\2\0\2\0", 6));   // from instance 1, user 2, to instance 2
    EXPECT_EQ(m.substr(22), std::string("is paging you to chat.  Use /C to enter KIVRANDO.\0", 50));
    send(one, " ");
    ASSERT_TRUE(read_until(one, "PL4CQ", 10000));
    send(one, "P");
    ASSERT_TRUE(read_until(one, "page ?", 10000));
    send(one, "3\r");   // waiting for a call
    ASSERT_TRUE(read_until(one, "Instance 3 is not available for chat!", 10000));
    EXPECT_FALSE(file_exists(bbs.data + "MSG00000.003"));
    send(one, " Q");
    send(two, "Q");
    EXPECT_EQ(wait_exit(one, 10000), 0);
    EXPECT_EQ(wait_exit(two, 10000), 0);
}
