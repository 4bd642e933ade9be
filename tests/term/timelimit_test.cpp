// The time limit as the console keeps it: a child on a real terminal sets
// a short limit and waits for a key in one of the ways the door does; the
// notice comes once, inside the wait, and the end leaves the door through
// its leave function and farewell, exit code 0, however long the wait
// would have lasted. The line the notice broke into is written again.
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

namespace {

void warn(long long left_ms)
{
    notice(left_ms > 0 ? "[warn before the end]" : "[warn at the end]");
}
void say() { plcr("[say]"); }
void end() { leave_door(say); }
void leave() { plcr("[leave]"); }
void farewell() { plcr("[farewell]"); }

// Starts body in a child on a new terminal with a limit of end_ms, the
// notice warn_ms from the start; returns once the child waits.
void start(Proc& p, void (*body)(), long long end_ms, long long warn_ms)
{
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        console_open();
        set_leave(leave);
        set_farewell(farewell);
        set_time_limit(end_ms, warn_ms, ::warn, end);
        plnr("ready>");
        body();
        plcr("[the wait returned]");
        console_restore();
        _exit(3);
    }
    p.pid = pid;
    p.master = master;
    ASSERT_TRUE(read_until(p, "ready>"));
}

void key_wait() { key_read(); }
void pause_wait() { outstr("\r\nMore\005"); }
void polls()
{
    for (;;)
        wait_input(-1, 20);
}
void line_wait()
{
    char s[81];
    inputl(s, 80);
}

}  // namespace

TEST(ConsoleTimeLimit, NoticeOnceThenLeaveFromEveryWait)
{
    struct Case {
        const char* what;
        void (*body)();
    };
    const Case cases[] = {
        {"a key wait", key_wait},
        {"a pause", pause_wait},
        {"short polls", polls},
        {"a typed line", line_wait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Proc p;
        start(p, c.body, 600, 200);
        if (c.body == line_wait)
            send(p, "half");
        EXPECT_TRUE(read_until(p, "[warn before the end]", 5000)) << p.out;
        EXPECT_EQ(wait_exit(p, 5000), 0) << p.out;
        std::string after = p.out.substr(p.out.find("[warn"));
        EXPECT_EQ(after.find("[warn", 1), std::string::npos) << p.out;   // once
        EXPECT_NE(after.find("[leave]\r\r\n[say]\r\r\n[farewell]"), std::string::npos) << p.out;
        EXPECT_EQ(p.out.find("[the wait returned]"), std::string::npos);
    }
}

// The notice breaks into the line; the line comes back after it, prompt
// and typed keys alike.
TEST(ConsoleTimeLimit, TheLineIsWrittenAgainAfterTheNotice)
{
    Proc p;
    start(p, line_wait, 60000, 300);
    send(p, "half");
    ASSERT_TRUE(read_until(p, "[warn before the end]\r\r\n", 5000)) << p.out;
    EXPECT_TRUE(read_until(p, "ready>half", 5000)) << p.out;
    send(p, "\r");
    EXPECT_EQ(wait_exit(p, 5000), 3) << p.out;   // the wait returned with the line
}

// A notice already due at the start (less time left than the notice's
// lead) comes at the first wait.
TEST(ConsoleTimeLimit, NoticeDueAtTheStartComesAtOnce)
{
    Proc p;
    start(p, key_wait, 400, -1000);
    EXPECT_TRUE(read_until(p, "[warn before the end]", 5000)) << p.out;
    EXPECT_EQ(wait_exit(p, 5000), 0) << p.out;
}

TEST(Notice, OnALineOfItsOwnThenThePlainLineAgain)
{
    struct Case {
        const char* what;
        const char* text;
        const char* wire;   // of the notice "N" (a line end goes out as CR CR LF)
    };
    const Case cases[] = {
        {"a prompt with colours", " \003HChat: \003D(PL4CQ) ?\003h ",
         "\r\r\nN\r\r\n \033[0;1;37mChat: \033[0;1;33m(PL4CQ) ?\033[0;0;37m "},
        {"after a line end", "done\r\n", "\r\r\nN\r\r\n"},
        {"a cursor move", "\004" "0522there", "\r\r\nN\r\r\n"},
        {"a clear", "\006there", "\r\r\nN\r\r\n"},
    };
    ansi = 1;
    ansi_xy = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string wire;
        out_capture(&wire);
        outstr("\n");
        outstr(c.text);
        wire.clear();
        notice("N");
        out_capture(nullptr);
        EXPECT_EQ(wire, c.wire);
    }
    ansi = 0;
    ansi_xy = 0;
}
