// Waiting for the chat file: which file systems get the short fallback,
// that a change to the file is heard, and that a directory that cannot be
// watched, or one removed, falls back to the period.
#include "fourway/fourway.h"
#include "support/pty.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/vfs.h>

namespace {

// The kernel's own name of a file system says whether changes can be made
// behind this kernel's back: network file systems and FUSE.
bool remote_by_name(const std::string& type)
{
    static const char* const prefixes[] = {"nfs", "cifs", "smb", "ceph", "9p", "afs", "gfs2", "ocfs2", "lustre", "gpfs", "coda", "ncp"};
    for (const char* p : prefixes)
        if (type.rfind(p, 0) == 0)
            return true;
    return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0;
}

// Every file system mounted here, judged by statfs as the watch judges a
// chat directory, must agree with the kernel's name for it.
TEST(Watch, MountedFileSystemsAgreeWithTheirKernelNames)
{
    std::ifstream mounts("/proc/self/mountinfo");
    ASSERT_TRUE(mounts);
    int judged = 0;
    for (std::string l; std::getline(mounts, l);) {
        std::istringstream in(l);
        std::string id, parent, dev, root, point, f;
        in >> id >> parent >> dev >> root >> point;
        while (in >> f && f != "-") {
        }
        std::string type;
        in >> type;
        if (point.find('\\') != std::string::npos)
            continue;   // an escaped blank or the like in the path
        struct statfs fs {};
        if (statfs(point.c_str(), &fs) != 0)
            continue;
        SCOPED_TRACE(point + " " + type);
        EXPECT_EQ(remote_fs(static_cast<long>(fs.f_type)), remote_by_name(type));
        ++judged;
    }
    EXPECT_GT(judged, 0);
}

// No network file system is mounted on a test machine: the magic numbers
// of statfs(2) for the common ones.
TEST(Watch, NetworkFileSystemsFromTheManualPage)
{
    EXPECT_TRUE(remote_fs(0x6969));       // NFS_SUPER_MAGIC
    EXPECT_TRUE(remote_fs(0xFF534D42));   // CIFS_MAGIC_NUMBER
    EXPECT_TRUE(remote_fs(0xFE534D42));   // SMB2_MAGIC_NUMBER
    EXPECT_TRUE(remote_fs(0x65735546));   // FUSE_SUPER_MAGIC
    EXPECT_FALSE(remote_fs(0xEF53));      // EXT4_SUPER_MAGIC
    EXPECT_FALSE(remote_fs(0x01021994));  // TMPFS_MAGIC
}

bool readable(int fd, int timeout_ms)
{
    pollfd pf{fd, POLLIN, 0};
    return poll(&pf, 1, timeout_ms) == 1;
}

TEST(Watch, HearsAnAppendAndNotAReader)
{
    TempDir dir;
    std::string cf = dir.path + "/CHATFILE.FOR";
    write_file(cf, "");
    Chatwatch w;
    watch_open(w, cf.c_str());
    ASSERT_GE(w.w.fd, 0) << "the test directory should be on a local file system";
    EXPECT_EQ(w.fallback_ms, FALLBACK_LOCAL_MS);
    read_file(cf);
    EXPECT_FALSE(readable(w.w.fd, 0));
    write_file(cf, "abcdefg");
    EXPECT_TRUE(readable(w.w.fd, 10000));
    watch_drain(w);
    EXPECT_GE(w.w.fd, 0);
    EXPECT_FALSE(readable(w.w.fd, 0));
    watch_close(w);
    EXPECT_EQ(w.w.fd, -1);
}

TEST(Watch, DirectoryThatCannotBeWatchedFallsBack)
{
    TempDir dir;
    Chatwatch w;
    watch_open(w, (dir.path + "/missing/CHATFILE.FOR").c_str());
    EXPECT_EQ(w.w.fd, -1);
    EXPECT_EQ(w.fallback_ms, FALLBACK_REMOTE_MS);
}

TEST(Watch, RemovedDirectoryFallsBack)
{
    TempDir dir;
    std::string sub = dir.path + "/chat";
    std::filesystem::create_directory(sub);
    Chatwatch w;
    watch_open(w, (sub + "/CHATFILE.FOR").c_str());
    ASSERT_GE(w.w.fd, 0);
    std::filesystem::remove(sub);
    ASSERT_TRUE(readable(w.w.fd, 10000));
    watch_drain(w);
    EXPECT_EQ(w.w.fd, -1);
    EXPECT_EQ(w.fallback_ms, FALLBACK_REMOTE_MS);
}

}  // namespace
