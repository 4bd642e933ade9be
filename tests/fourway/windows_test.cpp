// The window writers byte for byte: the cursor moves and texts printxy
// writes for the cases where a window's cursor turns (the end of a row, an
// Enter, a backspace across rows, the ring of four rows), and clrblk.
#include "fourway/fourway.h"
#include "node/node.h"
#include "term/term.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BLANKS(78, ' ');
const char* const ERASE = "\010 \010";

// The wire bytes of f, collected from the output writer.
template <class F>
std::string captured(F f)
{
    std::string s;
    out_capture(&s);
    f();
    out_capture(nullptr);
    return s;
}

struct Windows : testing::Test {
    void SetUp() override
    {
        ansi = 1;
        ansi_xy = 1;
        scr_reset();
    }
    void TearDown() override
    {
        ansi = 0;
        ansi_xy = 0;
    }
    // Window 1 (rows 2 to 5), with no colour so that only the moves remain.
    static std::string put1(const std::string& text)
    {
        return captured([&] { printxy(scr[1][3], scr[1][4], 1, "", text.c_str()); });
    }
};

TEST_F(Windows, StartingCursors)
{
    for (int n = 1; n <= FW_WINDOWS; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(scr[n][1], 2);
        EXPECT_EQ(scr[n][2], 5 * n - 3);
        EXPECT_EQ(scr[n][3], 5 * n - 3);
        EXPECT_EQ(scr[n][4], 5 * n);
    }
}

TEST_F(Windows, FirstRecordOfInstanceTwo)
{
    const char* colour = "\003c";
    std::string colour_wire = captured([&] { outstr(colour); });
    ASSERT_FALSE(colour_wire.empty());
    EXPECT_EQ(captured([&] { printxy(scr[2][3], scr[2][4], 2, colour, "x"); }), colour_wire + "\033[7;2Hx");
    EXPECT_EQ(scr[2][1], 3);
    EXPECT_EQ(scr[2][2], 7);
}

struct Case {
    const char* name;
    std::vector<std::string> before;   // records shown first, their bytes not checked
    std::string text;                  // the record under test
    std::string wire;                  // what it writes
    int col, row;                      // window 1's cursor afterwards
};

std::vector<std::string> chars(int n)
{
    return std::vector<std::string>(static_cast<std::size_t>(n), "a");
}

const std::vector<Case> cases = {
    {"77th character ends the row", chars(76), "z", "\033[2;78Hz", 2, 3},
    {"Ctrl-N takes one column", {}, "\016", "\033[2;2H\016", 3, 2},
    {"Enter at column 2", {}, "\r", "\033[2;78H\r", 2, 3},
    {"Enter in mid-row", chars(5), "\r", "\033[2;78H\r", 2, 3},
    {"backspace in mid-row", chars(3), ERASE, "\033[2;5H\010 \010", 4, 2},
    {"backspace at column 2 of a lower row", {"a", "\r"}, ERASE, "\033[2;79H\010 \010", 78, 2},
    {"backspace at column 2 of the top row", {}, ERASE, "", 2, 2},
    {"backspace at the top after a wrap back", {"\r", "\r", "\r", "\r"}, ERASE, "", 2, 2},
    {"entering the third row", {"\r"}, "\r", "\033[3;78H\r\033[4;2H" + BLANKS + "\033[5;2H" + BLANKS, 2, 4},
    {"leaving the bottom row", {"\r", "\r", "\r"}, "\r", "\033[5;78H\r\033[2;2H" + BLANKS + "\033[3;2H" + BLANKS, 2, 2},
    {"77th character of the bottom row", [] { auto v = std::vector<std::string>{"\r", "\r", "\r"}; auto c = chars(76); v.insert(v.end(), c.begin(), c.end()); return v; }(),
     "z", "\033[5;78Hz\033[2;2H" + BLANKS + "\033[3;2H" + BLANKS, 2, 2},
};

TEST_F(Windows, PrintxyCases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scr_reset();
        for (const auto& b : c.before)
            put1(b);
        EXPECT_EQ(put1(c.text), c.wire);
        EXPECT_EQ(scr[1][1], c.col);
        EXPECT_EQ(scr[1][2], c.row);
    }
}

TEST_F(Windows, CharacterAfterBackspaceAcrossRowsGoesToColumn78)
{
    put1("\r");
    put1(ERASE);
    EXPECT_EQ(put1("y"), "\033[2;78Hy");
    EXPECT_EQ(scr[1][1], 2);   // and that ends the row again
    EXPECT_EQ(scr[1][2], 3);
}

TEST_F(Windows, Clrblk)
{
    EXPECT_EQ(captured([] { clrblk(2, 22, 2); }), "\033[22;2H" + BLANKS + "\033[23;2H" + BLANKS);
    EXPECT_EQ(captured([] { clrblk(2, 22, 0); }), "");
    EXPECT_EQ(captured([] { clrblk(2, 22, -1); }), "");
}

}  // namespace
