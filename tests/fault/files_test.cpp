// Shared files taken away or spoiled under running doors: the chat
// directory removed, INSTANCE.DAT and USER.LST truncated or removed, a
// chat file replaced by a directory. The doors go on, report what the
// design says, end cleanly, and leave no chat file for good and no
// instance marked as chatting.
#include "support/bbs.h"

#include "node/node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

constexpr int LONG_MS = 60000;   // generous: a writer giving up after 10000 tries takes seconds on a loaded machine

// Into four-way chat, until the chat file is there: the screen is drawn
// before the file is opened.
void enter_fourway(Proc& p, const Bbs& bbs)
{
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    send(p, "4");
    ASSERT_TRUE(read_until(p, "Four-Way Chat", LONG_MS));
    for (int waited = 0; !file_exists(bbs.chat + "CHATFILE.FOR") && waited < LONG_MS; waited += 20)
        read_for(p, 20);
    ASSERT_TRUE(file_exists(bbs.chat + "CHATFILE.FOR"));
    // The file appears at the creating open, which may still retry (and
    // create it again) if the file is spoilt under it; the help box is
    // drawn only by the chat loop, so once it shows, entry is over.
    send(p, "\017");
    ASSERT_TRUE(read_until(p, "Chat commands:", LONG_MS));
}

void quit_from_menu(Proc& p)
{
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
    send(p, "q");
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}

void expect_menu_status(const Bbs& bbs, int n)
{
    Instancerec r = bbs.instance(n);
    EXPECT_EQ(r.loc, LOC_KIVRANDO) << "instance " << n;
    EXPECT_EQ(r.subloc, SUBLOC_MENU) << "instance " << n;
}

}  // namespace

// The chat directory removed while two callers are in four-way chat: their
// keystrokes are lost without a word, the chat goes on, and both leave
// back to the menu.
TEST(SharedFileFaults, ChatDirectoryRemovedInFourWay)
{
    Bbs bbs(2);
    Proc a, b;
    ASSERT_TRUE(spawn(a, bbs.door(1, 1, 1)));
    ASSERT_TRUE(spawn(b, bbs.door(2, 2, 1)));
    enter_fourway(a, bbs);
    enter_fourway(b, bbs);
    std::filesystem::remove_all(bbs.chat);
    send(a, "lost");
    send(b, "gone");
    send(a, "\027");   // who's on: the door still answers
    ASSERT_TRUE(read_until(a, "Four-Way Chat", LONG_MS));
    send(a, "\033");
    send(b, "\033");
    quit_from_menu(a);
    quit_from_menu(b);
    expect_menu_status(bbs, 1);
    expect_menu_status(bbs, 2);
    EXPECT_EQ(a.out.find("Failed to open"), std::string::npos);
}

// Entering four-way chat with no chat directory: the creating open gives
// up with its message, and the caller can still leave.
TEST(SharedFileFaults, FourWayWithoutAChatDirectory)
{
    Bbs bbs(1);
    std::filesystem::remove_all(bbs.chat);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    send(p, "4");
    ASSERT_TRUE(read_until(p, "in 10000 trys.", LONG_MS));
    send(p, "x\033");
    quit_from_menu(p);
    expect_menu_status(bbs, 1);
}

// The chat file replaced by a directory: it is no chat file (exist says
// no), so nothing is appended to it, nothing is read from it as records,
// and the leaving door cannot delete it but goes on.
TEST(SharedFileFaults, ChatFileReplacedByADirectory)
{
    Bbs bbs(1);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    enter_fourway(p, bbs);
    std::filesystem::remove(bbs.chat + "CHATFILE.FOR");
    std::filesystem::create_directory(bbs.chat + "CHATFILE.FOR");
    send(p, "xyz\033");
    quit_from_menu(p);
    expect_menu_status(bbs, 1);
    EXPECT_TRUE(std::filesystem::is_directory(bbs.chat + "CHATFILE.FOR"));
}

// INSTANCE.DAT removed or cut short mid-session. Removed: leaving cannot
// judge whether others are still in the chat, so it reports the missing
// file and keeps the chat file; the status write then starts a new file
// with this instance's record, and the next caller to leave the chat as
// the last one takes the file away. Cut short: the records that are gone
// show nobody, the chat file goes, and the status write extends the file
// again.
TEST(SharedFileFaults, InstanceFileRemovedOrCutMidChat)
{
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "cut to 150 bytes");
        Bbs bbs(2);
        Proc p;
        ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
        enter_fourway(p, bbs);
        if (removed)
            std::filesystem::remove(bbs.data + "INSTANCE.DAT");
        else
            std::filesystem::resize_file(bbs.data + "INSTANCE.DAT", 150);
        send(p, "\033");
        if (removed) {
            ASSERT_TRUE(read_until(p, "Couldn't find Instance data file.", LONG_MS));
        }
        quit_from_menu(p);
        expect_menu_status(bbs, 1);
        EXPECT_EQ(file_exists(bbs.chat + "CHATFILE.FOR"), removed);

        Proc q;   // the next caller in and out of the chat
        ASSERT_TRUE(spawn(q, bbs.door(2, 2, 1)));
        enter_fourway(q, bbs);
        send(q, "\033");
        quit_from_menu(q);
        EXPECT_FALSE(file_exists(bbs.chat + "CHATFILE.FOR"));
        expect_menu_status(bbs, 2);
    }
}

// USER.LST removed or cut short while a caller sits in the menu: the
// listing shows the rows without names (saying that a user could not be
// loaded where the list is gone) and the menu goes on.
TEST(SharedFileFaults, UserListRemovedOrCutInTheMenu)
{
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "cut");
        Bbs bbs(3);
        bbs.set_instance(2, 2, 3, 0);
        bbs.set_instance(3, 3, 3, 0);
        Proc p;
        ASSERT_TRUE(spawn(p, bbs.door(1, 1, 0)));
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
        if (removed)
            std::filesystem::remove(bbs.data + "USER.LST");
        else
            std::filesystem::resize_file(bbs.data + "USER.LST", USERREC_SIZE * 2 + 100);
        send(p, "l");
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
        if (removed) {
            EXPECT_NE(p.out.find("COULDN'T LOAD USER"), std::string::npos);
        }
        send(p, "q");
        EXPECT_EQ(wait_exit(p, LONG_MS), 0);
        expect_menu_status(bbs, 1);
    }
}

namespace {

void enter_cb(Proc& p, int chnl)
{
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    send(p, "c");
    ASSERT_TRUE(read_until(p, "Select Channel", LONG_MS));
    send(p, std::to_string(chnl) + "\r");
    ASSERT_TRUE(read_until(p, "(/H for Help)", LONG_MS));
    ASSERT_TRUE(read_until(p, "\r\r\n:", LONG_MS));   // the prompt: on the channel, its file there
}

}  // namespace

// The chat directory removed while two callers are on a channel: a line
// cannot be written (the writer's open gives up with its message) and is
// shown to nobody; once the directory is back both sign off cleanly and
// the channel works again.
TEST(SharedFileFaults, ChatDirectoryRemovedOnAChannel)
{
    Bbs bbs(2);
    Proc a, b;
    ASSERT_TRUE(spawn(a, bbs.door(1, 1, 0)));
    ASSERT_TRUE(spawn(b, bbs.door(2, 2, 0)));
    enter_cb(a, 7);
    enter_cb(b, 7);
    std::filesystem::remove_all(bbs.chat);
    send(a, "into the void\r");
    ASSERT_TRUE(read_until(a, "in 10000 trys.", LONG_MS));
    // Back before the sign-offs: each writer that gives up spends its 10000
    // attempts, which take long on a loaded machine.
    std::filesystem::create_directory(bbs.chat);
    send(a, "/q\r");
    send(b, "/q\r");
    quit_from_menu(a);
    quit_from_menu(b);
    EXPECT_EQ(b.out.find("into the void"), std::string::npos);
    expect_menu_status(bbs, 1);
    expect_menu_status(bbs, 2);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));

    Proc c, d;
    ASSERT_TRUE(spawn(c, bbs.door(1, 1, 0)));
    ASSERT_TRUE(spawn(d, bbs.door(2, 2, 0)));
    enter_cb(c, 7);
    enter_cb(d, 7);
    send(c, "back again\r");
    ASSERT_TRUE(read_until(d, "back again", LONG_MS));
    send(c, "/q\r");
    send(d, "/q\r");
    quit_from_menu(c);
    quit_from_menu(d);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
}

// A channel file replaced by a directory under two callers: no line goes
// into it and none is read out of it; once it is cleared away both leave
// cleanly.
TEST(SharedFileFaults, ChannelFileReplacedByADirectory)
{
    Bbs bbs(2);
    Proc a, b;
    ASSERT_TRUE(spawn(a, bbs.door(1, 1, 0)));
    ASSERT_TRUE(spawn(b, bbs.door(2, 2, 0)));
    enter_cb(a, 7);
    enter_cb(b, 7);
    std::filesystem::remove(bbs.channel_file(7));
    std::filesystem::create_directory(bbs.channel_file(7));
    send(a, "nowhere\r");
    ASSERT_TRUE(read_until(a, "in 10000 trys.", LONG_MS));
    send(b, "/w\r");   // b polls the directory in its place and goes on
    ASSERT_TRUE(read_until(b, "\r\n:", LONG_MS));
    std::filesystem::remove(bbs.channel_file(7));   // the sysop clears it up
    send(a, "/q\r");
    send(b, "/q\r");
    quit_from_menu(a);
    quit_from_menu(b);
    EXPECT_EQ(b.out.find("nowhere"), std::string::npos);
    expect_menu_status(bbs, 1);
    expect_menu_status(bbs, 2);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
}

// Callers leaving one chat at the same moment: each may still see the
// others on it when it looks, yet the file must not outlive them all.
TEST(SharedFileFaults, CallersLeavingAtOnceLeaveNoChatFile)
{
    constexpr int N = 16;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Bbs bbs(N);
        Proc p[N];
        for (int n = 1; n <= N; ++n) {
            ASSERT_TRUE(spawn(p[n - 1], bbs.door(n, n, 0)));
            enter_cb(p[n - 1], 7);
        }
        for (auto& q : p)
            hangup(q);
        for (auto& q : p)
            EXPECT_EQ(wait_exit(q, LONG_MS), 0);
        EXPECT_FALSE(file_exists(bbs.channel_file(7)));
        for (int n = 1; n <= N; ++n)
            expect_menu_status(bbs, n);
    }
}
