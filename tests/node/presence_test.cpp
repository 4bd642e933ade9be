// The presence file's locks between real processes: a door's record is
// alive while its process holds its locks and dead the moment the process
// is killed; one door per instance, whoever starts first; seats are taken
// lowest first, one holder each, and a killed holder's seat is free again.
// Locks that some other process takes (shared ones through a read-only
// open, a stray exclusive one) never count as a door, and a presence file
// replaced under running doors gets their locks at their next look. Doors
// are forked children (a process's own locks would not conflict with its
// own probe the way another door's do).
#include "child.h"
#include "support/locker.h"
#include "support/pty.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

std::string log_text;
void keep_log(Loglevel, const char* l)
{
    log_text += l;
    log_text += '\n';
}

// A forked door of instance n that holds its presence (and, when asked,
// takes a seat) until it is killed. Each look() makes it look at the
// presence file again; every answer carries its hold, its seat and what it
// wrote to the sysop's log meanwhile.
struct Holder {
    pid_t pid = -1;
    int cmd = -1, ans = -1;
    Hold hold = Hold::failed;
    int seat = -1;
    std::string log;
    Holder(const std::string& data, int n, bool seat_too)
    {
        int c[2], a[2];
        if (pipe(c) != 0 || pipe(a) != 0)
            return;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(c[1]);
            close(a[0]);
            set_node(data, n);
            presence_release();
            log_text.clear();
            log_capture(keep_log);
            Hold h = presence_hold();
            if (seat_too && h != Hold::in_use)
                seat_take();
            char x = 0;
            do {
                if (x == 'l')
                    h = presence_hold();
                std::string reply = {static_cast<char>(h), static_cast<char>(seat_mine())};
                reply += log_text + '\0';
                log_text.clear();
                if (write(a[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                    _exit(1);
            } while (read(c[0], &x, 1) == 1);
            _exit(0);
        }
        close(c[0]);
        close(a[1]);
        cmd = c[1];
        ans = a[0];
        answer();
    }
    void answer()
    {
        std::string r;
        char x;
        while (read(ans, &x, 1) == 1 && (r.size() < 2 || x != 0))
            r += x;
        if (r.size() < 2)
            return;
        hold = static_cast<Hold>(r[0]);
        seat = r[1];
        log = r.substr(2);
    }
    Hold look()
    {
        char l = 'l';
        if (write(cmd, &l, 1) == 1)
            answer();
        return hold;
    }
    void kill_it()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(cmd);
            close(ans);
        }
        pid = -1;
    }
    ~Holder() { kill_it(); }
};

struct Presence : testing::Test {
    TempDir t;
    std::string data = t.path + "/";
    std::string liv = data + "KIVRANDO.LIV";
    void SetUp() override { set_node(data, 1); }
    void TearDown() override { presence_release(); }
    bool live(int n)
    {
        Liveprobe p;
        live_open(p);
        bool l = live_test(p, n);
        live_close(p);
        return l;
    }
    int seat_seen(int n)
    {
        Liveprobe p;
        live_open(p);
        int k = seat_of(p, n);
        live_close(p);
        return k;
    }
};

}  // namespace

TEST_F(Presence, AliveWhileTheDoorRunsDeadOnceItIsKilled)
{
    Holder three(data, 3, false);
    EXPECT_EQ(three.hold, Hold::held);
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

TEST_F(Presence, ASecondDoorOnAnInstanceFindsItInUseAndTheFirstStaysAlive)
{
    Holder a(data, 3, false), b(data, 3, false);
    EXPECT_EQ(a.hold, Hold::held);
    EXPECT_EQ(b.hold, Hold::in_use);
    EXPECT_EQ(b.log, "");   // the refusal is the start's to tell
    b.kill_it();
    EXPECT_TRUE(live(3));
    a.kill_it();
    EXPECT_FALSE(live(3));
}

// Doors started on one instance at the same moment: exactly one holds it,
// the others find it in use, never two of them half each.
TEST_F(Presence, DoorsStartingOnOneInstanceAtOnceLeaveExactlyOneHolder)
{
    constexpr int DOORS = 8;
    int gate[2], res[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(res), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < DOORS; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0)
                _exit(2);
            set_node(data, 3);
            presence_release();
            char h = static_cast<char>(presence_hold());
            if (write(res[1], &h, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);   // all start together
    int held = 0, in_use = 0;
    for (int i = 0; i < DOORS; ++i) {
        char h = 0;
        ASSERT_EQ(read(res[0], &h, 1), 1);
        held += static_cast<Hold>(h) == Hold::held;
        in_use += static_cast<Hold>(h) == Hold::in_use;
    }
    for (pid_t pid : kids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(res[0]);
    close(res[1]);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(in_use, DOORS - 1);
}

TEST_F(Presence, WithoutAPresenceFileNobodyIsToldDead)
{
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(p.fd, -1);
    EXPECT_TRUE(live_test(p, 3));
    EXPECT_FALSE(file_exists(liv));   // a reader creates nothing
}

TEST_F(Presence, OurOwnRecordIsAliveWhileWeHoldIt)
{
    EXPECT_EQ(presence_hold(), Hold::held);
    EXPECT_TRUE(live(1));
}

// The file is made for the owner and the group only: nobody outside the
// group can open it, and so nobody there can lock anything in it.
TEST_F(Presence, TheFileIsMadeForTheOwnerAndTheGroupOnly)
{
    for (auto [mask, mode] : {std::pair{002, 0660}, std::pair{022, 0640}, std::pair{000, 0660}}) {
        SCOPED_TRACE(mask);
        presence_release();
        std::filesystem::remove(liv);
        mode_t old = umask(static_cast<mode_t>(mask));
        Child c = run_child([] { return presence_hold() == Hold::held ? 0 : 1; });
        umask(old);
        EXPECT_EQ(c.rc, 0);
        struct stat st {};
        ASSERT_EQ(stat(liv.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(mode));
    }
}

TEST_F(Presence, NoLinkIsFollowedAndTheSysopHearsOfIt)
{
    write_file(t.path + "/elsewhere", "");
    ASSERT_EQ(symlink((t.path + "/elsewhere").c_str(), liv.c_str()), 0);
    Holder one(data, 1, false);
    EXPECT_EQ(one.hold, Hold::failed);
    EXPECT_NE(one.log.find("instance 1: cannot open the presence file " + liv), std::string::npos) << one.log;
    EXPECT_EQ(one.look(), Hold::failed);
    EXPECT_EQ(one.log, "");   // once, not at every look
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(p.fd, -1);
    // Once the link is gone, the next look takes the locks in a file of its own.
    std::filesystem::remove(liv);
    EXPECT_EQ(one.look(), Hold::held);
    EXPECT_NE(one.log.find("holds its locks in the presence file " + liv + " again"), std::string::npos) << one.log;
    EXPECT_TRUE(live(1));
    one.kill_it();
    Holder two(data, 2, false);
    EXPECT_TRUE(live(2));
}

// A process with the file open for reading can take shared locks only:
// over every byte of it, they keep no dead door alive and show nobody in a
// window. Standing in the way of a door that starts after them, they
// leave it unseen and logged until they go; its next look then takes its
// locks.
TEST_F(Presence, AReadersSharedLocksNeverCount)
{
    {
        Holder seed(data, 9, false);   // makes the file
    }
    Locker reader(liv, false, LOCK_SHARED, {{0, 0}});
    ASSERT_TRUE(reader.ok);
    EXPECT_FALSE(live(3));
    EXPECT_EQ(seat_seen(5), 0);
    Liveprobe p;
    live_open(p);
    EXPECT_EQ(live_state(p, 3), Livestate::stray);
    live_close(p);
    Holder four(data, 4, true);
    EXPECT_EQ(four.hold, Hold::failed);
    EXPECT_EQ(four.seat, 0);   // no window can be had
    EXPECT_NE(four.log.find("instance 4: cannot take all of its locks in the presence file " + liv), std::string::npos)
        << four.log;
    EXPECT_NE(four.log.find("a four-way window is locked in the presence file " + liv + " by a process that is no door"),
              std::string::npos)
        << four.log;
    reader.stop();
    EXPECT_EQ(four.look(), Hold::held);
    EXPECT_TRUE(live(4));
}

// An exclusive lock taken before a door starts, on one of its instance's
// bytes: the door takes the other, and is seen (both bytes are locked
// exclusively); it takes the first too once it is free. On both bytes it
// is a door's for all that can be told, and the start finds it in use.
TEST_F(Presence, AnExclusiveLockTakenBeforeTheStartLeavesTheDoorSeen)
{
    {
        Holder seed(data, 9, false);
    }
    for (long b : {0L, 1L}) {
        SCOPED_TRACE(b);
        Locker early(liv, true, LOCK_EXCL, {{live_byte(3) + b, 1}});
        ASSERT_TRUE(early.ok);
        Holder three(data, 3, false);
        EXPECT_EQ(three.hold, Hold::failed);
        EXPECT_TRUE(live(3));
        Holder again(data, 3, false);
        EXPECT_EQ(again.hold, Hold::in_use);   // a door is on it: the one seen
        early.stop();
        EXPECT_EQ(three.look(), Hold::held);
        EXPECT_TRUE(live(3));
    }
    Locker both(liv, true, LOCK_EXCL, {{live_byte(3), 2}});
    ASSERT_TRUE(both.ok);
    Holder three(data, 3, false);
    EXPECT_EQ(three.hold, Hold::in_use);
}

// rm and touch: the running doors' locks stay in the old file, which no
// door started later sees. Each takes its locks, and its seat, in the new
// file at its next look.
TEST_F(Presence, AReplacedFileGetsTheDoorsLocksAtTheirNextLook)
{
    Holder three(data, 3, true), five(data, 5, true);
    ASSERT_EQ(three.seat, 1);
    ASSERT_EQ(five.seat, 2);
    std::filesystem::remove(liv);
    write_file(liv, "");
    EXPECT_FALSE(live(3));
    EXPECT_FALSE(live(5));
    EXPECT_EQ(three.look(), Hold::held);
    EXPECT_TRUE(live(3));
    EXPECT_EQ(seat_seen(3), 1);
    EXPECT_FALSE(live(5));
    // Removed without a new one: the door makes it again.
    std::filesystem::remove(liv);
    EXPECT_EQ(five.look(), Hold::held);
    EXPECT_TRUE(live(5));
    EXPECT_EQ(seat_seen(5), 2);
    EXPECT_FALSE(live(3));
    EXPECT_EQ(three.look(), Hold::held);
    EXPECT_TRUE(live(3));
    // A door that started on our instance in the new file meanwhile keeps
    // it; we keep ours in the old one, and the sysop hears of it.
    std::filesystem::remove(liv);
    Holder other(data, 3, false);
    EXPECT_EQ(other.hold, Hold::held);
    EXPECT_EQ(three.look(), Hold::failed);
    EXPECT_NE(three.log.find("was replaced, and another door holds this instance in the new one"), std::string::npos)
        << three.log;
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
    ASSERT_EQ(presence_hold(), Hold::held);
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
