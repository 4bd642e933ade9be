// The caller leaving the door: the terminal closed mid-menu, and the
// signals of a host that ends the call. The door ends with exit code 0 and
// puts the terminal mode back as it found it.
#include "support/bbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <termios.h>

namespace {

constexpr std::string_view MENU_PROMPT = "Chat: (PL4CQ) ? ";

// The terminal's line mode, read through the master side (Linux gives the
// terminal's own settings there).
tcflag_t line_mode(const Proc& p)
{
    termios t{};
    if (tcgetattr(p.master, &t) != 0)
        return 0;
    return t.c_lflag & (ECHO | ICANON | ISIG);
}

}  // namespace

TEST(Leave, HangUpMidMenuEndsTheDoor)
{
    Bbs bbs(1);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 0)));
    ASSERT_TRUE(read_until(p, MENU_PROMPT, 10000));
    auto t0 = std::chrono::steady_clock::now();
    hangup(p);
    EXPECT_EQ(wait_exit(p, 10000), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("exit_ms", static_cast<int>(ms));   // the goal is well under a second
}

TEST(Leave, SignalsRestoreTheTerminal)
{
    Bbs bbs(1);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Proc p;
        ASSERT_TRUE(spawn(p, bbs.door(1, 1, 0)));
        ASSERT_TRUE(read_until(p, MENU_PROMPT, 10000));
        tcflag_t before_exit = line_mode(p);
        EXPECT_EQ(before_exit, 0u);   // raw while it runs
        kill(p.pid, sig);
        EXPECT_EQ(wait_exit(p, 10000), 0);
        EXPECT_EQ(line_mode(p), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
    }
}

TEST(Leave, QuitRestoresTheTerminal)
{
    Bbs bbs(1);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    ASSERT_TRUE(read_until(p, "?\033[0;0;37m ", 10000));
    send(p, "q");
    EXPECT_EQ(wait_exit(p, 10000), 0);
    EXPECT_EQ(line_mode(p), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
}

// Input that ends (a pipe, not a terminal) is the caller gone, too.
TEST(Leave, EndOfInputEndsTheDoor)
{
    Bbs bbs(1);
    bbs.door(1, 1, 0);
    std::string cmd = "cd '" + bbs.node_dir(1) + "' && WWIV_INSTANCE=1 '" KIVRANDO_BIN "' </dev/null >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A refused start-up (exit code 255) puts the terminal back too.
TEST(Leave, RefusedStartRestoresTheTerminal)
{
    TempDir dir;
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.cwd = dir.path;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p, 10000), 255);
    EXPECT_EQ(line_mode(p), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
}
