// The caller hanging up in every state of the door: the menu and its
// prompts, a pause, the four-way chat with its help and paging, and every
// state of CB chat. Each time the door ends with exit code 0, its status
// record is back to location 12, sub-location 0, no chat file is left,
// and the door's process is gone.
#include "support/bbs.h"

#include "node/node.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int LONG_MS = 20000;   // generous: the machine may be loaded

struct Step {
    std::string keys;        // typed, then
    std::string shows;       // awaited
};

struct State {
    const char* name;
    std::vector<Step> steps;
};

const State states[] = {
    {"menu", {}},
    {"channel prompt", {{"c", "Select Channel"}}},
    {"pause code", {{"c", "Select Channel"}, {"99\r", "Press any Key"}}},
    {"paging prompt", {{"p", "Which instance to page"}}},
    {"paging pause", {{"p", "Which instance to page"}, {"1\r", "Press any Key"}}},
    {"four-way chat", {{"4", "Four-Way Chat"}}},
    {"four-way typing", {{"4", "Four-Way Chat"}, {"abc", "\033[2;4Hc"}}},   // the third keystroke, read back
    {"four-way help", {{"4", "Four-Way Chat"}, {"\017", "Chat commands:"}}},
    {"four-way paging prompt", {{"4", "Four-Way Chat"}, {"\020", "Which instance to page"}}},
    {"four-way paging pause", {{"4", "Four-Way Chat"}, {"\020", "Which instance to page"}, {"1\r", "Press any Key"}}},
    {"CB line", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"half a li", "half a li"}}},
    {"CB help", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"/h\r", "Page Someone"}}},
    {"CB action help", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"/a\r", "ACTION Mode On!"}, {"/h\r", "Usage:"}}},
    {"CB channel prompt", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"/c\r", "Select Channel"}}},
    {"CB paging prompt", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"/p\r", "Which instance to page"}}},
    {"CB paging pause", {{"c", "Select Channel"}, {"7\r", "/H for Help"}, {"/p\r", "Which instance to page"}, {"1\r", "Press any Key"}}},
};

// Leaves the fixture's chat directory listing, for the message of a failure.
std::string chat_files(const Bbs& bbs)
{
    std::string s;
    for (const auto& e : std::filesystem::directory_iterator(bbs.chat))
        s += e.path().filename().string() + " ";
    return s;
}

void check_left_cleanly(const Bbs& bbs, Proc& p, int how)
{
    if (how == 0)
        hangup(p);
    else
        kill(p.pid, how);
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
    EXPECT_FALSE(running(p));
    Instancerec r = bbs.instance(1);
    EXPECT_EQ(r.loc, LOC_KIVRANDO);
    EXPECT_EQ(r.subloc, SUBLOC_MENU);
    EXPECT_EQ(chat_files(bbs), "");
}

}  // namespace

struct HangUp : testing::TestWithParam<int> {};

TEST_P(HangUp, InEveryState)
{
    const State& st = states[GetParam()];
    for (int how : {0, SIGHUP, SIGTERM}) {
        {
            SCOPED_TRACE(std::string(st.name) + " / " + (how == 0 ? "terminal closed" : strsignal(how)));
            Bbs bbs(2);
            Proc p;
            ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
            ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
            bool reached = true;
            for (const Step& s : st.steps) {
                send(p, s.keys);
                reached = reached && read_until(p, s.shows, LONG_MS);
            }
            ASSERT_TRUE(reached) << p.out;
            check_left_cleanly(bbs, p, how);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, HangUp, testing::Range(0, static_cast<int>(std::size(states))),
                         [](const testing::TestParamInfo<int>& i) {
                             std::string n = states[i.param].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Two callers in the same chat: the one who hangs up leaves the chat file
// to the other, and the file goes when the other leaves too.
TEST(HangUpShared, TheLastToLeaveTakesTheChatFile)
{
    struct Chat {
        const char* name;
        std::vector<Step> enter;
        std::string file;
        std::string quit;
    };
    const Chat chats[] = {
        {"four-way", {{"4", "Four-Way Chat"}}, "CHATFILE.FOR", "\033"},
        {"CB", {{"c", "Select Channel"}, {"7\r", "/H for Help"}}, "CHANEL07.CB", "/q\r"},
    };
    for (const Chat& c : chats) {
        SCOPED_TRACE(c.name);
        Bbs bbs(2);
        Proc a, b;
        ASSERT_TRUE(spawn(a, bbs.door(1, 1, 1)));
        ASSERT_TRUE(spawn(b, bbs.door(2, 2, 1)));
        for (Proc* p : {&a, &b}) {
            ASSERT_TRUE(read_until(*p, "Chat: ", LONG_MS));
            for (const Step& s : c.enter) {
                send(*p, s.keys);
                ASSERT_TRUE(read_until(*p, s.shows, LONG_MS));
            }
        }
        hangup(a);
        EXPECT_EQ(wait_exit(a, LONG_MS), 0);
        EXPECT_TRUE(file_exists(bbs.chat + c.file));
        send(b, c.quit);
        ASSERT_TRUE(read_until(b, "Chat: ", LONG_MS));
        EXPECT_FALSE(file_exists(bbs.chat + c.file));
        send(b, "q");
        EXPECT_EQ(wait_exit(b, LONG_MS), 0);
        for (int n : {1, 2}) {
            EXPECT_EQ(bbs.instance(n).loc, LOC_KIVRANDO);
            EXPECT_EQ(bbs.instance(n).subloc, SUBLOC_MENU);
        }
    }
}
