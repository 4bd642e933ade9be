// Word of changes in the chat directory, so that a four-way pass without a
// key can sleep instead of spinning: inotify on the directory that holds
// the chat file, and the fallback period for when inotify cannot see every
// change (a network or FUSE file system, no inotify, a lost event queue).
// This file holds the policy; the watch's system calls are the shared-file
// layer's (sorc/node/share.cpp).
#include "fourway/fourway.h"

#include "term/term.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// File systems whose changes made elsewhere (another machine, a FUSE
// daemon) never reach this kernel's inotify.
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

// The directory part of the chat file's path: what precedes its last "/",
// "/" itself for a file at the root, "." for a bare name.
void dir_of(const char* cf, char* dir, std::size_t n)
{
    const char* slash = std::strrchr(cf, '/');
    if (slash == nullptr) {
        std::snprintf(dir, n, ".");
        return;
    }
    int len = slash == cf ? 1 : static_cast<int>(slash - cf);
    std::snprintf(dir, n, "%.*s", len, cf);
}

}  // namespace

bool remote_fs(long f_type)
{
    for (long t : REMOTE_FS)
        if (static_cast<std::uint32_t>(f_type) == static_cast<std::uint32_t>(t))
            return true;
    return false;
}

void watch_open(Chatwatch& w, const char* cf, bool arrivals)
{
    watch_close(w);
    char dir[PATH_SIZE];
    dir_of(cf, dir, sizeof dir);
    long type = fs_type(dir);
    if (type == -1 || remote_fs(type))
        return;
    int fd = dir_watch(dir, arrivals);
    if (fd < 0)
        return;
    w.fd = fd;
    w.fallback_ms = FALLBACK_LOCAL_MS;
}

void watch_drain(Chatwatch& w)
{
    if (w.fd < 0)
        return;
    if (dir_watch_drain(w.fd) != 1)
        watch_close(w);   // from now on the fallback period alone
}

void watch_wait(Chatwatch& w)
{
    wait_input(w.fd, w.fallback_ms);
    watch_drain(w);
}

void watch_close(Chatwatch& w)
{
    dir_watch_close(w.fd);
    w.fd = -1;
    w.fallback_ms = FALLBACK_REMOTE_MS;
}
