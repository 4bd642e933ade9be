// Four-way chat end to end: real doors in pseudo-terminals sharing one
// fixture BBS, each door's output read by a terminal emulator, and the
// screens checked cell by cell.
#include "fourway/fourway.h"
#include "node/node.h"
#include "support/bbs.h"
#include "support/door.h"
#include "support/screen.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {


const std::string RULE68(68, '\315');
const std::string RULE78(78, '\315');
const std::string BLANK_ROW = "\272" + std::string(78, ' ') + "\272";

struct Fourway : testing::Test {
    Bbs bbs{5};
    std::string cf = bbs.chat + "CHATFILE.FOR";
    std::unique_ptr<Door> doors[6];

    // The door of instance n, its caller user n + 1, at the main menu.
    Door& start(int n)
    {
        doors[n] = std::make_unique<Door>();
        Door& d = *doors[n];
        Launch l = bbs.door(n, n + 1);
        l.raw = true;
        EXPECT_TRUE(spawn(d.p, l));
        EXPECT_TRUE(read_until(d.p, "PL4CQ", LONG_MS)) << d.p.out;
        return d;
    }
    // Into four-way chat: the screen is drawn before the chat file is
    // looked at, so only a key that the loop answers tells that this door
    // has taken its place in the file (the help box, here).
    Door& enter(int n)
    {
        Door& d = enter_only(n);
        send(d.p, "\017");
        EXPECT_TRUE(read_until(d.p, "Who's On", LONG_MS)) << d.p.out;
        return d;
    }
    Door& enter_only(int n)
    {
        Door& d = start(n);
        send(d.p, "4");
        EXPECT_TRUE(read_until(d.p, "Ctrl-O for Help)", LONG_MS)) << d.p.out;
        return d;
    }
};

TEST_F(Fourway, Frame)
{
    Door& d = enter_only(1);
    ASSERT_TRUE(d.until([](const Screen& s) { return s.text(24, 1, 1) == "\310"; })) << [&] { std::string a; for (int r = 1; r <= 24; ++r) a += d.s.text(r) + "|\n"; return a; }();
    std::string title[] = {"", "\311", "\314", "\314", "\314"};
    std::string right[] = {"", "\273", "\271", "\271", "\271"};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(d.s.text(5 * n - 4), title[n] + "\315\315 Inst " + std::to_string(n) + " " + RULE68 + right[n]);
        for (int r = 5 * n - 3; r <= 5 * n; ++r)
            EXPECT_EQ(d.s.text(r), BLANK_ROW);
    }
    EXPECT_EQ(d.s.text(21), "\314" + RULE78 + "\271");
    EXPECT_EQ(d.s.text(22), "\272    ANSI Real Time Four-Way Chat .......... (ESC to Exit, Ctrl-O for Help)    \272");
    EXPECT_EQ(d.s.text(23), BLANK_ROW);
    EXPECT_EQ(d.s.text(24), "\310" + RULE78 + "\274");
    // Borders in colour e (blue), labels and caption in colour D (bold yellow).
    EXPECT_EQ(d.s.cell(1, 1).fg, 4);
    EXPECT_EQ(d.s.cell(6, 80).fg, 4);
    EXPECT_EQ(d.s.cell(1, 5).fg, 3);
    EXPECT_TRUE(d.s.cell(1, 5).bold);
    EXPECT_EQ(d.s.cell(22, 6).fg, 3);
    Instancerec r = bbs.instance(1);
    EXPECT_EQ(r.loc, LOC_KIVRANDO);
    EXPECT_EQ(r.subloc, SUBLOC_FOURWAY);
    // The frame byte for byte: the borders' colour is set once, at the
    // start, and again after each label, never before a junction's rules.
    const std::string blue = "\033[0;0;34m", yellow = "\033[0;1;33m";
    std::string frame = "\033[2J\033[H" + blue;
    for (int n = 1; n <= 4; ++n) {
        frame += title[n] + "\315\315 " + yellow + "Inst " + std::to_string(n) + blue + " " + RULE68 + right[n];
        for (int row = 0; row < 4; ++row)
            frame += BLANK_ROW;
    }
    frame += "\314" + RULE78 + "\271\272    " + yellow + "ANSI Real Time Four-Way Chat .......... (ESC to Exit, Ctrl-O for Help)" +
             blue + "    \272" + BLANK_ROW + "\310" + RULE78 + "\274";
    EXPECT_NE(d.p.out.find(frame), std::string::npos);
}

TEST_F(Fourway, TypingShowsInTheTypistsWindowOnEveryScreen)
{
    Door& one = enter(1);
    Door& two = enter(2);
    send(one.p, "hi");
    for (Door* d : {&two, &one}) {
        EXPECT_TRUE(d->shows(2, 2, "hi")) << d->s.text(2);
        EXPECT_EQ(d->s.cell(2, 2).fg, 2);   // instance 1's colour in the fixture
    }
    send(two.p, "yo");
    send(one.p, "\r!");                     // Enter: the next row
    send(one.p, "\177\177");               // Backspace twice: the "!", then across to column 78
    send(one.p, "\025");                   // Ctrl-U erases too: column 78 of row 2
    send(one.p, std::string("\310\001\022\000", 4));   // above 127, Ctrl-A, Ctrl-R, a 0 byte: nothing
    send(one.p, "z");
    for (Door* d : {&one, &two}) {
        EXPECT_TRUE(d->shows(2, 76, " z ")) << d->s.text(2);
        EXPECT_EQ(d->s.text(3, 2, 3), "   ");
        EXPECT_EQ(d->s.text(2, 2, 3), "hi ");
        EXPECT_TRUE(d->shows(7, 2, "yo ")) << d->s.text(7);
    }
    // Every keystroke is one record; the control keys wrote none.
    EXPECT_EQ(read_file(cf).size(), 10u * FW_CHATREC_SIZE);
}

// Ctrl-N sent SO to every other participant's terminal, which then drew
// line drawing until it was reset. It has no meaning of its own: nothing
// shows for it on any screen, and it takes no column.
TEST_F(Fourway, CtrlNShowsNothingOnAnyScreen)
{
    Door& one = enter(1);
    Door& two = enter(2);
    std::size_t from = two.p.out.size();
    send(one.p, "a\016b");
    for (Door* d : {&two, &one})
        EXPECT_TRUE(d->shows(2, 2, "ab ")) << d->s.text(2);
    EXPECT_EQ(two.p.out.find('\016', from), std::string::npos);
    EXPECT_EQ(one.p.out.find('\016'), std::string::npos);
}

TEST_F(Fourway, LateComerSeesNoEarlierText)
{
    Door& one = enter(1);
    send(one.p, "early");
    ASSERT_TRUE(one.shows(2, 2, "early"));
    Door& three = enter(3);
    send(one.p, "X");
    send(three.p, "Y");
    EXPECT_TRUE(three.shows(2, 2, "X")) << three.s.text(2);
    EXPECT_TRUE(three.shows(12, 2, "Y")) << three.s.text(12);
    EXPECT_TRUE(one.shows(2, 2, "earlyX"));
    EXPECT_TRUE(one.shows(12, 2, "Y"));
}

TEST_F(Fourway, HelpBoxAndTitleRows)
{
    Door& d = enter_only(1);
    send(d.p, "\017");   // Ctrl-O
    ASSERT_TRUE(d.shows(23, 49, "Ctrl-W -- Who's On")) << d.s.text(23);
    EXPECT_EQ(d.s.text(22), "\272    Chat commands:   Ctrl-O -- This Menu       Esc    -- Quit Chat" +
                                std::string(12, ' ') + "\272");
    EXPECT_EQ(d.s.text(23), "\272" + std::string(21, ' ') + "Ctrl-P -- Page Someone    Ctrl-W -- Who's On" +
                                std::string(13, ' ') + "\272");
    send(d.p, "\027");   // Ctrl-W: who is where, in the title rows
    EXPECT_TRUE(d.until([](const Screen& s) { return s.text(1).find("ALICE") != std::string::npos; }))
        << d.s.text(1);
    EXPECT_NE(d.s.text(1).find("Four-Way Chat"), std::string::npos) << d.s.text(1);
    EXPECT_EQ(d.s.text(1, 1, 11), "\311\315\315 Inst 1 ");
    EXPECT_EQ(read_file(cf), "");
}

// Under a WWIV host the title rows stay as they are drawn until Ctrl-W;
// from then on they are kept true: a caller who leaves the chat shows at
// the menu, without a key, and the labels stay "Inst n".
TEST_F(Fourway, TitlesKeptTrueAfterCtrlW)
{
    Door& one = enter(1);
    Door& two = enter(2);
    read_for(one.p, 700);   // longer than a look of the titles: nothing is written
    one.pump();
    EXPECT_EQ(one.s.text(6), "\314\315\315 Inst 2 " + RULE68 + "\271");
    send(one.p, "\027");   // Ctrl-W
    ASSERT_TRUE(one.shows(6, 14, "BOB")) << one.s.text(6);
    EXPECT_TRUE(one.shows(6, 37, "Four-Way Chat")) << one.s.text(6);
    send(two.p, "\033");
    ASSERT_TRUE(read_until(two.p, "PL4CQ", LONG_MS));
    EXPECT_TRUE(one.shows(6, 37, "KIVRANDO Menu")) << one.s.text(6);
    EXPECT_EQ(one.s.text(6, 1, 12), "\314\315\315 Inst 2 \315");
    EXPECT_EQ(one.s.text(1, 1, 12), "\311\315\315 Inst 1 \315");
}

TEST_F(Fourway, PageFromTheMessageRows)
{
    Door& one = enter(1);
    Door& two = enter(2);
    send(one.p, "\020");   // Ctrl-P
    ASSERT_TRUE(one.shows(22, 3, "Which instance to page ?")) << one.s.text(22);
    EXPECT_EQ(one.s.text(23), BLANK_ROW);
    // While the dialogue waits, nothing is shown; afterwards all of it.
    send(two.p, "wx");
    ASSERT_TRUE(two.shows(7, 2, "wx"));
    read_for(one.p, 100);
    one.pump();
    EXPECT_EQ(one.s.text(7), BLANK_ROW);
    send(one.p, "2\r");
    EXPECT_TRUE(one.shows(6, 73, "Paged!")) << one.s.text(6);
    EXPECT_TRUE(one.shows(23, 3, "Instance 2 paged.")) << one.s.text(23);
    send(one.p, " ");      // past the pause
    send(one.p, "k");
    EXPECT_TRUE(one.shows(2, 2, "k")) << one.s.text(2);
    EXPECT_TRUE(one.shows(7, 2, "wx")) << one.s.text(7);
}

TEST_F(Fourway, EscLeavesAndTheLastOneDeletesTheFile)
{
    Door& one = enter(1);
    Door& two = enter(2);
    send(one.p, "\033[A");   // an arrow key: dropped whole, no ESC
    send(one.p, "a");
    ASSERT_TRUE(one.shows(2, 2, "a"));
    send(one.p, "\033");
    ASSERT_TRUE(read_until(one.p, "PL4CQ", LONG_MS));
    EXPECT_TRUE(file_exists(cf));
    EXPECT_EQ(bbs.instance(1).subloc, SUBLOC_MENU);
    send(two.p, "\003");     // Ctrl-C leaves too
    ASSERT_TRUE(read_until(two.p, "PL4CQ", LONG_MS));
    EXPECT_FALSE(file_exists(cf));
    EXPECT_EQ(read_file(cf).size(), 0u);
    EXPECT_EQ(bbs.instance(2).subloc, SUBLOC_MENU);
    // The next entry starts a fresh file.
    send(one.p, "4n");
    ASSERT_TRUE(one.shows(2, 2, "n "));
    EXPECT_EQ(read_file(cf).size(), FW_CHATREC_SIZE);
}

// The caller gone, by hang-up or by a signal: the chat is left as by ESC.
TEST_F(Fourway, CallerGoneLeavesTheChat)
{
    for (int sig : {0, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Door& one = enter(1);
        if (sig == 0)
            hangup(one.p);
        else
            kill(one.p.pid, sig);
        EXPECT_EQ(wait_exit(one.p, LONG_MS), 0);
        EXPECT_FALSE(file_exists(cf));
        Instancerec r = bbs.instance(1);
        EXPECT_EQ(r.loc, LOC_KIVRANDO);
        EXPECT_EQ(r.subloc, SUBLOC_MENU);
    }
}

TEST_F(Fourway, InstanceFiveIsRefused)
{
    Door& five = start(5);
    send(five.p, "4");
    ASSERT_TRUE(read_until(five.p, "Four-Way Chat is for instances 1 to 4 only.", LONG_MS)) << five.p.out;
    EXPECT_FALSE(file_exists(cf));
    EXPECT_EQ(bbs.instance(5).subloc, SUBLOC_MENU);
}

// There is no local echo: a keystroke whose record cannot be written (the
// file was deleted under us) never shows.
TEST_F(Fourway, OwnKeystrokeShowsOnlyFromTheFile)
{
    Door& one = enter(1);
    std::remove(cf.c_str());
    send(one.p, "q\027");    // a key, then Ctrl-W as a marker that it was handled
    ASSERT_TRUE(one.until([](const Screen& s) { return s.text(1).find("ALICE") != std::string::npos; }));
    EXPECT_EQ(one.s.text(2), BLANK_ROW);
    EXPECT_FALSE(file_exists(cf));
}

// Four callers typing at once, each at most FW_KEYS_PER_S a second (the
// chat takes no more of one writer): the one order of records in the file
// puts the same text into each window on every screen.
TEST_F(Fourway, FourTypingAtOnceSeeTheSame)
{
    for (int n = 1; n <= 4; ++n)
        enter(n);
    std::string typed[5];
    for (int n = 1; n <= 4; ++n) {
        for (int i = 0; i < 120; ++i)
            typed[n] += static_cast<char>('a' + (i * 7 + n) % 26);
        typed[n] += "\r" + std::to_string(n) + "!";
    }
    // Ten keys each, then a wait that makes it under FW_KEYS_PER_S a second.
    constexpr std::size_t CHUNK = 10;
    constexpr int CHUNK_MS = static_cast<int>(CHUNK * 1000 * 3 / 2 / FW_KEYS_PER_S);
    for (std::size_t at = 0; at < typed[1].size(); at += CHUNK) {
        for (int n = 1; n <= 4; ++n)
            send(doors[n]->p, typed[n].substr(at, CHUNK));
        for (int n = 1; n <= 4; ++n)
            read_for(doors[n]->p, CHUNK_MS / 4);
    }
    for (int n = 1; n <= 4; ++n) {
        Door& d = *doors[n];
        SCOPED_TRACE(n);
        for (int w = 1; w <= 4; ++w) {
            int top = 5 * w - 3;
            EXPECT_TRUE(d.shows(top + 2, 2, std::to_string(w) + "! ")) << d.s.text(top + 2);
            EXPECT_EQ(d.s.text(top, 2, 77), typed[w].substr(0, 77));
            EXPECT_EQ(d.s.text(top + 1, 2, 43), typed[w].substr(77, 43));
        }
    }
    for (int n = 2; n <= 4; ++n)
        for (int row = 1; row <= 24; ++row)
            EXPECT_EQ(doors[n]->s.text(row), doors[1]->s.text(row)) << "row " << row << " of instance " << n;
    EXPECT_EQ(read_file(cf).size(), 4u * 123u * FW_CHATREC_SIZE);
}

}  // namespace
