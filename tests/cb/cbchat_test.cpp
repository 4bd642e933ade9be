// CB chat end to end: real instances of the built door in pseudo-terminals
// on one fixture BBS, entering a channel from the menu and talking through
// the shared channel file. Every wait is a read_until with a generous
// limit; absence is shown by a later line arriving first.
#include "cb/cb.h"
#include "node/node.h"
#include "support/bbs.h"
#include "support/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

namespace {

constexpr int WAIT = 20000;
const std::string RESET = "\033[0;0;37m";                       // "\003h"

// The wire form of instance n's colour: the fixture's KIVRANDO.CFG gives
// instances 1 to 8 the values 2, 3, 6, 5, 1, 4, 7 and 34.
std::string colour(int n)
{
    static const char* const wire[8] = {
        "\033[0;1;32m", "\033[0;1;33m", "\033[0;1;36m", "\033[0;1;35m",
        "\033[0;1;31m", "\033[0;1;34m", "\033[0;1;37m", "\033[0;0;32m",
    };
    return wire[(n - 1) % 8];
}

std::string prompt(int n) { return "\033[0;1;33m:" + colour(n); }

// A record of instance fr as a reader with ANSI shows it.
std::string shown(int fr, const std::string& text) { return colour(fr) + text + RESET + "\r\r\n"; }

// The door l (instance n) from the menu into CB chat on chnl.
void enter(Proc& p, const Launch& l, int n, int ansi = 1, int chnl = 7)
{
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT));
    send(p, "c");
    ASSERT_TRUE(read_until(p, "Select Channel", WAIT));
    send(p, std::to_string(chnl) + "\r");
    ASSERT_TRUE(read_until(p, "(/H for Help)", WAIT));
    ASSERT_TRUE(read_until(p, ansi ? prompt(n) : "\r\n:", WAIT));
}

// Instance n, caller user n, from the menu into CB chat on chnl.
void enter(Proc& p, const Bbs& bbs, int n, int ansi = 1, int chnl = 7)
{
    enter(p, bbs.door(n, n, ansi), n, ansi, chnl);
}

// What p showed from its current read position up to `needle` (included).
std::string until(Proc& p, const std::string& needle);

// SYSOP, ALICE and BOB on instances 1 to 3 and channel 7, once SYSOP has
// seen the last of them arrive.
void three_on_channel(const Bbs& bbs, Proc& a, Proc& b, Proc& c)
{
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    enter(c, bbs, 3);
    until(a, shown(3, "BOB: is on the air."));
}


std::string until(Proc& p, const std::string& needle)
{
    std::size_t from = p.seen;
    if (!read_until(p, needle, WAIT)) {
        ADD_FAILURE() << "timed out waiting for " << ::testing::PrintToString(needle)
                      << " after: " << ::testing::PrintToString(p.out.substr(from));
        return "";
    }
    return p.out.substr(from, p.seen - from);
}

// The chat lines ("NAME: Ln-k") of a channel file, as (writer, "Ln-k").
std::vector<std::pair<int, std::string>> lines_of(const std::string& f)
{
    std::vector<std::pair<int, std::string>> v;
    for (std::size_t at = 0; at + CB_CHATREC_SIZE <= f.size();) {
        std::array<std::uint8_t, CB_CHATREC_SIZE> h{};
        std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), h.size(), h.begin());
        CB_Chatrec r;
        decode(h, r);
        if (r.msg_len < 1 || at + CB_CHATREC_SIZE + static_cast<std::size_t>(r.msg_len) > f.size())
            break;
        std::string text = f.substr(at + CB_CHATREC_SIZE, static_cast<std::size_t>(r.msg_len) - 1);
        std::size_t colon = text.find(": L");
        if (colon != std::string::npos)
            v.emplace_back(r.fr_node, text.substr(colon + 2));
        at += CB_CHATREC_SIZE + static_cast<std::size_t>(r.msg_len);
    }
    return v;
}

Instancerec status(const Bbs& bbs, int n) { return bbs.instance(n); }

// Milliseconds left until deadline (at least 1).
int left_ms(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return ms < 1 ? 1 : static_cast<int>(ms);
}

std::size_t count(const std::string& hay, const std::string& needle)
{
    std::size_t k = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++k;
    return k;
}

}  // namespace

TEST(CbChat, TwoInstancesExchangeLinesInTheSendersColour)
{
    Bbs bbs(3);
    Proc a, b, c;
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    enter(c, bbs, 3, 0);   // a caller without ANSI
    EXPECT_NE(until(a, shown(3, "BOB: is on the air.")).find(shown(2, "ALICE: is on the air.")), std::string::npos);
    send(a, "hello all\r");
    std::string got = until(b, "SYSOP: hello all" + RESET + "\r\r\n");
    EXPECT_NE(got.find(shown(1, "SYSOP: hello all")), std::string::npos) << got;
    std::string plain = until(c, "SYSOP: hello all\r\r\n");
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
    send(b, "hi sysop\r");
    got = until(a, "ALICE: hi sysop" + RESET + "\r\r\n");
    EXPECT_NE(got.find(shown(2, "ALICE: hi sysop")), std::string::npos) << got;
    send(a, "second\r");
    until(b, shown(1, "SYSOP: second"));
    // The writer polled after each of its lines: it never showed its own.
    EXPECT_EQ(count(a.out, "SYSOP: hello"), 0u);
    EXPECT_EQ(count(a.out, "SYSOP: second"), 0u);
    EXPECT_EQ(count(a.out, "SYSOP: is on the air."), 0u);
    // What was said before a caller arrived is never shown to them.
    EXPECT_EQ(count(b.out, "SYSOP: is on the air."), 0u);
    EXPECT_EQ(count(c.out, "ALICE: is on the air."), 0u);

    // The receiving screen, cell by cell: the sender's colour on the text.
    Screen s;
    s.feed(b.out);
    int row = 0;
    for (int r = 1; r <= s.rows; ++r)
        if (s.text(r).rfind("SYSOP: hello all", 0) == 0)
            row = r;
    ASSERT_GT(row, 0);
    Cell cl = s.cell(row, 1);
    EXPECT_EQ(cl.fg, 2);        // instance 1: green, bold
    EXPECT_TRUE(cl.bold);
    EXPECT_EQ(s.cell(row + 1, 1).ch, static_cast<std::uint32_t>(':'));   // the next prompt below it
}

TEST(CbChat, PrivateLineReachesOneInstanceOnlyAndBbsLineLeavesAMessage)
{
    Bbs bbs(3);
    Proc a, b, c;
    three_on_channel(bbs, a, b, c);
    send(a, "//3 hello\r");
    send(a, "/B2 hi there\r");
    send(a, "//x nope\r//\r/Bx nope\r/B\r");   // no digit third: no command at all
    send(a, "//0 all\r");
    send(a, "marker\r");
    std::string to3 = until(c, shown(1, "SYSOP: marker"));
    std::size_t hello = to3.find(shown(1, " HELLO"));   // the two may arrive in different polls
    EXPECT_NE(hello, std::string::npos) << to3;
    EXPECT_NE(to3.find(shown(1, " ALL"), hello), std::string::npos) << to3;
    std::string to2 = until(b, shown(1, "SYSOP: marker"));
    EXPECT_EQ(to2.find("HELLO"), std::string::npos) << to2;
    EXPECT_EQ(to2.find("HI THERE"), std::string::npos) << to2;
    EXPECT_NE(to2.find(shown(1, " ALL")), std::string::npos) << to2;
    EXPECT_EQ(read_file(bbs.channel_file(7)).find("NOPE"), std::string::npos);
    std::vector<std::string> msgs;
    for (const auto& e : std::filesystem::directory_iterator(bbs.data))
        if (e.path().filename().string().find("MSG") != std::string::npos)
            msgs.push_back(e.path().filename().string());
    EXPECT_EQ(msgs, std::vector<std::string>{"MSG00000.002"});
    std::string msg = read_file(bbs.data + "MSG00000.002");
    ASSERT_EQ(msg.size(), INST_MSG_HEADER_SIZE + 10);
    EXPECT_EQ(msg.substr(INST_MSG_HEADER_SIZE), std::string(" HI THERE") + '\0');
    EXPECT_EQ(read_file(bbs.channel_file(7)).find("HI THERE"), std::string::npos);
}

TEST(CbChat, ChangeOfChannelAndQuitLeaveFilesToTheLastCaller)
{
    Bbs bbs(2);
    Proc a, b;
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    until(a, shown(2, "ALICE: is on the air."));
    for (const char* bad : {"0\r", "41\r", "x\r", "\r"}) {
        SCOPED_TRACE(bad);
        send(a, std::string("/c\r") + bad);
        std::string said = until(a, "\033[0;1;31mBad Channel!" + RESET + "\r\r\n");
        EXPECT_NE(said.find("Select Channel"), std::string::npos) << said;
    }
    send(a, "/C\r7\r");
    until(a, "Your already on channel 7! Not changed.");
    send(a, "/C\r8\r");
    until(b, shown(1, "SYSOP: has left this channel."));
    until(a, "Select Channel");
    until(a, prompt(1));   // on channel 8 now
    EXPECT_TRUE(file_exists(bbs.channel_file(7)));    // ALICE is still on it
    EXPECT_TRUE(file_exists(bbs.channel_file(8)));
    EXPECT_EQ(status(bbs, 1).subloc, 8);
    send(b, "/q\r");
    until(b, "PL4CQ");
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));   // the last caller left it
    EXPECT_EQ(status(bbs, 2).loc, 12);
    EXPECT_EQ(status(bbs, 2).subloc, 0);
    send(a, "/Q\r");
    until(a, "PL4CQ");
    EXPECT_FALSE(file_exists(bbs.channel_file(8)));
    EXPECT_EQ(status(bbs, 1).subloc, 0);
    send(a, "q");
    EXPECT_EQ(wait_exit(a, WAIT), 0);
}

TEST(CbChat, WhosOnAndPagingFromAChannel)
{
    Bbs bbs(2);
    Proc a, b;
    enter(a, bbs, 1, 0);
    enter(b, bbs, 2);
    until(a, "ALICE: is on the air.");
    const std::string bottom = "-----------\r\r\n\r\r\n";   // the listing's last rule and its blank line
    send(a, "/w\r");
    EXPECT_EQ(count(until(a, bottom), "CB Chat, Channel 7"), 2u);
    send(a, "/p\r");
    std::string paging = until(a, "Which instance to page ? ");
    EXPECT_EQ(count(paging, "CB Chat, Channel 7"), 2u);   // the listing comes first
    send(a, "2\r");
    until(a, "Instance 2 paged. - Press any Key to Continue");
    send(a, " ");
    until(a, "\r\n:");
    std::string msg = read_file(bbs.data + "MSG00000.002");
    EXPECT_NE(msg.find("is paging you to chat.  Use /C to enter KIVRANDO."), std::string::npos);
    EXPECT_EQ(status(bbs, 1).subloc, 7);
}

TEST(CbChat, HelpUnknownCommandsAndActionModeTexts)
{
    Bbs bbs(1);
    Proc a;
    enter(a, bbs, 1, 0);
    send(a, "/h\r");
    std::string help = until(a, "/P ..... Page Someone\r\r\n\r\r\n");
    EXPECT_NE(help.find("\r\r\nCB Chat commands:\r\r\n\r\r\n"
                        "/A ..... Action Mode     /H ..... This Menu       /C ..... Change Channel\r\r\n"
                        "/Q ..... Quit Chat       /W ..... Who's On        /P ..... Page Someone\r\r\n\r\r\n"),
              std::string::npos)
        << help;
    send(a, "/X\r/H \r/a");   // no Enter: the interval ends the command line
    std::string after = until(a, " ACTION Mode On!\r\r\n");
    EXPECT_EQ(count(after, "\r\n:"), 2u) << after;   // /X and "/H ": nothing but a new prompt
    send(a, "/?\r");
    std::string listing = until(a, "to display message\r\r\n\r\r\n");
    EXPECT_NE(listing.find("Action Verb List:\r\r\n\r\r\nHUG       WAVE      HI        "), std::string::npos) << listing;
    EXPECT_NE(listing.find("NIGHT     \r\r\n\r\r\nUsage:  'ACTION (USERNAME or NODE)' or 'ACTION ?'"), std::string::npos)
        << listing;
    std::remove((bbs.node_dir(1) + "/KIVRANDO.ACT").c_str());
    send(a, "/H\r");
    until(a, "ERROR - KIVRANDO.ACT Not found.\r\r\nACTION Mode Turned off.\r\r\n");
    send(a, "/A\r/A\r");
    until(a, " ACTION Mode On!\r\r\n");
    until(a, " ACTION Mode Turned off.\r\r\n");
}

TEST(CbChat, ActionVerbsWithAndWithoutATarget)
{
    Bbs bbs(4);
    Proc a, b, c;
    three_on_channel(bbs, a, b, c);
    send(a, "/A\r");
    until(a, " ACTION Mode On!");
    struct Case { std::string line, actor, others, target; int to; };
    const Case cases[] = {
        {"hug", "You open your arms wide for a big warm hug.", "SYSOP opens both arms wide for a big warm hug ", "", 0},
        {"HUG bob", "You open your arms wide for a big warm hug.", "SYSOP opens both arms wide for a big warm hug BOB",
         "SYSOP wraps you in a big warm hug!", 3},
        {"wave 2", "You wave hello.", "SYSOP waves hello ALICE", "SYSOP waves hello to you.", 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        send(a, k.line + "\r");
        // The actor's own text comes straight after the typed line, uncoloured.
        until(a, k.line + RESET + "\r\r\n" + k.actor + "\r\r\n");
        for (int n : {2, 3}) {
            Proc& p = n == 2 ? b : c;
            std::string want = n == k.to ? k.target : k.others;
            std::string other = n == k.to ? k.others : k.target;
            std::string got = until(p, shown(1, want));
            if (!other.empty()) {
                EXPECT_EQ(got.find(other), std::string::npos) << n << ": " << got;   // one text per reader
            }
        }
    }
    send(a, "hug ?\r");
    until(a, "ACTION 'HUG':\r\r\nSYSOP opens both arms wide for a big warm hug USERNAME\r\r\n");
    send(a, "hug zed\r");
    until(a, " User not in Chat\r\r\n");
    send(a, "hug 9\r");
    until(a, " That node is not installed!\r\r\n User not in Chat\r\r\n");
    send(a, "hugs are nice\r");   // no verb: ordinary chat
    std::string rest = until(b, shown(1, "SYSOP: hugs are nice"));
    EXPECT_EQ(rest.find("USERNAME"), std::string::npos);
    EXPECT_EQ(rest.find("zed"), std::string::npos);
    EXPECT_EQ(rest.find("ZED"), std::string::npos);
}

TEST(CbChat, LineEditorEndsLinesByIntervalEnterAndLength)
{
    Bbs bbs(2);
    Proc a, b;
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    until(a, shown(2, "ALICE: is on the air."));
    until(a, prompt(1));
    send(a, "\177\177helx\177lo\r");   // Backspace on the empty line does nothing
    until(b, shown(1, "SYSOP: hello"));
    EXPECT_EQ(until(a, "lo"), "helx\b \blo");
    send(a, "half a line");   // no Enter: the interval ends it
    until(b, shown(1, "SYSOP: half a line"));
    send(b, "\r");            // Enter alone: a line of one blank
    until(a, shown(2, "ALICE:  "));
    send(a, std::string(385, 'x') + "\r");   // the 381st character ends the line
    until(b, shown(1, "SYSOP: " + std::string(381, 'x')));
    until(b, shown(1, "SYSOP: xxxx"));
}

TEST(CbChat, LongNameIsCutIn15InLinesOnlyAndWholeInTheOtherTexts)
{
    const std::string name = "ABCDEFGHIJKLMNOPQRST";
    Bbs bbs(2, {name, "ALICE"});
    Proc a, b;
    enter(b, bbs, 2);
    enter(a, bbs, 1);
    until(b, shown(1, name + ": is on the air."));
    send(a, "hi\r");
    until(b, shown(1, "ABCDEFGHIJKLMNO: hi"));
    send(a, "/C\r8\r");
    until(b, shown(1, name + ": has left this channel."));
    until(a, prompt(1));
    send(a, "/C\r7\r");
    until(b, shown(1, name + ": is on the air."));
    until(a, prompt(1));
    send(a, "/Q\r");
    until(b, shown(1, name + " - has signed off."));
}

// An idle interval without new records prints nothing, not even a prompt;
// one in which only a record for another instance arrived prints a line
// end and the prompt; one with a record prints a line end, the record and
// the prompt.
namespace {

// SYSOP (a, instance 1, door la) and ALICE (b) on channel 7, once SYSOP
// has seen ALICE arrive and shows the prompt.
void two_on_channel(const Bbs& bbs, const Launch& la, Proc& a, Proc& b)
{
    enter(a, la, 1);
    enter(b, bbs, 2);
    until(a, shown(2, "ALICE: is on the air.") + prompt(1));
}

// What a's idle intervals show: nothing while nothing new came, a line end
// and the prompt for a record meant for another instance, a line end, the
// record and the prompt for one meant for all.
void idle_intervals(Proc& a, Proc& b)
{
    read_quiet(a, 500, 5000);   // several intervals, when the machine lets them pass
    EXPECT_EQ(a.out.substr(a.seen), "");
    send(b, "//3 not for you\r");
    EXPECT_EQ(until(a, prompt(1)), "\r\r\n" + prompt(1));
    send(b, "hey\r");
    EXPECT_EQ(until(a, prompt(1)), "\r\r\n" + shown(2, "ALICE: hey") + prompt(1));
}

// As two_on_channel, both with an interval of 10 s (cb_delay 100).
void two_at_long_intervals(const Bbs& bbs, Proc& a, Proc& b)
{
    bbs.write_cfg(1, 100);
    bbs.write_cfg(2, 100);
    two_on_channel(bbs, bbs.door(1, 1), a, b);
}

}  // namespace

TEST(CbChat, IdleIntervalsShowAPromptOnlyAfterAChange)
{
    Bbs bbs(2);
    bbs.write_cfg(1, 1);   // instance 1: an interval of 100 ms
    Proc a, b;
    two_on_channel(bbs, bbs.door(1, 1), a, b);
    idle_intervals(a, b);
}

// A caller who has typed nothing on the line sees each line of another at
// once, each followed by the prompt. The interval here is 10 s (cb_delay
// 100): four lines in a row, each sent once the last has shown, would take
// three intervals (30 s) at least if only the interval showed them, more
// than the one wait they all must fit in.
TEST(CbChat, IdleCallerSeesEachLineWithoutWaitingForTheInterval)
{
    Bbs bbs(3);
    Proc a, b;
    two_at_long_intervals(bbs, a, b);
    EXPECT_EQ(inotify_instances(a.pid), 1);   // the watch of the chat directory
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        std::string line = "line " + std::to_string(k);
        send(b, line + "\r");
        std::size_t from = a.seen;
        ASSERT_TRUE(read_until(a, shown(2, "ALICE: " + line) + prompt(1), left_ms(deadline)));
        EXPECT_EQ(a.out.substr(from, a.seen - from), "\r\r\n" + shown(2, "ALICE: " + line) + prompt(1));
    }
    // Lines of another channel in the same directory show nothing.
    Proc c;
    enter(c, bbs.door(3, 3), 3, 1, 8);
    send(c, "elsewhere\r");
    send(b, "after\r");
    EXPECT_EQ(until(a, prompt(1)), "\r\r\n" + shown(2, "ALICE: after") + prompt(1));
}

// A line wakes only the doors of its channel: while ten lines go by on
// channel 7, the idle doors on channel 8 are not once put on a processor
// (counted from the kernel's scheduler statistics), and still hear their
// own channel at once afterwards.
TEST(CbChat, ALineWakesNoDoorOfAnotherChannel)
{
    Bbs bbs(4);
    Proc a, b, c, d;
    enter(c, bbs, 3, 1, 8);
    enter(d, bbs, 4, 1, 8);
    until(c, shown(4, "CAROL: is on the air.") + prompt(3));
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    until(a, shown(2, "ALICE: is on the air.") + prompt(1));
    long long c0 = wakeups(c.pid), d0 = wakeups(d.pid);
    ASSERT_GT(c0, 0);
    ASSERT_GT(d0, 0);
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        send(b, "line " + std::to_string(k) + "\r");
        until(a, shown(2, "ALICE: line " + std::to_string(k)) + prompt(1));
    }
    EXPECT_EQ(wakeups(c.pid) - c0, 0);
    EXPECT_EQ(wakeups(d.pid) - d0, 0);
    send(d, "still here\r");
    EXPECT_EQ(until(c, prompt(3)), "\r\r\n" + shown(4, "CAROL: still here") + prompt(3));
}

// Where no watch can be had, doors on two channels each still show every
// line of their own channel, in order, and none of the other's.
TEST(CbChat, WithoutAWatchEachChannelStillSeesEveryLine)
{
    Bbs bbs(4);
    Proc p[4];
    for (int n = 1; n <= 4; ++n) {
        bbs.write_cfg(n, 1);   // an interval of 100 ms
        Launch l = bbs.door(n, n);
        l.no_inotify = true;
        enter(p[n - 1], l, n, 1, n <= 2 ? 7 : 8);
        EXPECT_EQ(inotify_instances(p[n - 1].pid), 0);
    }
    until(p[0], shown(2, "ALICE: is on the air."));
    until(p[2], shown(4, "CAROL: is on the air."));
    for (int k = 1; k <= 5; ++k) {
        send(p[1], "seven " + std::to_string(k) + "\r");
        send(p[3], "eight " + std::to_string(k) + "\r");
    }
    std::size_t from[2] = {p[0].seen, p[2].seen};
    until(p[0], shown(2, "ALICE: seven 5"));
    until(p[2], shown(4, "CAROL: eight 5"));
    std::string seen7 = p[0].out.substr(from[0]), seen8 = p[2].out.substr(from[1]);
    std::size_t at7 = 0, at8 = 0;
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        at7 = seen7.find(shown(2, "ALICE: seven " + std::to_string(k)), at7);
        at8 = seen8.find(shown(4, "CAROL: eight " + std::to_string(k)), at8);
        EXPECT_NE(at7, std::string::npos);
        EXPECT_NE(at8, std::string::npos);
    }
    EXPECT_EQ(seen7.find("eight"), std::string::npos);
    EXPECT_EQ(seen8.find("seven"), std::string::npos);
}

// Once the caller has typed a character, another's line waits for the end
// of the caller's own line: it comes after the line end of the Enter.
TEST(CbChat, CallerWhoHasTypedSeesOthersLinesOnlyAfterEnter)
{
    Bbs bbs(2);
    Proc a, b;
    two_at_long_intervals(bbs, a, b);
    send(a, "x");
    until(a, "x");
    send(b, "while you type\r");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT);
    while (read_file(bbs.channel_file(7)).find("ALICE: while you type") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        read_for(a, 10);
    send(a, "\r");
    EXPECT_EQ(until(a, prompt(1)), RESET + "\r\r\n" + shown(2, "ALICE: while you type") + prompt(1));
    until(b, shown(1, "SYSOP: x"));
}

// Where no inotify instance can be had, the channel is looked at when the
// interval runs out, as it always was: an idle interval with nothing new
// shows nothing, a change shows with the prompt, and a partly typed line
// goes out when the interval ends it.
TEST(CbChat, WithoutAWatchTheIntervalShowsTheLines)
{
    Bbs bbs(2);
    bbs.write_cfg(1, 1);   // instance 1: an interval of 100 ms
    Launch l = bbs.door(1, 1);
    l.no_inotify = true;
    Proc a, b;
    two_on_channel(bbs, l, a, b);
    EXPECT_EQ(inotify_instances(a.pid), 0);
    idle_intervals(a, b);
    send(a, "half");
    until(b, shown(1, "SYSOP: half"));
}

// A cb_delay whose interval is not positive (line 12 missing or 0, or a
// product that the 16 bits wrap to 0 or below) would run out at the first
// poll and drop every other key; it acts as the shortest interval, 0.1 s,
// so that every key counts, "/q" included.
TEST(CbChat, IntervalNotPositiveActsAsTheShortest)
{
    struct Case {
        const char* what;
        const char* line12;   // nullptr: the file ends after line 11
    };
    const Case cases[] = {
        {"line 12 missing", nullptr}, {"0", "0"}, {"-3", "-3"},
        {"328: 32800 wraps below 0", "328"}, {"16384: 1638400 wraps to 0", "16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs bbs(2);
        std::string cfg = read_file(bbs.node_dir(1) + "/KIVRANDO.CFG");
        cfg.erase(cfg.rfind("5\r\n"));   // the fixture's line 12
        if (c.line12)
            cfg += std::string(c.line12) + "\r\n";
        write_file(bbs.node_dir(1) + "/KIVRANDO.CFG", cfg);
        Proc a, b;
        enter(a, bbs, 1);
        enter(b, bbs, 2);
        until(a, shown(2, "ALICE: is on the air."));
        send(a, "abc\r");
        until(b, shown(1, "SYSOP: abc"));
        send(a, "x");   // a line left alone goes out once the interval runs out
        until(b, shown(1, "SYSOP: x"));
        send(a, "/q\r");
        until(a, "PL4CQ");
        EXPECT_EQ(status(bbs, 1).subloc, 0);
        until(b, shown(1, "SYSOP - has signed off."));
        hangup(a);
        hangup(b);
        EXPECT_EQ(wait_exit(a, WAIT), 0);
        EXPECT_EQ(wait_exit(b, WAIT), 0);
    }
}

TEST(CbChat, HangUpMidLineSignsOffAndTheLastCallerTakesTheFile)
{
    Bbs bbs(2);
    Proc a, b;
    enter(a, bbs, 1);
    enter(b, bbs, 2);
    until(a, shown(2, "ALICE: is on the air."));
    send(a, "half typed");
    hangup(a);
    EXPECT_EQ(wait_exit(a, WAIT), 0);
    until(b, shown(1, "SYSOP - has signed off."));
    EXPECT_EQ(status(bbs, 1).loc, 12);
    EXPECT_EQ(status(bbs, 1).subloc, 0);
    EXPECT_TRUE(file_exists(bbs.channel_file(7)));
    send(b, "abc");
    hangup(b);
    EXPECT_EQ(wait_exit(b, WAIT), 0);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
    EXPECT_EQ(status(bbs, 2).subloc, 0);
}

// Eight callers type 50 lines each as fast as the terminal takes them. Every
// instance shows every other instance's line exactly once, in file order.
TEST(CbChat, EightInstancesSeeEveryLineOnceInFileOrder)
{
    constexpr int N = 8, LINES = 50;
    Bbs bbs(N);
    Proc p[N];
    for (int n = 1; n <= N; ++n)
        enter(p[n - 1], bbs, n);
    for (int n = 1; n <= N; ++n) {
        std::string burst;
        for (int k = 1; k <= LINES; ++k)
            burst += "L" + std::to_string(n) + "-" + std::to_string(k) + "\r";
        send(p[n - 1], burst);
    }
    // Until every line is in the file, keep reading every terminal, so that
    // no instance is held up writing to a terminal nobody reads.
    std::vector<std::pair<int, std::string>> order;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (order.size() < static_cast<std::size_t>(N * LINES) && std::chrono::steady_clock::now() < deadline) {
        for (auto& q : p)
            read_for(q, 10);
        order = lines_of(read_file(bbs.channel_file(7)));
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(N * LINES));
    const std::regex line_re(": (L[0-9]+-[0-9]+)\033");
    for (int n = 1; n <= N; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::string> want, got;
        for (const auto& [fr, text] : order)
            if (fr != n)
                want.push_back(text);
        // Shown in file order: once the last is there, all are.
        ASSERT_TRUE(read_until(p[n - 1], ": " + want.back() + "\033", 60000));
        const std::string& out = p[n - 1].out;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line_re); it != std::sregex_iterator(); ++it)
            got.push_back((*it)[1]);
        EXPECT_EQ(got, want);
    }
    for (auto& q : p)
        hangup(q);
    for (auto& q : p)
        EXPECT_EQ(wait_exit(q, WAIT), 0);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
}
