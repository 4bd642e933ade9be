// Action verbs against a fixture BBS: the safe composition of verb texts,
// what action_line prints and writes to the channel for each form of line,
// and the verb listing.
#include "cb/cb.h"
#include "node/node.h"
#include "support/bbs.h"
#include "term/term.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct Composed { const char* fmt; const char* target; std::string_view want; };
const Composed composed[] = {
    {"%s hugs %s", "BOB", "ALICE hugs BOB"},
    {"%s hugs %s", "", "ALICE hugs "},
    {"You wave.", "BOB", "You wave."},
    {"%s: 100%% sure", "", "ALICE: 100% sure"},
    {"%n%x %d %5s %s", "BOB", "%n%x %d %5s ALICE"},      // never a printf format
    {"%s %s %s", "BOB", "ALICE BOB %s"},                  // a third is copied
    {"ends in %", "", "ends in %"},
};

TEST(ActCompose, OnlyTwoNamesAndPercentPercentAreReplaced)
{
    for (const auto& c : composed) {
        char out[140];
        act_compose(c.fmt, "ALICE", c.target, out, sizeof out);
        EXPECT_EQ(std::string_view(out), c.want) << c.fmt;
    }
}

TEST(ActCompose, CutTo139Characters)
{
    char out[400];
    std::string fmt = std::string(70, 'a') + "%s" + std::string(70, 'b');
    act_compose(fmt.c_str(), "ALICE", "", out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(70, 'a') + "ALICE" + std::string(64, 'b'));
}

const char* const verbs =
    "HUG\n"
    "You hug.\n"
    "%s hugs %s\n"
    "%s hugs you!\n"
    "TWICE\r\n"
    "one %s\r\n"
    "two %s %s\r\n"
    "three %s\r\n"
    "TWICE\n"
    "four\n"
    "five\n"
    "six\n";

struct Rec { int fr_node, to_node, to_user; std::string text; };
bool operator==(const Rec& a, const Rec& b)
{
    return a.fr_node == b.fr_node && a.to_node == b.to_node && a.to_user == b.to_user && a.text == b.text;
}
void PrintTo(const Rec& r, std::ostream* os)
{
    *os << "{" << r.fr_node << "->" << r.to_node << "/" << r.to_user << " \"" << r.text << "\"}";
}

std::vector<Rec> records(const std::string& f)
{
    std::vector<Rec> v;
    std::size_t at = 0;
    while (at + CB_CHATREC_SIZE <= f.size()) {
        std::array<std::uint8_t, CB_CHATREC_SIZE> b{};
        std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), b.size(), b.begin());
        CB_Chatrec r;
        decode(b, r);
        v.push_back({r.fr_node, r.to_node, r.to_user, f.substr(at + CB_CHATREC_SIZE, static_cast<std::size_t>(r.msg_len) - 1)});
        at += CB_CHATREC_SIZE + static_cast<std::size_t>(r.msg_len);
    }
    return v;
}

// Instance 1 (SYSOP) acting on channel 7; ALICE on 2, BOB on 3, nobody on
// 4, in a working directory with the fixture's own verb file.
struct Acting {
    Bbs bbs{4};
    std::string out;
    std::string cwd;
    Acting()
    {
        bbs.set_instance(1, 1, 12, 7);
        bbs.set_instance(2, 2, 12, 7);
        bbs.set_instance(3, 3, 12, 9);
        write_file(bbs.node_dir(1) + "/KIVRANDO.ACT", verbs);
        char here[4096];
        cwd = getcwd(here, sizeof here) ? here : ".";
        EXPECT_EQ(chdir(bbs.node_dir(1).c_str()), 0);
        std::snprintf(datadir.data(), datadir.size(), "%s", bbs.data.c_str());
        std::snprintf(chatdir.data(), chatdir.size(), "%s", bbs.chat.c_str());
        std::snprintf(username.data(), username.size(), "SYSOP");
        node = 1;
        usernum = 1;
        ansi = 0;
        out_capture(&out);
    }
    ~Acting()
    {
        out_capture(nullptr);
        if (chdir(cwd.c_str()) != 0) {
        }
    }
    std::vector<Rec> written() const { return records(read_file(bbs.channel_file(7))); }
};

std::string lines(std::initializer_list<std::string_view> ls)
{
    std::string s;
    for (auto l : ls)
        s += std::string(l) + "\r\r\n";
    return s;
}

struct LineCase {
    const char* line;
    std::uint16_t result;
    std::string screen;
    std::vector<Rec> recs;
};

TEST(ActionLine, EachFormOfLine)
{
    const LineCase cases[] = {
        {"hello there", 0, "", {}},
        {"", 0, "", {}},
        {"hugging", 0, "", {}},
        {"hug", 1, lines({"You hug."}), {{1, 0, 0, "SYSOP hugs "}}},
        {"Hug 2", 1, lines({"You hug."}), {{1, 2, 2, "SYSOP hugs you!"}, {1, 3, 0, "SYSOP hugs ALICE"}, {1, 4, 0, "SYSOP hugs ALICE"}}},
        {"hug alice", 1, lines({"You hug."}), {{1, 2, 2, "SYSOP hugs you!"}, {1, 3, 0, "SYSOP hugs ALICE"}, {1, 4, 0, "SYSOP hugs ALICE"}}},
        {"hug ?", 1, lines({"ACTION 'HUG':", "SYSOP hugs USERNAME"}), {}},
        {"hug zed", 1, lines({" User not in Chat"}), {}},
        {"hug  alice", 1, lines({" User not in Chat"}), {}},   // who begins with a blank
        {"hug 4", 1, lines({" User not in Chat"}), {}},       // no caller there
        {"hug 5", 1, lines({" That node is not installed!", " User not in Chat"}), {}},
        {"hug -1", 1, lines({" That node is not installed!", " User not in Chat"}), {}},
        {"twice", 1, lines({"one SYSOP", "four"}), {{1, 0, 0, "two SYSOP "}, {1, 0, 0, "five"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Acting a;
        EXPECT_EQ(action_line(c.line, 7), c.result);
        EXPECT_EQ(a.out, c.screen);
        EXPECT_EQ(a.written(), c.recs);
    }
}

// ALICE's record in USER.LST made of letters only: its name has no
// terminator. It is read no further than its field and cut to 30.
TEST(ActionLine, NameWithoutItsTerminatorStaysInItsField)
{
    const std::string x30(30, 'X');
    const LineCase cases[] = {
        {"hug 2", 1, lines({"You hug."}), {{1, 2, 2, "SYSOP hugs you!"}, {1, 3, 0, "SYSOP hugs " + x30}, {1, 4, 0, "SYSOP hugs " + x30}}},
        {"hug xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 1, lines({"You hug."}),
         {{1, 2, 2, "SYSOP hugs you!"}, {1, 3, 0, "SYSOP hugs " + x30}, {1, 4, 0, "SYSOP hugs " + x30}}},
        {"hug xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 1, lines({" User not in Chat"}), {}},   // 31: no such name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Acting a;
        std::string list = read_file(a.bbs.data + "USER.LST");
        list.replace(2 * USERREC_SIZE, USERREC_SIZE, std::string(USERREC_SIZE, 'X'));
        write_file(a.bbs.data + "USER.LST", list);
        EXPECT_EQ(action_line(c.line, 7), c.result);
        EXPECT_EQ(a.out, c.screen);
        EXPECT_EQ(a.written(), c.recs);
    }
}

TEST(ActionLine, MissingFiles)
{
    {
        Acting a;
        std::remove("KIVRANDO.ACT");
        EXPECT_EQ(action_line("hug", 7), 0);
        EXPECT_EQ(a.out, lines({"ERROR - KIVRANDO.ACT Not found.  Action Mode not enabled!"}));
    }
    {
        Acting a;
        std::remove((a.bbs.data + "INSTANCE.DAT").c_str());
        EXPECT_EQ(action_line("hug", 7), 65535);
        EXPECT_EQ(a.out, lines({"Couldn't Find Instance data file."}));
        EXPECT_FALSE(file_exists(a.bbs.channel_file(7)));
        EXPECT_EQ(action_line("hello", 7), 0);
    }
}

TEST(ListVerbs, TenCharacterFieldsAndAnEmptyOneForAnEmptyLastLine)
{
    Acting a;
    EXPECT_TRUE(list_verbs());
    EXPECT_EQ(a.out, "HUG       TWICE     TWICE     ");
    write_file("KIVRANDO.ACT", std::string(verbs) + "\n");
    a.out.clear();
    EXPECT_TRUE(list_verbs());
    EXPECT_EQ(a.out, "HUG       TWICE     TWICE               ");
    std::remove("KIVRANDO.ACT");
    EXPECT_FALSE(list_verbs());
}

TEST(ListVerbs, SampleFileHasWellFormedGroups)
{
    std::string act = read_file(std::string(KIV_SOURCE_DIR) + "/share/KIVRANDO.ACT");
    std::vector<std::string> ls;
    std::size_t at = 0;
    for (std::size_t nl; (nl = act.find('\n', at)) != std::string::npos; at = nl + 1)
        ls.push_back(act.substr(at, nl - at));
    EXPECT_EQ(at, act.size());   // every line ends with a line end
    ASSERT_EQ(ls.size() % 4, 0u);
    EXPECT_GE(ls.size() / 4, 20u);
    for (std::size_t i = 0; i < ls.size(); ++i) {
        EXPECT_LE(ls[i].size(), 78u) << ls[i];
        if (i % 4 == 0) {
            EXPECT_LE(ls[i].size(), 14u) << ls[i];
        }
    }
}

}  // namespace
