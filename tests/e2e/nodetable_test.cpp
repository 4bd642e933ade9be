// Who's on, paging, verbs and the four-way seats on a host that keeps no
// WWIV files: real doors in pseudo-terminals on a fixture BBS whose data
// directory holds no INSTANCE.DAT and no USER.LST, so that the doors keep
// their own table in the chat directory. And the liveness test under both
// kinds of host: a door killed with SIGKILL keeps no chat file alive.
#include "node/node.h"
#include "node/user.h"
#include "support/bbs.h"
#include "support/door.h"
#include "support/screen.h"
#include "support/syslog.h"
#include "term/term.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace {

const std::vector<std::string> NAMES = {"SYSOP", "ALICE", "BOB", "CAROL", "DAVE", "EVE", "FRANK", "GRACE"};

// A listing row as the menu form shows it on the screen.
std::string row(int inst, const std::string& user, int usernum, const std::string& loc, const std::string& status)
{
    char b[160];
    std::string u = usernum > 0 ? user + " #" + std::to_string(usernum) + " " + std::string(25, '.')
                                : std::string(28, '.');
    std::snprintf(b, sizeof b, "\263 %2.2d \263 %-26.26s \263 %-26.26s \263 %-11.11s \263", inst, u.c_str(),
                  loc.c_str(), status.c_str());
    return b;
}

bool on_screen(const Screen& s, const std::string& text)
{
    for (int r = 1; r <= s.rows; ++r)
        if (s.text(r).find(text) != std::string::npos)
            return true;
    return false;
}

std::string screen_dump(const Screen& s)
{
    std::string a;
    for (int r = 1; r <= s.rows; ++r)
        a += s.text(r) + "|\n";
    return a;
}

struct NodeTable : testing::Test {
    Bbs bbs{8, NAMES};
    std::unique_ptr<Door> doors[9];

    void SetUp() override { bbs.no_wwiv_files(); }

    // The door of instance n with caller user u, at its main menu.
    Door& start(int n, int u)
    {
        doors[n] = std::make_unique<Door>();
        Door& d = *doors[n];
        Launch l = bbs.door(n, u);
        l.raw = true;
        EXPECT_TRUE(spawn(d.p, l));
        EXPECT_TRUE(read_until(d.p, "PL4CQ", LONG_MS)) << d.p.out;
        return d;
    }
    Door& door(int n) { return *doors[n]; }
    // The listing drawn afresh ("L") shows text in one of its rows.
    bool lists(Door& d, const std::string& text)
    {
        send(d.p, "l");
        return d.until([&](const Screen& s) { return on_screen(s, text); });
    }
    void enter_cb(Door& d, int chnl)
    {
        send(d.p, "c");
        ASSERT_TRUE(read_until(d.p, "Select Channel", LONG_MS));
        send(d.p, std::to_string(chnl) + "\r");
        ASSERT_TRUE(read_until(d.p, "(/H for Help)", LONG_MS)) << d.p.out;
    }
    void kill_door(int n)
    {
        kill(door(n).p.pid, SIGKILL);
        EXPECT_EQ(wait_exit(door(n).p, LONG_MS), 128 + SIGKILL);
    }
};

TEST_F(NodeTable, CallersSeeEachOtherInWhosOnWithNamesAndLocations)
{
    start(1, 2);
    start(2, 3);
    Door& carol = start(3, 4);
    // The third caller's first menu lists the two before it.
    ASSERT_TRUE(carol.until([&](const Screen& s) {
        return on_screen(s, row(1, "ALICE", 2, "KIVRANDO Menu", "(Available)")) &&
               on_screen(s, row(2, "BOB", 3, "KIVRANDO Menu", "(Available)")) &&
               on_screen(s, row(3, "CAROL", 4, "KIVRANDO Menu", "(Available)"));
    })) << screen_dump(carol.s);
    enter_cb(door(2), 7);
    EXPECT_TRUE(lists(door(1), row(2, "BOB", 3, "CB Chat, Channel 7", "(Available)"))) << screen_dump(door(1).s);
    EXPECT_TRUE(lists(door(1), row(3, "CAROL", 4, "KIVRANDO Menu", "(Available)")));
    // The table is the door's own, in the chat directory; the host's data
    // directory stays without one.
    EXPECT_FALSE(file_exists(bbs.data + "INSTANCE.DAT"));
    EXPECT_FALSE(file_exists(bbs.data + "USER.LST"));
    EXPECT_TRUE(file_exists(bbs.chat + "KIVRANDO.LIV"));
    EXPECT_EQ(bbs.instance(3).user, 4);
}

TEST_F(NodeTable, CallersWithoutAUsableUserNumberAreListedByName)
{
    for (auto [n, un, name] : {std::tuple{1, 0, "ZED"}, std::tuple{2, 70000, "YVONNE"}}) {
        doors[n] = std::make_unique<Door>();
        Launch l = bbs.door(n, 1);
        bbs.write_chain(n, un, name, 1);
        l.raw = true;
        ASSERT_TRUE(spawn(door(n).p, l));
        ASSERT_TRUE(read_until(door(n).p, "PL4CQ", LONG_MS));
    }
    Door& carol = start(3, 4);
    EXPECT_TRUE(carol.until([&](const Screen& s) {
        return on_screen(s, row(1, "ZED", 31769, "KIVRANDO Menu", "(Available)")) &&
               on_screen(s, row(2, "YVONNE", 31770, "KIVRANDO Menu", "(Available)"));
    })) << screen_dump(carol.s);
}

TEST_F(NodeTable, CallersLeavingSetTheirRecordBackToWaiting)
{
    Door& alice = start(1, 2);
    Door& bob = start(2, 3);
    send(alice.p, "q");
    EXPECT_EQ(wait_exit(alice.p, LONG_MS), 0);
    hangup(bob.p);   // the caller is gone at the menu
    EXPECT_EQ(wait_exit(bob.p, LONG_MS), 0);
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        Instancerec r = bbs.instance(n);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(r.user, 0);
        EXPECT_EQ(r.loc, LOC_WAITING);
    }
    Door& carol = start(3, 4);
    EXPECT_TRUE(carol.until([&](const Screen& s) { return on_screen(s, row(2, "", 0, "Waiting for Call", "")); }));
}

TEST_F(NodeTable, PageShowsAtTheMenuWithoutAKeyAndInCbChat)
{
    Door& alice = start(1, 2);
    Door& bob = start(2, 3);
    // The caller is in KIVRANDO already: the page's second sentence, for a
    // caller elsewhere in the BBS, is not shown (the file keeps it).
    const std::string page = "From ALICE, instance 1: is paging you to chat.  ";
    const std::string page_wire = "From ALICE, instance 1:\033[0;0;37m is paging you to chat.\r\r\n";
    send(alice.p, "p");
    ASSERT_TRUE(read_until(alice.p, "Which instance to page ?", LONG_MS));
    send(alice.p, "2\r");
    ASSERT_TRUE(read_until(alice.p, "Instance 2 paged.", LONG_MS)) << alice.p.out;
    EXPECT_TRUE(bob.until([&](const Screen& s) { return on_screen(s, page); })) << screen_dump(bob.s);
    EXPECT_FALSE(on_screen(bob.s, "Use /C")) << screen_dump(bob.s);
    send(alice.p, " ");   // past the pause
    // Shown once, and its file is gone.
    EXPECT_TRUE(read_until(bob.p, "PL4CQ", LONG_MS));
    for (const auto& e : std::filesystem::directory_iterator(bbs.chat))
        EXPECT_NE(e.path().filename().string().rfind("MSG", 0), 0u) << e.path();

    enter_cb(bob, 7);
    enter_cb(alice, 8);
    send(alice.p, "/p\r");
    ASSERT_TRUE(read_until(alice.p, "Which instance to page ?", LONG_MS));
    send(alice.p, "2\r");
    EXPECT_TRUE(read_until(bob.p, page_wire, LONG_MS)) << bob.p.out;
    send(alice.p, " /b2 hello there\r");   // the blank after the digit is the text's
    EXPECT_TRUE(read_until(bob.p, "From ALICE, instance 1:\033[0;0;37m  HELLO THERE", LONG_MS)) << bob.p.out;
}

TEST_F(NodeTable, VerbsReachTheirTargetByNameAndByNumber)
{
    Door& alice = start(1, 2);
    Door& bob = start(2, 3);
    enter_cb(bob, 7);
    enter_cb(alice, 7);
    ASSERT_TRUE(read_until(bob.p, "ALICE: is on the air.", LONG_MS));
    send(alice.p, "/a\r");
    ASSERT_TRUE(read_until(alice.p, "ACTION Mode On!", LONG_MS));
    send(alice.p, "hug bob\r");
    EXPECT_TRUE(read_until(bob.p, "ALICE wraps you in a big warm hug!", LONG_MS)) << bob.p.out;
    send(alice.p, "wave 2\r");
    EXPECT_TRUE(read_until(bob.p, "ALICE waves hello to you.", LONG_MS)) << bob.p.out;
    send(alice.p, "hug carol\r");
    EXPECT_TRUE(read_until(alice.p, " User not in Chat", LONG_MS));
}

TEST_F(NodeTable, FourWayCallersOnInstancesFiveAndSevenSitInWindowsOneAndTwo)
{
    Door& dave = start(5, 5);
    Door& frank = start(7, 7);
    // Instances that never ran, below the highest that has, wait for a call.
    EXPECT_TRUE(frank.until([&](const Screen& s) {
        return on_screen(s, row(6, "", 0, "Waiting for Call", "")) && on_screen(s, row(1, "", 0, "Waiting for Call", "")) &&
               on_screen(s, row(5, "DAVE", 5, "KIVRANDO Menu", "(Available)"));
    })) << screen_dump(frank.s);
    send(dave.p, "4");
    ASSERT_TRUE(read_until(dave.p, "Ctrl-O for Help)", LONG_MS)) << dave.p.out;
    send(frank.p, "4");
    ASSERT_TRUE(read_until(frank.p, "Ctrl-O for Help)", LONG_MS)) << frank.p.out;
    // Both have taken their place in the chat file once the help box shows.
    for (Door* d : {&dave, &frank}) {
        send(d->p, "\017");
        ASSERT_TRUE(read_until(d->p, "Who's On", LONG_MS));
    }
    send(dave.p, "hi");
    send(frank.p, "yo");
    for (Door* d : {&dave, &frank}) {
        EXPECT_TRUE(d->shows(2, 2, "hi")) << screen_dump(d->s);
        EXPECT_TRUE(d->shows(7, 2, "yo")) << screen_dump(d->s);
    }
    // The window form of the listing names the seats' callers.
    send(dave.p, "\027");
    EXPECT_TRUE(dave.shows(1, 14, "DAVE")) << screen_dump(dave.s);
    EXPECT_TRUE(dave.shows(6, 14, "FRANK"));
    EXPECT_TRUE(dave.shows(6, 37, "Four-Way Chat"));
    EXPECT_TRUE(dave.shows(11, 37, "Waiting for Call"));
    // The "Paged!" mark goes to the paged caller's window.
    send(dave.p, "\020");
    ASSERT_TRUE(read_until(dave.p, "Which instance to page ?", LONG_MS));
    send(dave.p, "7\r");
    EXPECT_TRUE(dave.shows(6, 73, "Paged!")) << screen_dump(dave.s);
    send(dave.p, " ");
    // The page waits for FRANK to leave the chat, and shows at his menu.
    send(frank.p, "\033");
    EXPECT_TRUE(frank.until([&](const Screen& s) {
        return on_screen(s, "From DAVE, instance 5: is paging you to chat.");
    })) << screen_dump(frank.s);
}

// With seats the title rows name the instance and the caller that hold
// each window from the start, without Ctrl-W; a caller who leaves shows as
// gone, and the next one to take the seat shows, without a key.
TEST_F(NodeTable, FourWayTitlesNameEachSeatsInstanceAndCaller)
{
    const std::string rule(78, '\315');
    Door& dave = start(5, 5);
    Door& frank = start(7, 7);
    send(dave.p, "4");
    ASSERT_TRUE(read_until(dave.p, "Ctrl-O for Help)", LONG_MS)) << dave.p.out;
    EXPECT_TRUE(dave.shows(1, 1, "\311\315\315 Inst 5 \315 DAVE ")) << screen_dump(dave.s);
    EXPECT_TRUE(dave.shows(6, 37, "Waiting for Call")) << screen_dump(dave.s);
    EXPECT_EQ(dave.s.text(6, 1, 12), "\314" + rule.substr(0, 11));   // a free seat has no label
    send(frank.p, "4");
    ASSERT_TRUE(read_until(frank.p, "Ctrl-O for Help)", LONG_MS)) << frank.p.out;
    for (Door* d : {&dave, &frank}) {
        EXPECT_TRUE(d->shows(6, 1, "\314\315\315 Inst 7 \315 FRANK ")) << screen_dump(d->s);
        EXPECT_TRUE(d->shows(6, 37, "Four-Way Chat")) << screen_dump(d->s);
        EXPECT_TRUE(d->shows(1, 1, "\311\315\315 Inst 5 \315 DAVE ")) << screen_dump(d->s);
        EXPECT_EQ(d->s.text(1).size(), 80u);
        EXPECT_EQ(d->s.text(1, 80, 1), "\273");
        EXPECT_EQ(d->s.text(6, 80, 1), "\271");
    }
    // FRANK leaves: DAVE's screen shows the seat free, with no key typed.
    auto left = std::chrono::steady_clock::now();
    send(frank.p, "\033");
    EXPECT_TRUE(dave.until([&](const Screen& s) {
        return s.text(6, 1, 12) == "\314" + rule.substr(0, 11) && s.text(6, 37, 16) == "Waiting for Call" &&
               s.text(6).find("FRANK") == std::string::npos;
    })) << screen_dump(dave.s);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left).count();
    RecordProperty("gone_shown_ms", static_cast<int>(ms));
    std::printf("a leaver shown as gone %lld ms after the ESC\n", static_cast<long long>(ms));
    // EVE on instance 6 takes the free seat.
    Door& eve = start(6, 6);
    send(eve.p, "4");
    ASSERT_TRUE(read_until(eve.p, "Ctrl-O for Help)", LONG_MS)) << eve.p.out;
    EXPECT_TRUE(dave.shows(6, 1, "\314\315\315 Inst 6 \315 EVE ")) << screen_dump(dave.s);
}

TEST_F(NodeTable, FourWayIsFullWithFourAndADeadHoldersSeatFreesItself)
{
    for (int n = 1; n <= 4; ++n) {
        Door& d = start(n, n);
        send(d.p, "4");
        ASSERT_TRUE(read_until(d.p, "Ctrl-O for Help)", LONG_MS)) << d.p.out;
    }
    Door& eve = start(6, 6);
    send(eve.p, "4");
    EXPECT_TRUE(read_until(eve.p, "Four-Way Chat is full: all four windows are taken.", LONG_MS)) << eve.p.out;
    send(eve.p, " ");
    ASSERT_TRUE(read_until(eve.p, "PL4CQ", LONG_MS));
    kill_door(2);   // window 2's holder dies in the chat
    send(eve.p, "4");
    ASSERT_TRUE(read_until(eve.p, "Ctrl-O for Help)", LONG_MS)) << eve.p.out;
    send(eve.p, "\017");
    ASSERT_TRUE(read_until(eve.p, "Who's On", LONG_MS));
    send(eve.p, "x");
    EXPECT_TRUE(door(1).shows(7, 2, "x")) << screen_dump(door(1).s);
}

// Without the liveness test the dead caller's record would keep the channel
// file alive for ever.
TEST_F(NodeTable, KilledDoorLeavesTheListingAtOnceAndKeepsNoChannelFileAlive)
{
    Door& alice = start(1, 2);
    Door& bob = start(2, 3);
    start(3, 4);
    enter_cb(alice, 7);
    enter_cb(bob, 7);
    enter_cb(door(3), 7);
    ASSERT_TRUE(read_until(alice.p, "CAROL: is on the air.", LONG_MS));
    kill_door(3);
    send(alice.p, "/w\r");
    EXPECT_TRUE(alice.until([&](const Screen& s) { return on_screen(s, row(3, "", 0, "Waiting for Call", "")); }))
        << screen_dump(alice.s);
    // A dead caller cannot be paged, and is no target: not by number, not by name.
    send(alice.p, "/p\r");
    ASSERT_TRUE(read_until(alice.p, "Which instance to page ?", LONG_MS));
    send(alice.p, "3\r");
    EXPECT_TRUE(read_until(alice.p, "Instance 3 is not available for chat!", LONG_MS)) << alice.p.out;
    send(alice.p, " /a\r");
    ASSERT_TRUE(read_until(alice.p, "ACTION Mode On!", LONG_MS));
    for (const char* line : {"hug carol\r", "hug 3\r"}) {
        send(alice.p, line);
        EXPECT_TRUE(read_until(alice.p, " User not in Chat", LONG_MS)) << line;
    }
    send(bob.p, "/q\r");
    ASSERT_TRUE(read_until(bob.p, "PL4CQ", LONG_MS));
    EXPECT_TRUE(file_exists(bbs.channel_file(7)));   // ALICE is still on it
    send(alice.p, "/q\r");
    ASSERT_TRUE(read_until(alice.p, "PL4CQ", LONG_MS));
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
    Instancerec r = bbs.instance(3);
    EXPECT_EQ(r.loc, LOC_KIVRANDO);   // as the dead door left it
    EXPECT_EQ(r.subloc, 7);
}

TEST(NodeTableMany, ThirtyTwoDoorsStartingAndLeavingAtOnceLeaveNoTornRecord)
{
    constexpr int N = 32;
    std::vector<std::string> names;
    for (int i = 1; i <= N; ++i)
        names.push_back("CALLER " + std::to_string(i));
    Bbs bbs(N, names);
    bbs.no_wwiv_files();
    std::unique_ptr<Proc> p[N + 1];
    for (int n = 1; n <= N; ++n) {
        p[n] = std::make_unique<Proc>();
        ASSERT_TRUE(spawn(*p[n], bbs.door(n, n)));
    }
    for (int n = 1; n <= N; ++n)
        ASSERT_TRUE(read_until(*p[n], "PL4CQ", LONG_MS)) << n << p[n]->out;
    // Every live one listed, with its name, in KIVRANDO's menu.
    std::string sink;
    std::snprintf(datadir.data(), datadir.size(), "%s", bbs.chat.c_str());
    own_table = 1;
    ansi = 0;
    out_capture(&sink);
    print_inst_status(0);
    out_capture(nullptr);
    own_table = 0;
    for (int n = 1; n <= N; ++n) {
        SCOPED_TRACE(n);
        char rw[160];   // without ANSI the box's bytes go out as blanks
        std::string u = names[static_cast<std::size_t>(n - 1)] + " #" + std::to_string(n) + " .........................";
        std::snprintf(rw, sizeof rw, "  %2.2d   %-26.26s   %-26.26s   %-11.11s  ", n, u.c_str(), "KIVRANDO Menu",
                      "(Available)");
        EXPECT_NE(sink.find(rw), std::string::npos) << sink;
    }
    for (int n = 1; n <= N; ++n)
        send(*p[n], "q");
    for (int n = 1; n <= N; ++n)
        EXPECT_EQ(wait_exit(*p[n], LONG_MS), 0) << n;
    std::string all = read_file(bbs.chat + "INSTANCE.DAT");
    ASSERT_EQ(all.size(), (N + 1) * INSTANCEREC_SIZE);
    for (int n = 1; n <= N; ++n) {
        SCOPED_TRACE(n);
        Instancerec r = bbs.instance(n);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(r.user, 0);
        EXPECT_EQ(r.loc, LOC_WAITING);
        EXPECT_EQ(r.subloc, 0);
    }
    std::string users = read_file(bbs.chat + "USER.LST");
    ASSERT_EQ(users.size(), (N + 1) * USERREC_SIZE);
    for (int n = 1; n <= N; ++n)
        EXPECT_EQ(std::string(users.c_str() + n * USERREC_SIZE), names[static_cast<std::size_t>(n - 1)]);
}

// Under a WWIV 4.x host: the chat file goes with the last live caller, and
// the host's INSTANCE.DAT changes only where the leaving door writes its own
// record.
TEST(WwivHostLiveness, KilledDoorKeepsNoChannelFileAliveAndTheTableIsOtherwiseUntouched)
{
    Bbs bbs(3, NAMES);
    Door alice, bob;
    for (auto [d, n] : {std::pair{&alice, 1}, std::pair{&bob, 2}}) {
        Launch l = bbs.door(n, n + 1);
        l.raw = true;
        ASSERT_TRUE(spawn(d->p, l));
        ASSERT_TRUE(read_until(d->p, "PL4CQ", LONG_MS));
        send(d->p, "c");
        ASSERT_TRUE(read_until(d->p, "Select Channel", LONG_MS));
        send(d->p, "7\r");
        ASSERT_TRUE(read_until(d->p, "(/H for Help)", LONG_MS));
    }
    ASSERT_TRUE(read_until(alice.p, "BOB: is on the air.", LONG_MS));
    std::string before = read_file(bbs.data + "INSTANCE.DAT");
    kill(bob.p.pid, SIGKILL);
    EXPECT_EQ(wait_exit(bob.p, LONG_MS), 128 + SIGKILL);
    send(alice.p, "/q\r");
    ASSERT_TRUE(read_until(alice.p, "PL4CQ", LONG_MS));
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
    std::string after = read_file(bbs.data + "INSTANCE.DAT");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool own_status = i >= INSTANCEREC_SIZE + 6 && i < INSTANCEREC_SIZE + 14;   // record 1: loc, subloc, time
        if (!own_status) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(bbs.instance(1).subloc, 0);
    EXPECT_EQ(bbs.instance(2).subloc, 7);   // the dead door's record, as the host will find it
    EXPECT_FALSE(file_exists(bbs.chat + "INSTANCE.DAT"));
}

}  // namespace

namespace {

// Every file under dir with its bytes: what a door that writes nothing
// leaves exactly as it was.
std::map<std::string, std::string> tree_of(const std::string& dir)
{
    std::map<std::string, std::string> m;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            m[e.path().string()] = read_file(e.path().string());
    return m;
}

bool listed(Door& d, const std::string& text)
{
    send(d.p, "l");
    return d.until([&](const Screen& s) { return on_screen(s, text); });
}

bool alive_in(const std::string& dir, int n)
{
    std::snprintf(datadir.data(), datadir.size(), "%s", dir.c_str());
    Liveprobe p;
    live_open(p);
    bool alive = p.fd >= 0 && live_test(p, n);
    live_close(p);
    return alive;
}

}  // namespace

// As ENiGMA½ and Synchronet start it: each door in a working directory of
// its own with the drop file its host wrote, all given one --data. The
// door keeps its node table there, so the two callers see, page and chat
// with each other.
TEST(OptionsStart, DoorsSharingDataInWorkingDirectoriesOfTheirOwnSeePageAndChat)
{
    Bbs bbs(4, NAMES);
    bbs.no_wwiv_files();
    Door alice, bob;
    for (auto [d, h, n, u] : {std::tuple{&alice, Bbs::Host::enigma, 1, 2}, std::tuple{&bob, Bbs::Host::synchronet, 2, 3}}) {
        Launch l = bbs.door_as(h, n, u);
        l.raw = true;
        ASSERT_TRUE(spawn(d->p, l));
        ASSERT_TRUE(read_until(d->p, "PL4CQ", LONG_MS)) << d->p.out;
    }
    EXPECT_TRUE(listed(alice, row(2, "BOB", 3, "KIVRANDO Menu", "(Available)"))) << screen_dump(alice.s);
    EXPECT_TRUE(listed(bob, row(1, "ALICE", 2, "KIVRANDO Menu", "(Available)"))) << screen_dump(bob.s);
    for (auto [from, to, who, n] : {std::tuple{&alice, &bob, "ALICE", 2}, std::tuple{&bob, &alice, "BOB", 1}}) {
        send(from->p, "p");
        ASSERT_TRUE(read_until(from->p, "Which instance to page ?", LONG_MS));
        send(from->p, std::to_string(n) + "\r");
        ASSERT_TRUE(read_until(from->p, "Instance " + std::to_string(n) + " paged.", LONG_MS)) << from->p.out;
        std::string page = std::string("From ") + who + ", instance " + std::to_string(3 - n) + ": is paging you to chat.";
        EXPECT_TRUE(to->until([&](const Screen& s) { return on_screen(s, page); })) << screen_dump(to->s);
        send(from->p, " ");
        ASSERT_TRUE(read_until(from->p, "PL4CQ", LONG_MS));
    }
    enter_channel(alice.p, 7);
    enter_channel(bob.p, 7);
    ASSERT_TRUE(read_until(alice.p, "BOB: is on the air.", LONG_MS)) << alice.p.out;
    send(alice.p, "hello bob\r");
    EXPECT_TRUE(read_until(bob.p, "ALICE: hello bob", LONG_MS)) << bob.p.out;
    send(bob.p, "hi alice\r");
    EXPECT_TRUE(read_until(alice.p, "BOB: hi alice", LONG_MS)) << alice.p.out;
    // The table is in --data; the working directories hold their drop files only.
    EXPECT_EQ(instance_in(bbs.kivdata + "INSTANCE.DAT", 2).user, 3);
    EXPECT_TRUE(file_exists(bbs.kivdata + "KIVRANDO.LIV"));
    for (int n : {1, 2})
        EXPECT_EQ(tree_of(bbs.host_dir(n)).size(), 1u) << n;
    for (Door* d : {&alice, &bob}) {
        send(d->p, "/q\r");
        ASSERT_TRUE(read_until(d->p, "PL4CQ", LONG_MS));
        send(d->p, "q");
        EXPECT_EQ(wait_exit(d->p, LONG_MS), 0);
    }
}

// A host that gives two callers one node: the second door says so in one
// line and leaves with exit code 255, writing nothing; the first keeps its
// record, its screen and its locks, and goes on. Under the WWIV 4.x start
// and a start with options alike.
TEST(OneDoorPerInstance, TheSecondRefusesAndTheFirstIsUntouched)
{
    for (bool options : {false, true}) {
        SCOPED_TRACE(options ? "options" : "WWIV 4.x");
        Bbs bbs(4, NAMES);
        std::string table = options ? bbs.kivdata : bbs.data;
        auto launch = [&](int user) {
            Launch l = options ? bbs.door_as(Bbs::Host::enigma, 2, user) : bbs.door(2, user);
            l.raw = true;
            return l;
        };
        if (options)
            bbs.no_wwiv_files();
        Door first;
        ASSERT_TRUE(spawn(first.p, launch(3)));
        ASSERT_TRUE(read_until(first.p, "PL4CQ", LONG_MS)) << first.p.out;
        read_quiet(first.p);
        Launch second_l = launch(4);   // its drop file written, then nothing more may change
        std::map<std::string, std::string> before = tree_of(bbs.dir.path);
        std::size_t shown = first.p.out.size();
        Proc second;
        ASSERT_TRUE(spawn(second, second_l));
        EXPECT_EQ(wait_exit(second, LONG_MS), 255);
        EXPECT_EQ(second.out, "ERROR - Instance 2 is in use by another caller: the sysop must give each caller a node "
                              "of its own.\r\r\n");
        read_for(first.p, 300);
        EXPECT_EQ(first.p.out.size(), shown);   // nothing reached the first caller's screen
        EXPECT_EQ(tree_of(bbs.dir.path), before);
        EXPECT_EQ(instance_in(table + "INSTANCE.DAT", 2).user, 3);
        EXPECT_EQ(instance_in(table + "INSTANCE.DAT", 2).loc, LOC_KIVRANDO);
        EXPECT_TRUE(alive_in(table, 2));
        EXPECT_TRUE(listed(first, row(2, "BOB", 3, "KIVRANDO Menu", "(Available)"))) << screen_dump(first.s);
        send(first.p, "q");
        EXPECT_EQ(wait_exit(first.p, LONG_MS), 0);
    }
}

TEST(OneDoorPerInstance, TheRefusalGoesToTheSysopsLog)
{
    Bbs bbs(4, NAMES);
    Door first;
    Launch l = bbs.door(2, 3);
    l.raw = true;
    ASSERT_TRUE(spawn(first.p, l));
    ASSERT_TRUE(read_until(first.p, "PL4CQ", LONG_MS)) << first.p.out;
    Logged g = run_logged(bbs.door(2, 4), "");
    if (!g.skip.empty())
        GTEST_SKIP() << g.skip;
    EXPECT_EQ(g.rc, 255) << g.out;
    int found = 0;
    for (const std::string& d : g.lines)
        found += log_text(d).find("instance 2: refused to start (working directory ") == 0 &&
                 log_text(d).find("): Instance 2 is in use by another caller: the sysop must give each caller a node "
                                  "of its own.") != std::string::npos;
    EXPECT_EQ(found, 1) << (g.lines.empty() ? std::string("no line") : g.lines[0]);
    send(first.p, "q");
    EXPECT_EQ(wait_exit(first.p, LONG_MS), 0);
}
