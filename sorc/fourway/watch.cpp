// Word of changes in the chat directory, so that a four-way pass without a
// key can sleep instead of spinning: inotify on the directory that holds
// the chat file, and the fallback period for when inotify cannot see every
// change (a network or FUSE file system, no inotify, a lost event queue).
// The one file of sorc/fourway that calls the operating system directly.
#include "fourway/fourway.h"

#include "term/term.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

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

// Changes that matter: a record appended, the file created, deleted or
// renamed. Opens, reads and closes are left out: every pass opens the file
// itself, and hearing of its own reads would keep an idle pass awake.
constexpr std::uint32_t WATCHED = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Room for a burst of events; each read takes what fits and the rest stays
// queued for the next.
constexpr std::size_t EVENT_BUF = 4096;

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

void watch_open(Chatwatch& w, const char* cf)
{
    watch_close(w);
    char dir[PATH_SIZE];
    dir_of(cf, dir, sizeof dir);
    struct statfs fs {};
    if (statfs(dir, &fs) != 0 || remote_fs(static_cast<long>(fs.f_type)))
        return;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    if (inotify_add_watch(fd, dir, WATCHED) < 0) {
        close(fd);
        return;
    }
    w.fd = fd;
    w.fallback_ms = FALLBACK_LOCAL_MS;
}

bool watch_lost(const char* buf, std::size_t n)
{
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= n) {
        inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        // An overflowed queue has dropped changes; a removed or unmounted
        // directory will report none again.
        if (ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT))
            return true;
        at += sizeof(inotify_event) + ev.len;
    }
    return false;
}

void watch_drain(Chatwatch& w)
{
    if (w.fd < 0)
        return;
    alignas(inotify_event) char buf[EVENT_BUF];
    for (;;) {
        ssize_t n = read(w.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;   // drained
        if (n <= 0) {
            watch_close(w);   // a descriptor that stays readable would wake every pass
            return;
        }
        if (watch_lost(buf, static_cast<std::size_t>(n))) {
            watch_close(w);   // from now on the fallback period alone
            return;
        }
    }
}

void watch_wait(Chatwatch& w)
{
    wait_input(w.fd, w.fallback_ms);
    watch_drain(w);
}

void watch_close(Chatwatch& w)
{
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
    w.fallback_ms = FALLBACK_REMOTE_MS;
}
