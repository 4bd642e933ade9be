// Shared file access: the one place that calls open, fcntl, stat, rename and
// unlink. Readers open without a lock and never wait. A writer takes an
// open-file-description write lock on the whole file without waiting and
// keeps it until its close; the kernel drops it when the process dies, so a
// killed instance never leaves a file locked.
#include "node/node.h"
#include "term/term.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Locks the whole file for writing, without waiting. An OFD lock belongs to
// the open file description, so it conflicts even with another descriptor
// of this process and is released only by the close of this one.
bool lock_whole(int fd)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;   // to the end, however far the file grows
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Between our open and our lock another writer may have deleted the file
// (closecf) or replaced it (a rename onto the name). A lock on such a file
// guards nothing anybody can see, so the path must still name our inode.
bool still_named(int fd, const char* s)
{
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || stat(s, &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// One writer's attempt: the handle, locked, or -1.
int try_writer(const char* s, int flags)
{
    int fd = open(s, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (!lock_whole(fd) || !still_named(fd, s)) {
        close(fd);
        return -1;
    }
    return fd;
}

void try_gap()
{
    struct timespec ts {0, WRITE_TRY_GAP_US * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The writers' retry loop. Returns the handle, or -1 after WRITE_TRIES
// failed attempts (with the message), or at once when `must_exist` and the
// file is gone: such a writer never creates it, so waiting cannot help.
int open_writer(const char* s, int access, bool must_exist)
{
    int flags = O_RDWR | (must_exist ? 0 : O_CREAT) | ((access & ACCESS_APPEND) ? O_APPEND : 0);
    for (int tries = 0; tries < WRITE_TRIES; ++tries) {
        if (tries > 0)
            try_gap();
        int fd = try_writer(s, flags);
        if (fd >= 0)
            return fd;
        if (must_exist && !exist(s))
            return -1;
    }
    plcr("Failed to open %s in 10000 trys.", s);
    return -1;
}

}  // namespace

int open_r(const char* s)
{
    return open(s, O_RDONLY | O_CLOEXEC);
}

int open_w(const char* s, int access)
{
    return open_writer(s, access, false);
}

int open_w_exist(const char* s, int access)
{
    if (!exist(s))
        return -1;
    return open_writer(s, access, true);
}

int exist(const char* s)
{
    struct stat st {};
    return stat(s, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

long sh_length(int h)
{
    off_t end = lseek(h, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<long>(end);
}

long sh_seek(int h, long off)
{
    off_t at = lseek(h, static_cast<off_t>(off), SEEK_SET);
    return at < 0 ? -1 : static_cast<long>(at);
}

// Reads until n bytes or the end of the file: a short count means the end.
long sh_read(int h, void* buf, std::size_t n)
{
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = read(h, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

// One write(2), so that a record lands whole or not at all even when the
// writer is killed in the middle of its step.
// A write cut short (a full disk, a file-size limit) would leave part of a
// record, which every reader then takes for the start of the next one. The
// writer holds the file's lock, so it takes the cut bytes back: the file
// goes back to the length it had, and the write counts as failed.
long sh_write(int h, const void* buf, std::size_t n)
{
    struct stat before {};
    bool sized = fstat(h, &before) == 0;
    ssize_t r;
    do
        r = write(h, buf, n);
    while (r < 0 && errno == EINTR);
    if (r >= 0 && static_cast<std::size_t>(r) == n)
        return r;
    struct stat after {};
    if (sized && fstat(h, &after) == 0 && after.st_size > before.st_size) {
        int t = ftruncate(h, before.st_size);
        (void)t;   // should even that fail, nothing more can be done
    }
    return -1;
}

void sh_close(int h)
{
    if (h >= 0)
        close(h);
}

int sh_delete(const char* s)
{
    return unlink(s) == 0 ? 0 : -1;
}

int rename_link(const char* from, const char* to)
{
    if (link(from, to) != 0)
        return -1;   // EEXIST: the name is taken
    unlink(from);
    return 0;
}

// A rename that must not replace an existing name. Where the file system
// cannot do that in one call, a hard link to the new name (which fails on
// an existing one) and the removal of the old name do the same.
int rename_new(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
        return rename_link(from, to);
    return -1;
}
