// The permission tests' ground: doors run as a Unix user of their own in a
// board laid out as the guide lays it out (shared directories 2770 of the
// BBS's group), and a local user outside the group cannot even look in.
#include "support/bbs.h"
#include "support/users.h"

#include <gtest/gtest.h>

#include "node/node.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

TEST(UnixUsers, DoorRunsAsItsOwnUserInTheGroupsDirectories)
{
    if (!can_switch_users())
        GTEST_SKIP() << users_skip_reason();
    Bbs b;
    chown_tree(b.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
    Launch l = b.door(2, 2);
    chown_tree(b.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
    l.uid = DOOR_UID;
    l.gid = BBS_GID;
    l.groups = groups_of(DOOR_UID);
    l.umask = 007;
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", 10000)) << p.out;
    enter_channel(p, 7);
    struct stat st{};
    // The arrival record may follow the greeting by a moment.
    for (int i = 0; i < 500 && stat(b.channel_file(7).c_str(), &st) != 0; ++i)
        read_for(p, 10);
    ASSERT_EQ(stat(b.channel_file(7).c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_uid), DOOR_UID);
    EXPECT_EQ(static_cast<int>(st.st_gid), BBS_GID);   // the directory's set-group-id bit

    std::string cf = b.channel_file(7);
    EXPECT_EQ(run_as(GROUP_UID, [&] { return access(cf.c_str(), R_OK | W_OK) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(run_as(OTHER_UID, [&] { return access(cf.c_str(), R_OK) == 0 ? 0 : 1; }), 1);
    send(p, "/q\r");
    send(p, "q");
    EXPECT_EQ(wait_exit(p, 10000), 0);
}

namespace {

// The voluntary context switches of process pid so far (each wait of its
// own is one), from /proc; -1 when it cannot be read.
long voluntary_switches(pid_t pid)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"));
}

}  // namespace

// A channel the door's user may not write (a chat directory it may only
// read, or a channel file a user of the group left read-only): every line
// the caller sends is refused at once with the message, and the door never
// waits out the writers' retries (10000 waits for every line).
TEST(UnixUsers, UnwritableChannelRefusesEveryLineAtOnce)
{
    if (!can_switch_users())
        GTEST_SKIP() << users_skip_reason();
    struct Case {
        const char* what;
        void (*spoil)(const Bbs& b);
    };
    const Case cases[] = {
        {"a chat directory the door may only read", [](const Bbs& b) {
             ASSERT_EQ(chown(b.chat.c_str(), 0, BBS_GID), 0);
             ASSERT_EQ(chmod(b.chat.c_str(), 02750), 0);
         }},
        {"a channel file left read-only by a user of the group", [](const Bbs& b) {
             std::string cf = b.channel_file(7);
             ASSERT_EQ(run_as(GROUP_UID, [&] { write_file(cf, ""); return chmod(cf.c_str(), 0440) == 0 ? 0 : 1; }), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs b;
        Launch l = b.door(2, 2);
        chown_tree(b.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
        c.spoil(b);
        l.uid = DOOR_UID;
        l.gid = BBS_GID;
        l.groups = groups_of(DOOR_UID);
        l.umask = 007;
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        ASSERT_TRUE(read_until(p, "PL4CQ", 10000)) << p.out;
        enter_channel(p, 7);
        std::string refused = "Failed to open " + b.channel_file(7) + " in 10000 trys.";
        for (const char* text : {"one\r", "two\r", "three\r"}) {
            send(p, text);
            ASSERT_TRUE(read_until(p, refused, 10000)) << p.out;
        }
        long waits = voluntary_switches(p.pid);
        EXPECT_GE(waits, 0);
        EXPECT_LT(waits, WRITE_TRIES / 10);
        send(p, "/q\r");
        send(p, "q");
        EXPECT_EQ(wait_exit(p, 10000), 0);
        EXPECT_EQ(read_file(b.channel_file(7)), "");
    }
}
