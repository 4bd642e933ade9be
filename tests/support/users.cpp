// Separate Unix users for the permission tests (see users.h).
#include "support/users.h"

#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every directory on the way to path lets others through.
bool reachable(const std::filesystem::path& file)
{
    std::filesystem::path p = file;
    for (;;) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.parent_path())
            return true;
        p = p.parent_path();
    }
}

// The copies made for other users, removed when the test program ends.
std::string copies_dir;

void remove_copies()
{
    std::error_code ec;
    if (!copies_dir.empty())
        std::filesystem::remove_all(copies_dir, ec);
}

}  // namespace

bool can_switch_users()
{
    return geteuid() == 0;
}

const char* users_skip_reason()
{
    return "needs root to run doors and a hostile local user as Unix users of their own; skipped";
}

// A tree built under /root (mode 0700, as Debian makes it) lets nobody
// else through to the built programs: other users then run a copy from a
// directory of the test program's own that everybody may search.
std::string runnable_by_others(const std::string& bin)
{
    if (reachable(bin))
        return bin;
    if (copies_dir.empty()) {
        char tmpl[] = "/tmp/kivbin.XXXXXX";
        if (!mkdtemp(tmpl))
            return bin;
        copies_dir = tmpl;
        chmod(copies_dir.c_str(), 0755);
        std::atexit(remove_copies);
    }
    std::string copy = copies_dir + "/" + std::filesystem::path(bin).filename().string();
    std::error_code ec;
    if (!std::filesystem::exists(copy, ec)) {
        std::filesystem::copy_file(bin, copy, ec);
        chmod(copy.c_str(), 0755);
    }
    return ec ? bin : copy;
}

bool become(int uid, int gid, const std::vector<int>& groups)
{
    if (uid < 0 && gid < 0)
        return true;
    std::vector<gid_t> g(groups.begin(), groups.end());
    if (setgroups(g.size(), g.data()) != 0)
        return false;
    if (gid >= 0 && setresgid(static_cast<gid_t>(gid), static_cast<gid_t>(gid), static_cast<gid_t>(gid)) != 0)
        return false;
    if (uid >= 0 && setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
        return false;
    return true;
}

std::vector<int> groups_of(int uid)
{
    if (uid == OTHER_UID)
        return {};
    return {BBS_GID};
}

int run_as(int uid, const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int gid = uid == OTHER_UID ? OTHER_GID : BBS_GID;
        if (!become(uid, gid, groups_of(uid)))
            _exit(255);
        _exit(fn() & 0xff);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    int r = WEXITSTATUS(st);
    return r == 255 ? -1 : r;
}

void chown_tree(const std::string& path, int uid, int gid, int dir_mode, int file_mode)
{
    namespace fs = std::filesystem;
    auto one = [&](const fs::path& p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        if (lchown(p.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
            return;
        chmod(p.c_str(), static_cast<mode_t>(S_ISDIR(st.st_mode) ? dir_mode : file_mode));
    };
    one(path);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)))
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            one(it->path());
}
