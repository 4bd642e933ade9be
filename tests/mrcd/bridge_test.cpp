// kivrando-mrcd against the stand-in hub, as real processes: the
// handshake and the keep-alive, a caller's lines out and the room's lines
// into the channel file, the room's topic and user list in the status
// file, the hub dropped and back with the lines of meanwhile delivered
// once and in order, a stalled hub that holds no door, the queue's bound,
// every bad input of the hub's, OLDVERSION, a second bridge, a stop.
#include "mrcd/harness.h"
#include "mrcd/mrcd.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::string line_of(const std::string& board, const std::string& packet)
{
    return "line " + board + " " + packet;
}

// A board whose bridge is up, with ALICE (instance 2) in the room.
struct Up {
    Hub hub;
    Board a{"Board_A", hub.port};
    explicit Up(bool alice = true)
    {
        EXPECT_GT(hub.port, 0);
        EXPECT_TRUE(a.start());
        EXPECT_TRUE(hub.next("hello Board_A KIVRANDO/linux.", HUB_MS));
        EXPECT_TRUE(eventually([&] { return a.state() == Mrcstate::up; }));
        if (!alice)
            return;
        a.join(2);
        EXPECT_TRUE(hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~SERVER~~~NEWROOM::lobby~")));
        EXPECT_TRUE(hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~SERVER~~~USERLIST~")));
    }
};

// A field of /proc/PID/status, as a number; -1 when there is none.
long proc_status(pid_t pid, const std::string& field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind(field + ":", 0) == 0)
            return std::atol(l.c_str() + field.size() + 1);
    return -1;
}

long peak_kb(pid_t pid)
{
    return proc_status(pid, "VmHWM");
}

}  // namespace

TEST(Bridge, GreetsComesUpAndAnswersEveryKeepAlive)
{
    Up u(false);
    EXPECT_TRUE(u.a.logs("connected to the hub 127.0.0.1:" + std::to_string(u.hub.port) +
                         " as Board_A (plain TCP, no TLS)"));
    u.hub.cmd("ping");
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "CLIENT~Board_A~~SERVER~~~IMALIVE:Board_A~")));
    u.hub.cmd("raw PING\\n");   // the bare word
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "CLIENT~Board_A~~SERVER~~~IMALIVE:Board_A~")));
    // A flood of pings costs a few answers, not one each.
    int before = u.hub.count("line Board_A CLIENT~");
    u.hub.cmd("flood 20000 SERVER~~~~~~PING~\\n");
    u.hub.quiet(1500);
    int answers = u.hub.count("line Board_A CLIENT~") - before;
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 50);   // one a packet's gap at most, not one a ping
    u.hub.cmd("ping");
    u.hub.quiet(500);
    EXPECT_GT(u.hub.count("line Board_A CLIENT~"), before + answers);   // still answering
}

TEST(Bridge, CallersLinesOutAndTheRoomsLinesIn)
{
    Up u;
    Board& a = u.a;
    // ALICE is instance 2, colour letter C: pipe colour 10.
    EXPECT_EQ(a.say(2, "hello world"), Mrcsent::sent);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10hello world~")));
    EXPECT_EQ(a.say(2, "ALICE waves.", Mrckind::action), Mrcsent::sent);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~~~lobby~|10ALICE waves.~")));
    EXPECT_EQ(a.say(2, "just for you", Mrckind::priv, "Bob"), Mrcsent::sent);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~Bob~~~|03<|10ALICE|03> |10just for you~")));
    // Names and lines the network forbids are cleaned, never sent as given.
    EXPECT_EQ(a.say(2, "tilde~ and \x1b[2J escape"), Mrcsent::sent);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10tilde and [2J escape~")));

    u.hub.cmd("raw BOB~Board_B~lobby~~~lobby~|03<|11BOB|03> |07hi Alice~\\n");
    EXPECT_TRUE(a.hears("BOB@Board_B: \003hhi Alice"));
    u.hub.cmd("raw BOB~Board_B~lobby~alice~~~|03<|11BOB|03> psst~\\n");
    EXPECT_TRUE(a.hears("(private) BOB@Board_B: psst", HUB_MS, 2));
    u.hub.cmd("raw ALICE~Board_A~lobby~~~lobby~my own echo~\\nSERVER~~~~~lobby~marker~\\n");
    EXPECT_TRUE(a.hears("*** marker"));
    for (const auto& t : a.heard())
        EXPECT_EQ(t.find("echo"), std::string::npos) << t;

    // A packet cut at a read boundary is joined again.
    u.hub.cmd("raw BOB~Board_B~lob");
    u.hub.quiet(300);
    u.hub.cmd("raw by~~~lobby~joined~\\n");
    EXPECT_TRUE(a.hears("BOB@Board_B: joined"));

    // Leaving the channel: the room hears it once, and the hub is told.
    a.leave(2);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~NOTME~~lobby~|07- |11ALICE |07has left chat.~")));
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~SERVER~~~LOGOFF~")));
}

TEST(Bridge, TopicAndUserListReachTheStatusFile)
{
    Hub hub;
    hub.cmd("users lobby 3");
    hub.cmd("topic lobby Welcome \\x1b[31mto the |12lobby");
    Board a("Board_A", hub.port);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(hub.next("hello Board_A", HUB_MS));
    a.join(2);
    Mrc_roomrec r;
    EXPECT_TRUE(eventually([&] {
        a.as_door(2);
        return mrc_room_info(CHANNEL, r) && r.users == 3 && std::string(r.topic.data()) == "Welcome to the lobby";
    })) << r.topic.data() << " / " << r.users;
    EXPECT_STREQ(r.names.data(), "user0,user1,user2");
    hub.cmd("topic lobby Something else");
    EXPECT_TRUE(a.hears("*** The topic of lobby is now: Something else"));
}

TEST(Bridge, DeadDoorsAndDoorsElsewhereAreNobody)
{
    Up u;   // ALICE's door holds its presence locks
    Board& a = u.a;
    // BOB's roster record says lobby, but no door holds instance 3's locks.
    a.as_door(3);
    a.bbs.set_instance(3, 3, LOC_KIVRANDO, CHANNEL);
    mrc_here(CHANNEL);
    // CAROL's door is alive, but INSTANCE.DAT shows her in the menu.
    a.as_door(4);
    a.bbs.set_instance(4, 4, LOC_KIVRANDO, 0);
    presence_take(a.presence, 4);
    mrc_here(CHANNEL);
    u.hub.cmd("ping");
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "CLIENT~Board_A~~SERVER~~~IMALIVE:Board_A~")));
    u.hub.quiet(300);
    EXPECT_EQ(u.hub.count("line Board_A BOB~"), 0);
    EXPECT_EQ(u.hub.count("line Board_A CAROL~"), 0);
    // A line from such a door goes nowhere; the door is told.
    a.as_door(3);
    a.say(3, "am I here?");
    EXPECT_TRUE(a.hears("*** Not sent to lobby: the bridge does not see you on this channel.", HUB_MS, 3));
}

TEST(BridgeLink, HubDroppedLinesOfMeanwhileArriveOnceInOrder)
{
    Up u;
    Board& a = u.a;
    u.hub.cmd("drop");
    ASSERT_TRUE(u.hub.next("closed Board_A", HUB_MS));
    EXPECT_TRUE(a.logs("disconnected from the hub"));
    ASSERT_TRUE(eventually([&] { return a.state() == Mrcstate::connecting; }));
    for (const char* l : {"one", "two", "three"})
        EXPECT_EQ(a.say(2, l), Mrcsent::held);
    ASSERT_TRUE(u.hub.next("hello Board_A", HUB_MS));
    // Back: the room joined again first, then the lines in the order typed.
    const char* want[] = {"ALICE~Board_A~lobby~SERVER~~~NEWROOM::lobby~", "ALICE~Board_A~lobby~SERVER~~~USERLIST~",
                          "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10one~",
                          "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10two~",
                          "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10three~"};
    for (const char* w : want) {
        std::string got;
        ASSERT_TRUE(u.hub.next("line Board_A ", HUB_MS, &got)) << w;
        EXPECT_EQ(got, line_of("Board_A", w));
    }
    u.hub.quiet(500);
    for (const char* l : {"one~", "two~", "three~"}) {
        int n = 0;
        for (const auto& e : u.hub.events)
            n += e.size() > std::strlen(l) && e.compare(e.size() - std::strlen(l), std::strlen(l), l) == 0;
        EXPECT_EQ(n, 1) << l;
    }
    EXPECT_EQ(a.state(), Mrcstate::up);
}

// A hub that takes nothing and says nothing: the doors go on appending
// and are answered at once; the bridge, after mrc_timeout, takes the
// connection for dead and connects again; what it had not sent goes out
// then, once, after what the stalled connection had taken.
TEST(BridgeLink, StalledHubHoldsNoDoor)
{
    Hub hub;
    Board a("Board_A", hub.port, "mrc_tls = off\nmrc_timeout = 5\n");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(hub.next("hello Board_A", HUB_MS));
    a.join(2);
    ASSERT_TRUE(hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~SERVER~~~USERLIST~")));
    hub.cmd("stall");
    ASSERT_TRUE(hub.next("done stall", HUB_MS));
    for (int i = 1; i <= 5; ++i) {
        Mrcsent s = a.say(2, "s" + std::to_string(i));
        EXPECT_TRUE(s == Mrcsent::sent || s == Mrcsent::held);
    }
    EXPECT_TRUE(a.logs("the hub has been silent too long", 20000));
    for (int i = 6; i <= 7; ++i) {
        Mrcsent s = a.say(2, "s" + std::to_string(i));
        EXPECT_TRUE(s == Mrcsent::sent || s == Mrcsent::held);
    }
    EXPECT_TRUE(eventually([&] { return read_file(a.bbs.chat + "MRCOUT.DAT").empty(); }));   // taken even so
    ASSERT_TRUE(hub.next("connect", HUB_MS));   // it tries again
    hub.cmd("unstall");
    EXPECT_TRUE(hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10s7~"), 20000));
    std::vector<int> order;
    for (const auto& e : hub.events)
        for (int i = 1; i <= 7; ++i)
            if (e == line_of("Board_A", "ALICE~Board_A~lobby~~~lobby~|03<|10ALICE|03> |10s" + std::to_string(i) + "~"))
                order.push_back(i);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// More callers' lines than the queue holds: each beyond is refused with a
// word to its caller, the rest go in order; on a stop what still waited
// is not sent and its caller is told. Every line is accounted for once.
TEST(BridgeLink, QueueBoundRefusesWithAWord)
{
    Up u;
    Board& a = u.a;
    constexpr int LINES = MRC_QUEUE_LINES + 60;
    for (int i = 0; i < LINES; ++i)
        ASSERT_EQ(a.say(2, "n" + std::to_string(i)), Mrcsent::sent);
    const std::string busy = "*** Not sent to lobby: too many lines are waiting for the network. Try again in a moment.";
    auto count = [&](const std::string& text) {
        int n = 0;
        for (const auto& t : a.heard(2))
            n += t == text;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return count(busy) >= 20; }));
    EXPECT_EQ(a.stop(), 0);
    u.hub.quiet(500);
    int sent = u.hub.count("line Board_A ALICE~Board_A~lobby~~~lobby~");
    int refused = count(busy);
    int stopped = count("*** Not sent to lobby: the bridge to the network was stopped.");
    EXPECT_EQ(sent + refused + stopped, LINES) << sent << " " << refused << " " << stopped;
    EXPECT_LE(refused, LINES - MRC_QUEUE_LINES);
    EXPECT_TRUE(u.hub.exact(line_of("Board_A", "ALICE~Board_A~lobby~SERVER~~~LOGOFF~")) || stopped > 0);
    EXPECT_EQ(a.state(), Mrcstate::off);
}

TEST(BridgeBadInput, EachRefusedOrCutTheBridgeGoesOnBounded)
{
    Up u;
    Board& a = u.a;
    const char* bad[] = {
        "raw a~b~c~\\n",                                                        // no seven fields
        "big 102400",                                                           // 100 KB without a line end
        "raw BOB~Board_B~lobby~~~lobby~caf\\xc3\\xa9 \\x9b\\xff!~\\n",          // bytes above 125
        "raw BOB~Board_B~lobby~~~lobby~a~b~\\n",                                // "~" inside a field
        "raw BOB~Board_B~lobby~~~lobby~\\x1b[2J\\x1b]52;c;QUFB\\x07ok\\x05\\x06\\x03Z~\\n",   // control codes
        "userlist lobby 100000",                                                // one line of 100,000 names
        "userlist lobby 100000 40",                                             // and in lines of 40
        "topic lobby \\x1b[2J\\x1b[31mRed\\x1b[0m topic",                      // a topic with escape codes
        "flood 20000 SERVER~~~~~~PING~\\n",                                     // a ping flood
        "raw \\x00\\x01\\x02\\xfe garbage\\n",
    };
    int marker = 0;
    for (const char* c : bad) {
        SCOPED_TRACE(c);
        u.hub.cmd(c);
        std::string m = "marker" + std::to_string(++marker);
        u.hub.cmd("raw SERVER~~~~~lobby~" + m + "~\\n");
        EXPECT_TRUE(a.hears("*** " + m));
        EXPECT_TRUE(running(a.bridge));
    }
    EXPECT_TRUE(a.hears("BOB@Board_B: caf !"));
    EXPECT_TRUE(a.hears("BOB@Board_B: okZ"));
    Mrc_roomrec r;
    a.as_door(2);
    ASSERT_TRUE(mrc_room_info(CHANNEL, r));
    EXPECT_STREQ(r.topic.data(), "Red topic");
    EXPECT_EQ(r.users, 40u);
    // Nothing raw in the channel file: text, and the door's colour codes.
    for (const auto& t : a.heard())
        for (std::size_t i = 0; i < t.size(); ++i) {
            auto c = static_cast<unsigned char>(t[i]);
            if (c == '\003') {
                ++i;
                continue;
            }
            EXPECT_TRUE(c >= 32 && c <= 125) << t;
        }
    long kb = peak_kb(a.bridge.pid);
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, 32 * 1024) << "the bridge's peak resident memory";
    EXPECT_EQ(a.state(), Mrcstate::up);
}

TEST(BridgeStart, OneBridgeABbs)
{
    Up u(false);
    Proc second;
    ASSERT_TRUE(spawn(second, u.a.launch()));
    EXPECT_EQ(wait_exit(second, HUB_MS), 1);
    EXPECT_NE(second.out.find("another kivrando-mrcd runs on the chat directory"), std::string::npos) << second.out;
    EXPECT_TRUE(running(u.a.bridge));
    u.hub.quiet(200);
    EXPECT_EQ(u.hub.count("hello Board_A"), 1);
}

TEST(BridgeStart, OldVersionStopsIt)
{
    Up u(false);
    u.hub.cmd("raw SERVER~~~~~~OLDVERSION~\\n");
    EXPECT_EQ(wait_exit(u.a.bridge, HUB_MS), 3);
    EXPECT_NE(u.a.bridge.out.find("says this client is too old (OLDVERSION)"), std::string::npos) << u.a.bridge.out;
    EXPECT_EQ(u.a.state(), Mrcstate::stopped);
}

TEST(BridgeStart, CheckTheSetUp)
{
    Hub hub;
    Board a("Board_A", hub.port);
    Proc p;
    ASSERT_TRUE(spawn(p, a.launch({"--check"})));
    EXPECT_EQ(wait_exit(p, HUB_MS), 0) << p.out;
    for (const char* want : {"chat directory: ", "board name:     Board_A", "channel 40      room lobby",
                             "hub reached:    plain TCP", "No problems found."})
        EXPECT_NE(p.out.find(want), std::string::npos) << want << "\n" << p.out;
    hub.quiet(300);
    EXPECT_EQ(hub.count("hello"), 0);   // nothing said to the hub
    EXPECT_FALSE(file_exists(a.bbs.chat + "MRCD.LCK"));   // nothing written

    Board b("Board_B", 1);   // nobody listens there
    b.configure(1, "mrc_tls = off\nmrc_channel = 41 lobby\nmrc_port = x\n");
    Proc q;
    ASSERT_TRUE(spawn(q, b.launch({"--check"})));
    EXPECT_EQ(wait_exit(q, HUB_MS), 1) << q.out;
    EXPECT_NE(q.out.find("problem: line 18 of KIVRANDO.CFG, mrc_channel"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("problem: line 19 of KIVRANDO.CFG, mrc_port"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("problem: the hub 127.0.0.1:1: cannot connect: Connection refused"), std::string::npos) << q.out;
}

// Without --foreground the bridge goes on in the background, holding the
// lock; the lock file names its process, and a SIGTERM stops it.
TEST(BridgeStart, BackgroundHoldsTheLockAndStopsOnSigterm)
{
    Hub hub;
    Board a("Board_A", hub.port);
    Proc p;
    ASSERT_TRUE(spawn(p, a.launch({})));
    EXPECT_EQ(wait_exit(p, HUB_MS), 0);
    struct Reaper {
        pid_t pid = -1;
        ~Reaper()
        {
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    } bg;
    ASSERT_TRUE(eventually([&] { return std::atol(read_file(a.bbs.chat + "MRCD.LCK").c_str()) > 0; }));
    bg.pid = static_cast<pid_t>(std::atol(read_file(a.bbs.chat + "MRCD.LCK").c_str()));
    EXPECT_NE(bg.pid, p.pid);
    EXPECT_TRUE(hub.next("hello Board_A", HUB_MS));
    Proc second;
    ASSERT_TRUE(spawn(second, a.launch()));
    EXPECT_EQ(wait_exit(second, HUB_MS), 1) << second.out;
    kill(bg.pid, SIGTERM);
    EXPECT_TRUE(eventually([&] {
        a.as_door(1);
        return !mrc_bridge_running();
    }));
    EXPECT_EQ(a.state(), Mrcstate::off);
    bg.pid = -1;
}

// Twenty callers in the room, all joined, and then nothing: the bridge
// sleeps until the presence round, however many callers it keeps.
TEST(Bridge, IdleWithCallersSleeps)
{
    Up u(false);
    Board& a = u.a;
    constexpr int CALLERS = 20;
    for (int n = 2; n < 2 + CALLERS; ++n)
        a.join(n);
    std::string last = "line Board_A CALLER" + std::to_string(1 + CALLERS) + "~Board_A~lobby~SERVER~~~USERLIST~";
    ASSERT_TRUE(u.hub.exact(last, 30000));
    u.hub.quiet(500);   // the hub's answers taken
    long before = proc_status(a.bridge.pid, "voluntary_ctxt_switches");
    u.hub.quiet(3000);
    long after = proc_status(a.bridge.pid, "voluntary_ctxt_switches");
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2) << "wake-ups of an idle bridge in 3 s";
}
