// Separate Unix users for the tests where permissions matter: the BBS's
// doors and a hostile local user, each a uid of its own. The ids belong to
// no account (none is created): a test running as root gives them to the
// processes it starts; any other test skips, saying so.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The BBS's group, two door users in it, a hostile user in the group and
// one outside it.
constexpr int BBS_GID = 64770;
constexpr int DOOR_UID = 64771;          // the doors of one board, as most hosts run them
constexpr int DOOR2_UID = 64772;         // a second door user (a host that runs each node as its own user)
constexpr int GROUP_UID = 64773;         // a local user in the BBS's group: may deny service, nothing more
constexpr int OTHER_UID = 64774;         // a local user outside the group: may do nothing at all
constexpr int OTHER_GID = 64775;

// True when this process may take other users' ids (root) and the built door
// can be run by them (no directory on its path is closed to others).
bool can_switch_users();
// The program at bin as other users can run it: bin itself, or a copy in
// a directory everybody may search when bin's own path lets nobody else
// through (a tree under /root).
std::string runnable_by_others(const std::string& bin);
// The reason a test that needs them skips, for GTEST_SKIP().
const char* users_skip_reason();
// Drops the calling process to uid/gid with exactly these supplementary
// groups (-1: left as they are). False when refused.
bool become(int uid, int gid, const std::vector<int>& groups);
// The supplementary groups of a user: BBS_GID for the BBS's users, none
// for OTHER_UID.
std::vector<int> groups_of(int uid);
// Runs fn in a child process as uid (its group and groups_of(uid)) and
// returns fn's result (-1 when the child could not become uid or died).
int run_as(int uid, const std::function<int()>& fn);
// Gives path (and everything below it) to uid:gid with the mode bits given
// for directories and files; the way the guide's layout sets up a board.
void chown_tree(const std::string& path, int uid, int gid, int dir_mode, int file_mode);
