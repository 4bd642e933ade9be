// Word of changes to the door's own shared files: the chat or channel
// file it is in, watched itself, and the names that appear where its
// message files come. A door is woken only by events on its own files, so
// a line said on another channel, or anybody's stream of changes to other
// files, costs it nothing. On a network or FUSE file system changes made
// elsewhere (another machine, the FUSE daemon) never reach this kernel's
// inotify; there, as where no watch can be had (no inotify, the per-user
// limits), the callers look at their files in periods of their own.
#include "node/node.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>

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

// The directory that holds file ("/bbs/chat/" for /bbs/chat/CHATFILE.FOR,
// "" for a name alone), when inotify can see every change there.
bool watchable_dir(const char* file, char* dir, std::size_t n)
{
    prefix_dir(file, dir, n);
    long type = fs_type(dir[0] ? dir : ".");
    return type != -1 && !remote_fs(type);
}

// The names' watch of the file's directory is given up once the file
// itself is watched, unless the arrivals share it (the same directory).
void drop_names(Watch& w)
{
    if (w.names_wd >= 0 && w.names_wd != w.arrivals_wd)
        watch_rm(w.fd, w.names_wd);
    w.names_wd = -1;
}

// Watches the file under its name now: the file itself where the name
// has one (the one watched before, if replaced, is given up), else the
// names of its directory, and then the file once more, should it have
// been created between the two. False when neither can be watched.
bool arm_file(Watch& w)
{
    int wd = watch_add_file(w.fd, w.file.data());
    if (wd == WATCH_ABSENT) {
        watch_rm(w.fd, w.file_wd);   // its last name is gone: nothing more to hear of it
        w.file_wd = -1;
        if (w.names_wd < 0) {
            char dir[PATH_SIZE];
            prefix_dir(w.file.data(), dir, sizeof dir);
            w.names_wd = watch_add_names(w.fd, dir);
            if (w.names_wd < 0)
                return false;
            wd = watch_add_file(w.fd, w.file.data());
        }
    }
    if (wd == WATCH_FAILED)
        return false;
    if (wd >= 0) {
        if (w.file_wd >= 0 && w.file_wd != wd)
            watch_rm(w.fd, w.file_wd);
        w.file_wd = wd;
        drop_names(w);
    }
    return true;
}

bool arm_arrivals(Watch& w)
{
    w.arrivals_wd = watch_add_names(w.fd, w.arrivals.data());
    return w.arrivals_wd >= 0;
}

// The events that say a watched file or directory may be gone: its watch
// is set up again from the name.
constexpr std::uint32_t GONE = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::uint32_t APPEARED = IN_CREATE | IN_MOVED_TO;
constexpr std::size_t EVENT_BUF = 4096;   // a burst's worth; the rest is taken by the next read
constexpr std::size_t EVENT_NAME = 256;   // the longest name an event carries (NAME_MAX) and its NUL

struct Taking {
    Heard heard;
    bool rearm_file = false;
    bool rearm_arrivals = false;
};

// The name an event carries, NUL-padded in a field of ev.len bytes, copied
// out whole or not at all.
bool event_name(const char* field, std::size_t len, char* name, std::size_t n)
{
    std::size_t k = strnlen(field, len);
    if (k == 0 || k >= n)
        return false;
    std::memcpy(name, field, k);
    name[k] = 0;
    return true;
}

void take_event(Watch& w, const inotify_event& ev, const char* field, std::size_t len, Taking& t,
                void (*arrival)(const char*, void*), void* ctx)
{
    if (ev.mask & IN_Q_OVERFLOW) {   // events were dropped: look at everything, the watch still holds
        t.heard.file = t.heard.lost = true;
        t.rearm_file = true;
        return;
    }
    char name[EVENT_NAME];
    bool named = event_name(field, len, name, sizeof name);
    if (ev.wd == w.file_wd) {
        t.heard.file = true;
        t.rearm_file = t.rearm_file || (ev.mask & GONE) != 0;
    }
    if (ev.wd == w.names_wd && (ev.mask & GONE || (named && std::strcmp(name, file_name(w.file.data())) == 0))) {
        t.heard.file = true;
        t.rearm_file = true;
        if ((ev.mask & GONE) && w.names_wd != w.arrivals_wd)
            w.names_wd = -1;   // the directory is gone, and its watch with it
    }
    if (ev.wd == w.arrivals_wd) {
        if (ev.mask & GONE) {
            t.heard.lost = true;
            t.rearm_arrivals = true;
        } else if (named && (ev.mask & APPEARED) && arrival) {
            arrival(name, ctx);
        }
    }
}

}  // namespace

bool watch_start(Watch& w)
{
    watch_end(w);
    w.fd = watch_new();
    return w.fd >= 0;
}

bool watch_file(Watch& w, const char* file)
{
    if (w.fd < 0)
        return false;
    watch_rm(w.fd, w.file_wd);
    w.file_wd = -1;
    drop_names(w);
    char dir[PATH_SIZE];
    if (std::snprintf(w.file.data(), w.file.size(), "%s", file) >= static_cast<int>(w.file.size()) ||
        !watchable_dir(file, dir, sizeof dir) || !arm_file(w)) {
        watch_end(w);
        return false;
    }
    return true;
}

bool watch_arrivals(Watch& w, const char* file)
{
    if (w.fd < 0)
        return false;
    if (!watchable_dir(file, w.arrivals.data(), w.arrivals.size()) || !arm_arrivals(w)) {
        watch_end(w);
        return false;
    }
    return true;
}

namespace {

// Reads and takes every queued event.
void take_queue(Watch& w, Taking& t, void (*arrival)(const char*, void*), void* ctx)
{
    alignas(inotify_event) char buf[EVENT_BUF];
    while (w.fd >= 0) {
        long n = watch_read(w.fd, buf, sizeof buf);
        if (n == 0)
            return;
        if (n < 0)
            watch_end(w);
        for (std::size_t at = 0; n > 0 && at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            std::size_t room = static_cast<std::size_t>(n) - at - sizeof ev;
            if (ev.mask & IN_UNMOUNT) {
                watch_end(w);   // the file system is gone from under every watch
                return;
            }
            take_event(w, ev, buf + at + sizeof ev, ev.len < room ? ev.len : room, t, arrival, ctx);
            at += sizeof ev + ev.len;
        }
    }
}

// Sets up again what the events said may be gone. False when nothing
// needed it.
bool rearm(Watch& w, Taking& t)
{
    if (!t.rearm_file && !t.rearm_arrivals)
        return false;
    if (w.fd >= 0 && t.rearm_arrivals) {
        if (w.names_wd == w.arrivals_wd) {
            w.names_wd = -1;   // the same directory's watch, gone with it
            t.rearm_file = true;
        }
        watch_rm(w.fd, w.arrivals_wd);
        if (!arm_arrivals(w))
            watch_end(w);
    }
    if (w.fd >= 0 && t.rearm_file && w.file[0] && !arm_file(w))
        watch_end(w);
    t.rearm_file = t.rearm_arrivals = false;
    return true;
}

}  // namespace

// A watch given up says so with one last event (IN_IGNORED), which is
// taken here too, so that setting the watch up again does not wake the
// door once more.
Heard watch_take(Watch& w, void (*arrival)(const char* name, void* ctx), void* ctx)
{
    Taking t;
    for (int round = 0; round < 3 && w.fd >= 0; ++round) {
        take_queue(w, t, arrival, ctx);
        if (!rearm(w, t))
            break;
    }
    if (w.fd < 0)
        t.heard.file = t.heard.lost = true;
    return t.heard;
}

void watch_end(Watch& w)
{
    watch_free(w.fd);
    w = Watch{};
}

Wake wait_watch(Watch& w, Rate& pace, int timeout_ms)
{
    long long end = timeout_ms < 0 ? -1 : clock_ms() + timeout_ms;
    for (;;) {
        long long now = clock_ms();
        long long left = end < 0 ? -1 : std::max(0LL, end - now);
        int due = w.fd < 0 ? 0 : rate_wait_ms(pace, WATCH_PER_S, WATCH_BURST, now);
        if (due == 0) {
            Wake k = wait_input(w.fd, static_cast<int>(left));
            if (k == Wake::fd)
                rate_spend(pace, 1);
            return k;
        }
        // Held back: the events wait in the kernel's queue meanwhile.
        Wake k = wait_input(-1, static_cast<int>(left < 0 ? due : std::min<long long>(due, left)));
        if (k == Wake::key || (end >= 0 && clock_ms() >= end))
            return k == Wake::key ? k : Wake::timeout;
    }
}

const char* file_name(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash == nullptr ? file : slash + 1;
}
