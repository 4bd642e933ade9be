// Start-up data: the line reader, the chain file's name by instance, and
// get_info on small fixture files (line ends, short files, long lines).
#include "cb/cb.h"
#include "control/control.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> lines_of(std::string text, int limit)
{
    std::FILE* f = fmemopen(text.data(), text.size(), "rb");
    std::vector<std::string> got;
    char buf[LINE_SIZE];
    while (read_text_line(f, buf, limit))
        got.emplace_back(buf);
    std::fclose(f);
    return got;
}

struct LineCase {
    std::string_view text;
    int limit;
    std::vector<std::string> lines;
};

}  // namespace

TEST(ReadTextLine, LineEndsAndLimits)
{
    const LineCase cases[] = {
        {"a\nbc\n", 79, {"a\n", "bc\n"}},
        {"a\r\nbc\r\n", 79, {"a\n", "bc\n"}},          // CR LF is one line end
        {"a\r\r\nb", 79, {"a\r\n", "b"}},              // a lone CR is a character
        {"last", 79, {"last"}},                        // no line end at the end
        {"", 79, {}},
        {"\n\n", 79, {"\n", "\n"}},
        {"abcdef\nxy\n", 4, {"abc", "xy\n"}},          // the rest of a long line is discarded
        {"abc\nxy\n", 4, {"abc", "xy\n"}},             // the line end past the limit too
        {"ab\r\nxy", 4, {"ab\n", "xy"}},
        {"abcdefgh", 4, {"abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " limit " + std::to_string(c.limit));
        EXPECT_EQ(lines_of(std::string(c.text), c.limit), c.lines);
    }
}

TEST(ChainName, ByInstance)
{
    const std::pair<int, std::string_view> cases[] = {
        {1, "CHAIN.TXT"}, {2, "CHAIN.002"}, {15, "CHAIN.015"}, {123, "CHAIN.123"}, {0, "CHAIN.000"}, {1000, "CHAIN.1000"},
    };
    for (const auto& [n, name] : cases) {
        char fn[15];
        chain_name(n, fn, sizeof fn);
        EXPECT_EQ(fn, name) << n;
    }
}

namespace {

// get_info in a scratch directory holding the given files, with the
// globals cleared first and the test's own directory restored after.
struct GetInfo : testing::Test {
    TempDir dir;
    std::string home;
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        node = usernum = ansi = cb_delay = 0;
        username = {};
        chatdir = {};
        datadir = {};
        nclr = {};
    }
    void TearDown() override { EXPECT_EQ(chdir(home.c_str()), 0); }
    void load(const std::string& cfg, const std::string& chain, const char* inst = "2")
    {
        write_file("KIVRANDO.CFG", cfg);
        char fn[15];
        chain_name(std::atoi(inst), fn, sizeof fn);
        write_file(fn, chain);
        setenv("WWIV_INSTANCE", inst, 1);
        EXPECT_EQ(get_info(), 0);
    }
};

// A chain file of 32 lines; lines 1, 2, 14 and 18 as given, the others 0.
std::string chain(const std::string& user, const std::string& name, const std::string& ans,
                  const std::string& data, const std::string& end = "\n")
{
    std::string s;
    for (int l = 1; l <= 32; ++l)
        s += (l == 1 ? user : l == 2 ? name : l == 14 ? ans : l == 18 ? data : "0") + end;
    return s;
}

const std::string cfg_lf = "KIVRANDO\nsecond\n/bbs/chat/\n3\n0\n7\n32\n39\n10\n-1\n34\n20\nignored\n";

}  // namespace

TEST_F(GetInfo, ReadsEveryValue)
{
    load(cfg_lf, chain("12345", "ALICE", "1", "/bbs/data/"));
    EXPECT_EQ(node, 2);
    EXPECT_STREQ(chatdir.data(), "/bbs/chat/");
    const char* colours[] = {"", "\003D", "\003A", "\003H", "\003a", "\003h", "\003K", "\003@", "\003c"};
    for (int n = 1; n <= COLOURED_NODES; ++n)
        EXPECT_STREQ(nclr[n].data(), colours[n]) << n;
    EXPECT_EQ(cb_delay, 20);
    EXPECT_EQ(usernum, 12345);
    EXPECT_STREQ(username.data(), "ALICE");
    EXPECT_EQ(ansi, 1);
    EXPECT_STREQ(datadir.data(), "/bbs/data/");
}

TEST_F(GetInfo, CrLfLinesGiveTheSameValues)
{
    std::string cfg;
    for (char c : cfg_lf)
        cfg += c == '\n' ? std::string("\r\n") : std::string(1, c);
    load(cfg, chain("7", "BOB", "0", "/bbs/data/", "\r\n"));
    EXPECT_STREQ(chatdir.data(), "/bbs/chat/");
    EXPECT_EQ(cb_delay, 20);
    EXPECT_STREQ(username.data(), "BOB");
    EXPECT_STREQ(datadir.data(), "/bbs/data/");
    EXPECT_EQ(ansi, 0);
}

// A file cut short reads as though its missing lines held 0: a colour line
// that is not there gives "A", as an empty one does.
TEST_F(GetInfo, ShortFilesReadAsZero)
{
    load("one\ntwo\n/chat", "3\nCAROL");
    EXPECT_STREQ(chatdir.data(), "/chat");       // no final "/": used as written
    for (int n = 1; n <= 8; ++n)
        EXPECT_STREQ(nclr[n].data(), "\003A") << n;
    EXPECT_EQ(cb_delay, 0);
    EXPECT_EQ(usernum, 3);
    EXPECT_STREQ(username.data(), "CAROL");
    EXPECT_EQ(ansi, 0);
    EXPECT_STREQ(datadir.data(), "");
}

TEST_F(GetInfo, ConfigurationCutAmongTheColours)
{
    struct Case {
        const char* cfg;
        const char* colours[9];   // [1..8]
    } cases[] = {
        {"1\n2\n/c/\n3\n4", {"", "\003D", "\003E", "\003A", "\003A", "\003A", "\003A", "\003A", "\003A"}},
        {"1\n2\n/c/\n3\n\n5\n", {"", "\003D", "\003A", "\003F", "\003A", "\003A", "\003A", "\003A", "\003A"}},
        {"1\n2\n/c/\n1\n1\n1\n1\n1\n1\n1\n1\n", {"", "\003B", "\003B", "\003B", "\003B", "\003B", "\003B", "\003B", "\003B"}},
    };
    for (const Case& c : cases) {
        load(c.cfg, "3\nCAROL");
        for (int n = 1; n <= 8; ++n)
            EXPECT_STREQ(nclr[n].data(), c.colours[n]) << c.cfg << " instance " << n;
        EXPECT_EQ(cb_delay, 0);
    }
}

TEST_F(GetInfo, EmptyFilesLeaveEverythingUnset)
{
    load("", "", "1");
    EXPECT_EQ(node, 1);
    EXPECT_STREQ(chatdir.data(), "");
    EXPECT_STREQ(username.data(), "");
}

// Long lines are cut, and the lines after them keep their positions. A
// directory line may be 48 characters long; a longer one is refused, never
// cut (the door tests show the refusal).
TEST_F(GetInfo, LongLinesAreCutInPlace)
{
    std::string dir = "/" + std::string(46, 'c') + "/";
    std::string cfg = std::string(200, 'x') + "\n2\n" + dir + "\n5\n0\n0\n0\n0\n0\n0\n0\n9\n";
    std::string name = std::string(30, 'N') + "OVERFLOW";
    load(cfg, chain("1", name, "1", "/" + std::string(46, 'd') + "/"));
    EXPECT_EQ(std::string(chatdir.data()), dir);
    EXPECT_STREQ(nclr[1].data(), "\003F");
    EXPECT_EQ(cb_delay, 9);
    EXPECT_EQ(std::string(username.data()), std::string(30, 'N'));
    EXPECT_EQ(ansi, 1);
    EXPECT_EQ(std::string(datadir.data()), "/" + std::string(46, 'd') + "/");
}

TEST_F(GetInfo, NumbersAreSixteenBit)
{
    load(cfg_lf, chain("  +70000xyz", "A", "-3", "/d/"), "2");
    EXPECT_EQ(usernum, 4464);   // 70000 as a 16-bit value
    EXPECT_EQ(ansi, -3);
}

// WWIV_INSTANCE as the door takes it: 1 to 999 in plain decimal, blanks
// around it allowed; anything else is refused at start.
TEST(InstanceNumber, OnlyOneTo999)
{
    const std::pair<const char*, int> cases[] = {
        {"1", 1}, {"999", 999}, {" 7 ", 7}, {"007", 7}, {"0", -1}, {"1000", -1}, {"65537", -1}, {"-1", -1},
        {"+2", -1}, {"node", -1}, {"", -1}, {"2x", -1}, {"0x10", -1}, {"1 2", -1}, {"\t3", -1},
    };
    for (const auto& [text, n] : cases)
        EXPECT_EQ(instance_number(text), n) << "'" << text << "'";
}
