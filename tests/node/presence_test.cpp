// The presence file's locks between real processes: a door's record is
// alive while its process holds its byte and dead the moment the process
// is killed; seats are taken lowest first, one holder each, and a killed
// holder's seat is free again. Doors are forked children (a process's own
// locks would not conflict with its own probe the way another door's do).
#include "child.h"
#include "support/pty.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// A forked door of instance n that holds its presence byte (and, when
// asked, takes a seat) until it is killed. The seat it got comes back.
struct Holder {
    pid_t pid = -1;
    int seat = -1;
    Holder(const std::string& data, int n, bool seat_too)
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            set_node(data, n);
            presence_release();
            presence_hold();
            char s = static_cast<char>(seat_too ? seat_take() : 0);
            if (write(p[1], &s, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        close(p[1]);
        char s = 0;
        if (read(p[0], &s, 1) == 1)
            seat = s;
        close(p[0]);
    }
    void kill_it()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Holder() { kill_it(); }
};

struct Presence : testing::Test {
    TempDir t;
    std::string data = t.path + "/";
    void SetUp() override { set_node(data, 1); }
    void TearDown() override { presence_release(); }
};

}  // namespace

TEST_F(Presence, AliveWhileTheDoorRunsDeadOnceItIsKilled)
{
    Holder three(data, 3, false);
    Liveprobe p;
    live_open(p);
    ASSERT_GE(p.fd, 0);
    EXPECT_TRUE(live_test(p, 3));
    EXPECT_FALSE(live_test(p, 2));
    EXPECT_FALSE(live_test(p, 4));
    three.kill_it();
    EXPECT_FALSE(live_test(p, 3));   // at once: the kernel dropped the lock with the process
    live_close(p);
}

TEST_F(Presence, TwoDoorsOnOneInstanceBothCountAsAlive)
{
    Holder a(data, 3, false), b(data, 3, false);
    a.kill_it();
    Liveprobe p;
    live_open(p);
    EXPECT_TRUE(live_test(p, 3));
    live_close(p);
}

TEST_F(Presence, WithoutAPresenceFileNobodyIsToldDead)
{
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(p.fd, -1);
    EXPECT_TRUE(live_test(p, 3));
    EXPECT_FALSE(file_exists(data + "KIVRANDO.LIV"));   // a reader creates nothing
}

TEST_F(Presence, OurOwnRecordIsAliveWhileWeHoldIt)
{
    presence_hold();
    Liveprobe p;
    live_open(p);
    EXPECT_TRUE(live_test(p, 1));
    live_close(p);
}

TEST_F(Presence, NoLinkIsFollowed)
{
    write_file(t.path + "/elsewhere", "");
    ASSERT_EQ(symlink((t.path + "/elsewhere").c_str(), (data + "KIVRANDO.LIV").c_str()), 0);
    EXPECT_FALSE(presence_hold());
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(p.fd, -1);
}

TEST_F(Presence, SeatsAreTakenLowestFirstAndADeadHoldersSeatIsFree)
{
    Holder five(data, 5, true), seven(data, 7, true);
    EXPECT_EQ(five.seat, 1);
    EXPECT_EQ(seven.seat, 2);
    Holder nine(data, 9, true), ten(data, 10, true), eleven(data, 11, true);
    EXPECT_EQ(nine.seat, 3);
    EXPECT_EQ(ten.seat, 4);
    EXPECT_EQ(eleven.seat, 0);   // all four are taken
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(seat_of(p, 5), 1);
    EXPECT_EQ(seat_of(p, 7), 2);
    EXPECT_EQ(seat_of(p, 7, 2), 2);
    EXPECT_EQ(seat_of(p, 7, 1), 2);   // a wrong hint is only a first guess
    EXPECT_EQ(seat_of(p, 11), 0);
    five.kill_it();
    EXPECT_EQ(seat_of(p, 5), 0);
    Holder twelve(data, 12, true);
    EXPECT_EQ(twelve.seat, 1);
    EXPECT_EQ(seat_of(p, 12), 1);
    live_close(p);
}

TEST_F(Presence, AGivenSeatIsFreeForTheNext)
{
    set_node(data, 4);
    ASSERT_EQ(seat_take(), 1);
    EXPECT_EQ(seat_take(), 1);   // taken once, kept
    seat_give();
    EXPECT_EQ(seat_mine(), 0);
    Holder six(data, 6, true);
    EXPECT_EQ(six.seat, 1);
}

// closecf under any host: a record on the same channel whose door holds no
// presence lock keeps no chat file alive.
TEST_F(Presence, ClosecfDoesNotCountADeadDoor)
{
    std::string inst;
    for (int i = 0; i <= 3; ++i) {
        Instancerec r;
        r.number = static_cast<std::int16_t>(i);
        r.loc = i == 0 ? 0 : LOC_KIVRANDO;
        r.subloc = 7;
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        encode(r, b);
        inst.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    write_file(data + "INSTANCE.DAT", inst);
    std::string cf = data + "CHANEL07.CB";
    Holder two(data, 2, false);
    presence_hold();
    write_file(cf, "x");
    closecf(cf.c_str());
    EXPECT_TRUE(file_exists(cf));   // instance 2 is alive on channel 7
    two.kill_it();
    closecf(cf.c_str());   // instance 3 never held a lock: a dead door's record too
    EXPECT_FALSE(file_exists(cf));
}

TEST_F(Presence, ReadersSeeDeadAndUnwrittenRecordsAsWaitingOnlyWithTheOwnTable)
{
    Holder two(data, 2, false);
    Liveprobe p;
    live_open(p);
    struct Case { int own; long i; std::uint16_t loc; std::int16_t number; std::int16_t user; std::uint16_t loc_seen; std::int16_t number_seen; };
    const Case cases[] = {
        {0, 3, LOC_KIVRANDO, 3, 9, LOC_KIVRANDO, 3},   // a WWIV host's records are shown as they are
        {0, 4, 0, 0, 0, 0, 0},
        {1, 2, LOC_KIVRANDO, 2, 9, LOC_KIVRANDO, 2},   // alive
        {1, 3, LOC_KIVRANDO, 3, 9, LOC_WAITING, 3},    // dead
        {1, 4, 0, 0, 0, LOC_WAITING, 4},               // never written
        {1, 5, LOC_WAITING, 5, 0, LOC_WAITING, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        own_table = c.own;
        Instancerec r;
        r.number = c.number;
        r.user = c.user;
        r.loc = c.loc;
        r.subloc = 7;
        inst_seen(r, p, c.i);
        EXPECT_EQ(r.loc, c.loc_seen);
        EXPECT_EQ(r.number, c.number_seen);
        if (c.loc_seen == LOC_WAITING) {
            EXPECT_EQ(r.user, 0);
            EXPECT_EQ(r.subloc, 0);
        }
    }
    own_table = 0;
    live_close(p);
}
