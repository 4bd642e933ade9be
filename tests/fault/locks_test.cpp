// Another local user against the doors' presence and their messages, on a
// board laid out as the guide lays it out: the doors run as Unix users of
// their own in the BBS's group, in directories of that group (2770), and
// the hostile user is a uid of its own, in the group or outside it. It
// replaces the presence file, holds locks in it for reading or for
// writing, and plants FIFOs and files under the names of message files
// and temporary files. Each test is skipped where it cannot take other
// users' ids (not root).
#include "support/bbs.h"
#include "support/door.h"
#include "support/locker.h"
#include "support/syslog.h"
#include "support/users.h"

#include "node/node.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The doors' own table in the chat directory, all of it the group's.
struct HostileUser : testing::Test {
    Bbs bbs{4};
    void SetUp() override
    {
        if (!can_switch_users())
            GTEST_SKIP() << users_skip_reason();
        bbs.no_wwiv_files();
        own();
    }
    void own(int dir_mode = 02770) { chown_tree(bbs.dir.path, DOOR_UID, BBS_GID, dir_mode, 0660); }
    std::string liv() const { return bbs.chat + "KIVRANDO.LIV"; }
    // The door of instance n with caller `user`, running as uid with the
    // guide's umask, at its menu.
    void start(Door& d, int n, int user, int uid = DOOR_UID)
    {
        Launch l = bbs.door(n, user);
        own();
        l.uid = uid;
        l.gid = BBS_GID;
        l.groups = groups_of(uid);
        l.umask = 007;
        l.raw = true;
        ASSERT_TRUE(spawn(d.p, l));
        ASSERT_TRUE(read_until(d.p, "PL4CQ", LONG_MS)) << d.p.out;
    }
    // The listing drawn afresh shows text somewhere.
    static bool lists(Door& d, const std::string& text)
    {
        send(d.p, "l");
        return d.until([&](const Screen& s) {
            for (int r = 1; r <= s.rows; ++r)
                if (s.text(r).find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    static void page(Door& d, int n, const std::string& answer)
    {
        send(d.p, "p");
        ASSERT_TRUE(read_until(d.p, "Which instance to page ?", LONG_MS));
        send(d.p, std::to_string(n) + "\r");
        ASSERT_TRUE(read_until(d.p, answer, LONG_MS)) << d.p.out;
        send(d.p, " ");
        ASSERT_TRUE(read_until(d.p, "PL4CQ", LONG_MS)) << d.p.out;
    }
};

std::string name_of(const char* fmt, int n)
{
    char b[32];
    std::snprintf(b, sizeof b, fmt, n);
    return b;
}

}  // namespace

// rm and touch by a user of the group: the running door's locks are in a
// file nobody sees any more. At its next look it takes them in the new one,
// so that a door started after it sees it on its channel, pages it, and
// leaves the channel file to it.
TEST_F(HostileUser, ReplacedPresenceFileGetsTheRunningDoorsLocksAtItsNextLook)
{
    Door alice, bob;
    start(alice, 1, 2);
    enter_channel(alice.p, 7);
    std::string f = liv();
    ASSERT_EQ(run_as(GROUP_UID, [&] {
                  umask(007);   // the group's users' umask, as the guide sets it
                  if (unlink(f.c_str()) != 0)
                      return 1;
                  std::FILE* n = std::fopen(f.c_str(), "w");
                  return n && std::fclose(n) == 0 ? 0 : 1;
              }),
              0);
    send(alice.p, "/w\r");   // a look: the who's-on listing
    ASSERT_TRUE(read_until(alice.p, "ALICE", LONG_MS));
    start(bob, 2, 3, DOOR2_UID);
    EXPECT_TRUE(lists(bob, "CB Chat, Channel 7")) << bob.p.out;
    page(bob, 1, "Instance 1 paged.");
    enter_channel(bob.p, 7);
    send(bob.p, "/q\r");
    ASSERT_TRUE(read_until(bob.p, "PL4CQ", LONG_MS));
    EXPECT_TRUE(file_exists(bbs.channel_file(7)));   // ALICE is still on it
    send(alice.p, "/q\rq");
    EXPECT_EQ(wait_exit(alice.p, LONG_MS), 0);
}

// A user outside the group cannot even open the presence file (the doors
// make it 0660 less the umask), also where the directory lets it look in:
// it can lock nothing, so it keeps no dead door alive and takes no window.
TEST_F(HostileUser, AUserOutsideTheGroupCannotOpenThePresenceFile)
{
    own(02775);
    Door alice;
    start(alice, 1, 2);
    struct stat st {};
    ASSERT_EQ(stat(liv().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    Locker other(liv(), false, LOCK_SHARED, {{0, 0}}, OTHER_UID);
    EXPECT_FALSE(other.ok);
    send(alice.p, "4");
    EXPECT_TRUE(read_until(alice.p, "Ctrl-O for Help)", LONG_MS)) << alice.p.out;
    send(alice.p, "\033");
    send(alice.p, "q");
    EXPECT_EQ(wait_exit(alice.p, LONG_MS), 0);
}

// A user of the group with the file open for reading holds shared locks on
// a dead door's bytes and on every window: the dead door stays dead (it is
// listed as waiting, cannot be paged), and nobody is shown in a window.
// That it keeps the four-way chat's windows from being taken is a denial
// of service, as removing the chat file is.
TEST_F(HostileUser, AGroupReadersSharedLocksKeepNoDeadDoorAlive)
{
    Door alice, carol;
    start(alice, 1, 2);
    start(carol, 3, 4, DOOR2_UID);
    kill(carol.p.pid, SIGKILL);
    EXPECT_EQ(wait_exit(carol.p, LONG_MS), 128 + SIGKILL);
    Locker reader(liv(), false, LOCK_SHARED, {{live_byte(3), 0}}, GROUP_UID);
    ASSERT_TRUE(reader.ok);
    EXPECT_TRUE(lists(alice, "\263 03 \263 " + std::string(26, '.') + " \263 Waiting for Call")) << alice.p.out;
    page(alice, 3, "Instance 3 is not available for chat!");
    send(alice.p, "4");
    EXPECT_TRUE(read_until(alice.p, "Four-Way Chat is full: all four windows are taken.", LONG_MS)) << alice.p.out;
    send(alice.p, " q");
    EXPECT_EQ(wait_exit(alice.p, LONG_MS), 0);
}

// An exclusive lock on one of instance 2's bytes, taken by a user of the
// group before its door starts: the door takes the other and is seen and
// paged all the same.
TEST_F(HostileUser, AnExclusiveLockTakenBeforeAStartLeavesTheDoorSeen)
{
    Door alice, bob;
    start(alice, 1, 2);
    Locker early(liv(), true, LOCK_EXCL, {{live_byte(2), 1}}, GROUP_UID);
    ASSERT_TRUE(early.ok);
    start(bob, 2, 3, DOOR2_UID);
    EXPECT_TRUE(lists(alice, "BOB #3")) << alice.p.out;
    page(alice, 2, "Instance 2 paged.");
    EXPECT_TRUE(bob.until([](const Screen& s) {
        for (int r = 1; r <= s.rows; ++r)
            if (s.text(r).find("From ALICE, instance 1: is paging you to chat.") != std::string::npos)
                return true;
        return false;
    }));
}

// Every message name for instance 2 taken by the group's user with FIFOs
// and links: a page and a /B message cannot be written, and the sender is
// told so in one line. Nothing of either is left in the directory.
TEST_F(HostileUser, EveryMessageNameTakenTellsTheSender)
{
    Door alice, bob;
    start(alice, 1, 2);
    start(bob, 2, 3, DOOR2_UID);
    std::string dir = bbs.chat;
    ASSERT_EQ(run_as(GROUP_UID, [&] {
                  for (int i = 0; i < MSG_SEQUENCES; ++i) {
                      std::string at = dir + name_of("MSG%5.5d.002", i);
                      if (i % 2 ? mkfifo(at.c_str(), 0660) != 0 : symlink("/etc/passwd", at.c_str()) != 0)
                          return 1;
                  }
                  return 0;
              }),
              0);
    page(alice, 2, "Instance 2 could not be paged: its message could not be written.");
    enter_channel(alice.p, 7);
    send(alice.p, "/b2 hello\r");
    EXPECT_TRUE(read_until(alice.p, "The message to instance 2 could not be written.", LONG_MS)) << alice.p.out;
    for (const auto& e : fs::directory_iterator(bbs.chat))
        EXPECT_NE(e.path().filename().string().rfind("TMSG", 0), 0u) << e.path();
}

// The old fixed temporary names, planted by the group's user before the
// first door starts: a FIFO at the table's (which made the door write an
// unmarked table that later doors took for a host's) and a forged message
// at the sender's. The table is made marked, the doors see each other, and
// the page goes out as the sender wrote it.
TEST_F(HostileUser, PlantedTemporaryNamesAreNeverUsed)
{
    std::string dir = bbs.chat;
    ASSERT_EQ(run_as(GROUP_UID, [&] {
                  std::FILE* f = std::fopen((dir + "TMSG001.002").c_str(), "w");
                  bool ok = f && std::fputs("forged", f) >= 0 && std::fclose(f) == 0;
                  return ok && mkfifo((dir + "KIVTABLE.001").c_str(), 0660) == 0 ? 0 : 1;
              }),
              0);
    Door alice, bob;
    start(alice, 1, 2);
    EXPECT_FALSE(host_table_at(bbs.chat.c_str()));
    start(bob, 2, 3, DOOR2_UID);
    EXPECT_TRUE(lists(alice, "BOB #3")) << alice.p.out;
    page(alice, 2, "Instance 2 paged.");
    EXPECT_TRUE(bob.until([](const Screen& s) {
        for (int r = 1; r <= s.rows; ++r)
            if (s.text(r).find("From ALICE, instance 1: is paging you to chat.") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(read_file(bbs.chat + "TMSG001.002"), "forged");
}

// A door that cannot take all of its locks at the start (a reader's shared
// lock on its bytes) says so in the sysop's log, with the file's path, and
// runs on.
TEST_F(HostileUser, ADoorThatCannotTakeItsLocksSaysSoInTheLog)
{
    {
        Door alice;
        start(alice, 1, 2);   // makes the presence file
    }
    Locker reader(liv(), false, LOCK_SHARED, {{live_byte(2), 2}}, GROUP_UID);
    ASSERT_TRUE(reader.ok);
    Launch l = bbs.door(2, 3);
    own();
    l.uid = DOOR2_UID;
    l.gid = BBS_GID;
    l.groups = groups_of(DOOR2_UID);
    l.umask = 007;
    Logged g = run_logged(l, "q");
    if (!g.skip.empty())
        GTEST_SKIP() << g.skip;
    EXPECT_EQ(g.rc, 0) << g.out;
    int found = 0;
    for (const std::string& d : g.lines)
        found += log_text(d) == "instance 2: cannot take all of its locks in the presence file " + liv() +
                                    ": a process that is no door holds locks there; it tries again at each look";
    EXPECT_EQ(found, 1) << (g.lines.empty() ? std::string("no line") : g.lines[0]);
}
