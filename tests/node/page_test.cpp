// Paging another instance: every refusal with its exact text, and the
// message file a page writes. page_node runs in a child process that reads
// the typed keys from its standard input.
#include "child.h"
#include "support/bbs.h"
#include "term/term.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const char* PAGE = "is paging you to chat.  Use /C to enter KIVRANDO.";

std::string written(const std::vector<std::string>& texts, bool line)
{
    return run_child([&] {
        for (const auto& t : texts)
            outstr(t.c_str());
        if (line)
            nl();
        return 0;
    }, "  ").out;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Paging : testing::Test {
    Bbs bbs{4};
    std::vector<std::string> before;
    void SetUp() override
    {
        bbs.set_instance(1, 1, 12, 0);
        bbs.set_instance(2, 2, 0, 0);        // offline
        bbs.set_instance(3, 3, 29, 0);       // reading messages
        bbs.set_instance(4, 0, 65535, 0);    // waiting for a call
        set_node(bbs.data, 1, 1);
        ansi = 1;
        before = files_in(bbs.data);
    }
    // page_node in a child with these keys typed, then a key for any pause.
    std::string page(const std::string& keys)
    {
        return run_child([] { page_node(); return 0; }, keys + "\r  ").out;
    }
};

}  // namespace

TEST_F(Paging, Refusals)
{
    struct Case { const char* keys; const char* text; };
    const Case cases[] = {
        {"1", "\003B\0040323You're on that instance.  Can't page it.\003h\005"},
        {"", "\003B\0040323That instance is not installed!\003h\005"},
        {"0", "\003B\0040323That instance is not installed!\003h\005"},
        {"ab", "\003B\0040323That instance is not installed!\003h\005"},
        {"5", "\003B\0040323That instance is not installed!\003h\005"},
        {"2", "\003B\0040323Instance 2 is not available for chat!\003h\005"},
        {"4", "\003B\0040323Instance 4 is not available for chat!\003h\005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string out = page(c.keys);
        EXPECT_TRUE(ends_with(out, written({c.text}, true))) << out;
        EXPECT_EQ(files_in(bbs.data), before);
    }
}

TEST_F(Paging, MissingInstanceFile)
{
    fs::remove(bbs.data + "INSTANCE.DAT");
    std::string out = page("3");
    EXPECT_TRUE(ends_with(out, written({"\003BCouldn't Find Instance data file.\003h"}, true))) << out;
    out = page("1");   // the own instance is refused before the file is looked for
    EXPECT_TRUE(ends_with(out, written({"\003B\0040323You're on that instance.  Can't page it.\003h\005"}, true)))
        << out;
}

TEST_F(Paging, PageFromOneToThreeWritesTheMessageFile)
{
    std::string out = page("3");
    EXPECT_TRUE(ends_with(out, written({"\003D\0047311Paged!\003h", "\003D\0040323Instance 3 paged.\003h\005"}, false)))
        << out;
    ASSERT_TRUE(file_exists(bbs.data + "MSG00000.003"));
    EXPECT_FALSE(file_exists(bbs.data + "TMSG001.003"));
    std::string m = read_file(bbs.data + "MSG00000.003");
    ASSERT_EQ(m.size(), 72u);
    const std::uint8_t head[10] = {1, 0, 0, 0, 1, 0, 1, 0, 3, 0};   // main, minor, from_inst, from_user, dest_inst
    EXPECT_EQ(m.substr(0, 10), std::string(head, head + 10));
    EXPECT_EQ(m.substr(14, 8), std::string("\x32\0\0\0\0\0\0\0", 8));   // msg_size 50, flags 0
    EXPECT_EQ(m.substr(22), std::string(PAGE) + '\0');
}


// The mark's row has two digits: instance 21's title row would be 101,
// which as "\00473101" would put the cursor on row 10 and show "1Paged!".
TEST_F(Paging, PagedMarkRowAbove99IsWrittenAs99)
{
    for (int n = 5; n <= 21; ++n)
        bbs.set_instance(n, 0, 3, 0);
    ansi_xy = 1;   // cursor codes position the cursor, so the row shows
    std::string out = page("21");
    std::string want = written({"\003D\0047399Paged!\003h", "\003D\0040323Instance 21 paged.\003h\005"}, false);
    ansi_xy = 0;
    EXPECT_TRUE(file_exists(bbs.data + "MSG00000.021"));
    EXPECT_TRUE(ends_with(out, want)) << out;
    EXPECT_EQ(out.find("\033[10;73H"), std::string::npos);
}
