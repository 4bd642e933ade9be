// The permission tests' ground: doors run as a Unix user of their own in a
// board laid out as the guide lays it out (shared directories 2770 of the
// BBS's group), and a local user outside the group cannot even look in.
#include "support/bbs.h"
#include "support/users.h"

#include <gtest/gtest.h>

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
