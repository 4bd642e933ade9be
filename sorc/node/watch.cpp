// Word of changes to a shared file: the inotify watch of the directory
// that holds it, where inotify can see every change made there. On a
// network or FUSE file system changes made elsewhere (another machine, the
// FUSE daemon) never reach this kernel's inotify; there, as where no watch
// can be had (no inotify, the per-user limit), the callers fall back to
// looking at the file in periods of their own.
#include "node/node.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// File systems whose changes made elsewhere never reach this kernel's
// inotify.
constexpr long REMOTE_FS[] = {
    0x6969,       // NFS
    0x517B,       // SMB
    0xFF534D42,   // CIFS
    0xFE534D42,   // SMB2
    0x65735546,   // FUSE (sshfs and the like)
    0x73757245,   // Coda
    0x5346414F,   // AFS
    0x6B414653,   // kAFS
    0x01021997,   // 9P (v9fs)
    0x00C36400,   // Ceph
    0x01161970,   // GFS2
    0x7461636F,   // OCFS2
    0x564C,       // NCP
    0x0BD00BD0,   // Lustre
    0x47504653,   // GPFS
};

}  // namespace

bool remote_fs(long f_type)
{
    for (long t : REMOTE_FS)
        if (static_cast<std::uint32_t>(f_type) == static_cast<std::uint32_t>(t))
            return true;
    return false;
}

namespace {

// The directory that holds file, when inotify can see every change there.
bool watchable_dir(const char* file, char* dir, std::size_t n)
{
    prefix_dir(file, dir, n);   // "/bbs/chat/" for /bbs/chat/CHATFILE.FOR
    if (dir[0] == 0)
        std::snprintf(dir, n, ".");
    long type = fs_type(dir);
    return type != -1 && !remote_fs(type);
}

}  // namespace

int file_watch(const char* file, bool arrivals)
{
    char dir[PATH_SIZE];
    return watchable_dir(file, dir, sizeof dir) ? dir_watch(dir, arrivals) : -1;
}

int file_watch_add(int fd, const char* file, bool arrivals)
{
    char dir[PATH_SIZE];
    return watchable_dir(file, dir, sizeof dir) ? dir_watch_add(fd, dir, arrivals) : -1;
}

const char* file_name(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash == nullptr ? file : slash + 1;
}
