// Keyboard input through a real pseudo-terminal: a forked child puts the
// terminal in raw mode as the door does and runs one of the input
// functions, printing what it got; the test types and reads the echo.
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

namespace {

// Starts body in a child on a new terminal; returns once the child's
// console is raw, so nothing typed afterwards is echoed by the kernel.
void start(Proc& p, void (*body)())
{
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        console_open();
        plnr("ready>");
        body();
        console_restore();
        _exit(0);
    }
    p.pid = pid;
    p.master = master;
    ASSERT_TRUE(read_until(p, "ready>"));
}

// What arrives from the child until `end` (included), after p.seen.
std::string output_until(Proc& p, std::string_view end)
{
    std::size_t from = p.seen;
    if (!read_until(p, end, 10000))
        return "timed out after: " + p.out.substr(from);
    return p.out.substr(from, p.seen - from);
}

void print_keys()
{
    for (;;) {
        int k = key_read();
        plnr("<%d>", k);
    }
}

struct KeyCase {
    std::string_view typed, keys;
};
const KeyCase key_cases[] = {
    {"a", "<97>"},
    {"\177", "<8>"},
    {"\033[A", ""},
    {"\033[3~\033[1;5C", ""},
    {"\033OP", ""},
    {"\033x", "<27><120>"},
    {"\033", "<27>"},          // a lone ESC, after its 50 ms
    {"\033\033[B", "<27>"},
    {"\r", "<13>"},
};

}  // namespace

TEST(Keyboard, TranslationThroughTerminal)
{
    Proc p;
    start(p, print_keys);
    for (const auto& c : key_cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        send(p, c.typed);
        send(p, "z");
        EXPECT_EQ(output_until(p, "<122>"), std::string(c.keys) + "<122>");
    }
}

// A sequence split across reads is still dropped whole: the pause between
// the parts only makes the split likely; the result does not depend on it.
TEST(Keyboard, SequenceSplitAcrossReads)
{
    Proc p;
    start(p, print_keys);
    send(p, "\033[1;");
    usleep(200 * 1000);
    send(p, "5Az");
    EXPECT_EQ(output_until(p, "<122>"), "<122>");
}

TEST(Keyboard, InkeyWithoutKeyReturnsZero)
{
    Proc p;
    start(p, [] {
        plnr("[%d]", inkey());
        wait_input(-1, -1);
        plnr("[%c]", inkey());
    });
    EXPECT_EQ(output_until(p, "]"), "[0]");
    send(p, "k");
    EXPECT_EQ(output_until(p, "]"), "[k]");
}

TEST(Keyboard, OnekFoldsEchoesAndWaits)
{
    Proc p;
    start(p, [] {
        for (;;) {
            char set[] = "pl4cq]";
            char c = onek(set);
            plnr("[%c|%s]", c, set);
        }
    });
    struct Case {
        std::string_view typed, out;
    } cases[] = {
        {"p", "P\r\r\n[P|PL4CQ]]"},
        {"xZ\033[Dq", "Q\r\r\n[Q|PL4CQ]]"},   // x, Z and an arrow: no echo
        {"4", "4\r\r\n[4|PL4CQ]]"},
        {"}", "]\r\r\n[]|PL4CQ]]"},           // 125 folds to 93
        {"L", "L\r\r\n[L|PL4CQ]]"},
        {std::string_view("\0c", 2), "C\r\r\n[C|PL4CQ]]"},   // a 0 byte is no key of the set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        send(p, c.typed);
        EXPECT_EQ(output_until(p, "Q]]"), c.out);
    }
}

TEST(Keyboard, InputlEditsAndCuts)
{
    Proc p;
    start(p, [] {
        for (;;) {
            char s[81];
            plnr("[%s]", inputl(s, 2));
        }
    });
    struct Case {
        std::string_view typed, out;
    } cases[] = {
        {"123\r", "123\r\r\n[12]"},
        {"7\r", "7\r\r\n[7]"},
        {"\r", "\r\r\n[]"},
        {"1\1772\r", "1\b \b2\r\r\n[2]"},
        {"\177\010\r", "\r\r\n[]"},             // nothing to remove: no echo
        {"a\tb\033[Dc\r", "abc\r\r\n[ab]"},     // tab and arrow ignored
        {"8\n", "8\r\r\n[8]"},
        {"45\r\n", "45\r\r\n[45]"},             // the LF goes with the CR
        {"6\r", "6\r\r\n[6]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        send(p, c.typed);
        EXPECT_EQ(output_until(p, "]"), c.out);
    }
}

TEST(Keyboard, InputlKeepsEightyCharacters)
{
    Proc p;
    start(p, [] {
        char s[81];
        plnr("[%s]", inputl(s, 200));
    });
    send(p, std::string(100, 'w') + "\r");
    std::string w80(80, 'w');
    EXPECT_EQ(output_until(p, "]"), w80 + "\r\r\n[" + w80 + "]");
}

// wait_input, as the chat loops use it: a key, the other descriptor, or
// the time running out, whichever comes first.
TEST(Keyboard, WaitInputWakesForKeyFdOrTimeout)
{
    int keys[2], other[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(other), 0);
    console_fds(keys[0], STDOUT_FILENO);
    EXPECT_EQ(wait_input(other[0], 0), Wake::timeout);
    EXPECT_EQ(write(other[1], "!", 1), 1);
    EXPECT_EQ(wait_input(other[0], -1), Wake::fd);
    char c;
    EXPECT_EQ(read(other[0], &c, 1), 1);
    EXPECT_EQ(write(keys[1], "\033[Ak", 4), 4);   // the arrow wakes nobody; k does
    EXPECT_EQ(wait_input(other[0], -1), Wake::key);
    EXPECT_EQ(inkey(), 'k');
    EXPECT_EQ(inkey(), 0);
    EXPECT_EQ(write(keys[1], "\033", 1), 1);      // a lone ESC is a key after its 50 ms
    EXPECT_EQ(wait_input(-1, -1), Wake::key);
    EXPECT_EQ(inkey(), 27);
    console_fds(STDIN_FILENO, STDOUT_FILENO);
    for (int fd : {keys[0], keys[1], other[0], other[1]})
        close(fd);
}
