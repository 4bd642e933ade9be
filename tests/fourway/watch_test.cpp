// Waiting for the chat directory: which file systems get the short
// fallback, that a change in the directory is heard, and that a lost event
// queue or a directory that cannot be watched falls back to the period.
#include "fourway/fourway.h"
#include "support/pty.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

namespace {

TEST(Watch, RemoteFileSystems)
{
    struct Case { long type; bool remote; };
    const Case cases[] = {
        {0x6969, true},          // NFS
        {0xFF534D42, true},      // CIFS
        {0xFE534D42, true},      // SMB2
        {0x517B, true},          // SMB
        {0x65735546, true},      // FUSE
        {0xEF53, false},         // ext2/3/4
        {0x58465342, false},     // XFS
        {0x01021994, false},     // tmpfs
        {0x9123683E, false},     // Btrfs
        {0x794C7630, false},     // overlayfs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(remote_fs(c.type), c.remote);
    }
}

TEST(Watch, LostEvents)
{
    struct Case { std::uint32_t mask; bool lost; };
    const Case cases[] = {
        {IN_MODIFY, false},
        {IN_CREATE, false},
        {IN_Q_OVERFLOW, true},
        {IN_IGNORED, true},      // the directory was removed
        {IN_UNMOUNT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        alignas(inotify_event) char buf[2 * sizeof(inotify_event) + 16] = {};
        inotify_event first{};
        first.mask = IN_MODIFY;
        first.len = 16;   // a name follows the first event
        inotify_event second{};
        second.mask = c.mask;
        std::memcpy(buf, &first, sizeof first);
        std::memcpy(buf + sizeof first + 16, &second, sizeof second);
        EXPECT_EQ(watch_lost(buf, sizeof buf), c.lost);
    }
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
    ASSERT_GE(w.fd, 0) << "the test directory should be on a local file system";
    EXPECT_EQ(w.fallback_ms, FALLBACK_LOCAL_MS);
    read_file(cf);
    EXPECT_FALSE(readable(w.fd, 0));
    write_file(cf, "abcdefg");
    EXPECT_TRUE(readable(w.fd, 10000));
    watch_drain(w);
    EXPECT_GE(w.fd, 0);
    EXPECT_FALSE(readable(w.fd, 0));
    watch_close(w);
    EXPECT_EQ(w.fd, -1);
}

TEST(Watch, DirectoryThatCannotBeWatchedFallsBack)
{
    TempDir dir;
    Chatwatch w;
    watch_open(w, (dir.path + "/missing/CHATFILE.FOR").c_str());
    EXPECT_EQ(w.fd, -1);
    EXPECT_EQ(w.fallback_ms, FALLBACK_REMOTE_MS);
}

TEST(Watch, RemovedDirectoryFallsBack)
{
    TempDir dir;
    std::string sub = dir.path + "/chat";
    std::filesystem::create_directory(sub);
    Chatwatch w;
    watch_open(w, (sub + "/CHATFILE.FOR").c_str());
    ASSERT_GE(w.fd, 0);
    std::filesystem::remove(sub);
    ASSERT_TRUE(readable(w.fd, 10000));
    watch_drain(w);
    EXPECT_EQ(w.fd, -1);
    EXPECT_EQ(w.fallback_ms, FALLBACK_REMOTE_MS);
}

}  // namespace
