// Shared file access: the one place that calls open, fcntl, stat, rename and
// unlink, and watches shared files and directories (statfs, inotify).
// Readers open without a lock and never wait. A writer takes an
// open-file-description write lock on the whole file without waiting and
// keeps it until its close; the kernel drops it when the process dies, so a
// killed instance never leaves a file locked.
//
// The chat and data directories are writable by other local users, so a
// name there may have been replaced by anything. Such a name is never
// followed through a symbolic link, and only a regular file with a single
// name is read or written: a link would send our writes into a file of the
// victim's choosing, a hard link does the same without a link to see, and a
// FIFO or device would stop the door in open(2) or read(2). Every open there
// is non-blocking, and anything else counts as a file that cannot be opened.
//
// Every file made there is the group's and nobody else's (0660 less the
// umask): users outside the BBS's group read nothing of the chat. A writer
// that cannot open or write its file tells the caller, and the sysop's log
// once for each file and cause, not again for every line after it.
#include "node/node.h"
#include "term/term.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The flags of every open in the shared directories, and the mode of every
// file made there: read and write for the owner and the group, less the
// umask; never anything for others.
constexpr int SHARED_OPEN = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t SHARED_MODE = 0660;

// A handle is kept only when it names a regular file with one link; len,
// when given, gets the file's length from the same fstat.
int keep_regular(int fd, bool one_link, long* len = nullptr)
{
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (one_link && st.st_nlink != 1)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (len)
        *len = static_cast<long>(st.st_size);
    return fd;
}

int open_shared(const char* s, int flags, long* len = nullptr)
{
    return keep_regular(open(s, flags | SHARED_OPEN, SHARED_MODE), true, len);
}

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

// The outcome of one writer's attempt, apart from a handle.
constexpr int GONE = -1;      // no such file (a writer that never creates stops here)
constexpr int BUSY = -2;      // locked by another, or deleted or replaced before our lock: try again
constexpr int REFUSED = -3;   // a name that is there but no file we may use: retrying cannot help
constexpr int NOT_REGULAR = -4;   // REFUSED, for a link, directory, FIFO or device: no file to a writer that never creates
constexpr int DENIED = -5;    // the permissions or a read-only file system refuse the open: retrying cannot help

// What the sysop's log has been told. A file that keeps failing (every
// line typed into an unwritable chat directory) is logged once for each
// cause; its entry goes when the file works again, so that the next
// failure is logged anew. A few entries are kept; when more files fail at
// once, one is given up and may be logged a second time.
enum class Failed { open, write };
constexpr int TOLD_MAX = 16;
struct Told {
    Failed what = Failed::open;
    int cause = 0;   // the attempt's outcome and errno, as one number
    std::array<char, PATH_SIZE> path{};
};
std::array<Told, TOLD_MAX> told{};
int told_n = 0;
int told_next = 0;   // the entry given up when all are taken

bool same_path(const char* a, const char* b)
{
    return std::strncmp(a, b, PATH_SIZE - 1) == 0;   // as far as an entry keeps it
}

// True the first time this failure of path is seen; it is then kept.
bool first_telling(Failed what, int cause, const char* path)
{
    for (int i = 0; i < told_n; ++i)
        if (told[i].what == what && told[i].cause == cause && same_path(told[i].path.data(), path))
            return false;
    Told& t = told_n < TOLD_MAX ? told[told_n++] : told[told_next];
    if (told_n == TOLD_MAX)
        told_next = (told_next + 1) % TOLD_MAX;
    t.what = what;
    t.cause = cause;
    std::snprintf(t.path.data(), t.path.size(), "%s", path);
    return true;
}

// path works again: its next failure is told.
void works_again(Failed what, const char* path)
{
    for (int i = 0; i < told_n;)
        if (told[i].what == what && same_path(told[i].path.data(), path))
            told[i] = told[--told_n];
        else
            ++i;
}

// The paths of the writers' open handles, for the log of a failed write.
constexpr int HELD_MAX = 8;
struct Held {
    int fd = -1;
    std::array<char, PATH_SIZE> path{};
};
std::array<Held, HELD_MAX> writer_paths{};

void held_note(int fd, const char* s)
{
    Held* free_one = nullptr;
    for (Held& h : writer_paths)
        if (h.fd == fd || (h.fd < 0 && !free_one))
            free_one = &h;
    if (!free_one)
        free_one = &writer_paths[static_cast<std::size_t>(fd) % HELD_MAX];
    free_one->fd = fd;
    std::snprintf(free_one->path.data(), free_one->path.size(), "%s", s);
}

const char* held_path(int fd)
{
    for (const Held& h : writer_paths)
        if (h.fd == fd)
            return h.path.data();
    return nullptr;
}

void held_drop(int fd)
{
    for (Held& h : writer_paths)
        if (h.fd == fd)
            h.fd = -1;
}

// A path as the sysop finds it: a relative one joined to the working directory.
constexpr std::size_t FULL_SIZE = PATH_SIZE + 2 * DIR_SIZE;

// tries: the attempts made, for a failure that retries could have mended.
void tell_open(const char* s, int outcome, int err, int tries)
{
    if (!first_telling(Failed::open, -outcome * 1000 + err, s))
        return;
    char full[FULL_SIZE];
    full_path(s, full, sizeof full);
    char in[32] = "";
    if (tries > 1)
        std::snprintf(in, sizeof in, " in %d tries", tries);
    if (outcome == DENIED)
        sysop_log(Loglevel::error, "cannot open %s for writing: %s (not retried)", full, std::strerror(err));
    else if (outcome == NOT_REGULAR)
        sysop_log(Loglevel::error, "cannot open %s for writing: a link, FIFO, device or directory is there, "
                  "no regular file", full);
    else if (outcome == REFUSED)
        sysop_log(Loglevel::error, "cannot open %s for writing: the file has a second name (a hard link)", full);
    else if (err != 0)
        sysop_log(Loglevel::error, "cannot open %s for writing%s: %s", full, in, std::strerror(err));
    else
        sysop_log(Loglevel::error, "cannot open %s for writing%s: another process held its lock "
                  "(or replaced the file) all along", full, in);
}

// One writer's attempt: open, lock, and one fstat under the lock, which
// tells everything the writer must know. Between our open and our lock
// another writer may have deleted the file (closecf) or replaced it (a
// rename onto the name): a lock on such a file guards nothing anybody can
// see. A deleted or replaced inode has no name left (st_nlink 0); one that
// was itself renamed away keeps its name elsewhere, which the lstat of the
// path tells. Only a regular file with one name is written, and its length
// under the lock is where a write cut short is taken back to. err gets the
// errno of a failed open (0 when the open itself went through).
int try_writer(const char* s, int flags, long* len, int& err)
{
    int fd = open(s, flags | SHARED_OPEN, SHARED_MODE);
    err = fd < 0 ? errno : 0;
    if (fd < 0) {
        if (err == ENOENT)
            return GONE;
        if (err == ELOOP || err == EISDIR || err == ENXIO)
            return NOT_REGULAR;
        // Permissions and a read-only file system stay as they are for
        // every one of the tries; another door's lock never gives these.
        if (err == EACCES || err == EPERM || err == EROFS)
            return DENIED;
        return BUSY;
    }
    bool locked = lock_whole(fd);
    struct stat held {}, named {};
    int why = 0;
    if (fstat(fd, &held) != 0)
        why = BUSY;
    else if (!S_ISREG(held.st_mode))
        why = NOT_REGULAR;   // whether a lock could be had on it or not
    else if (held.st_nlink > 1)
        why = REFUSED;
    else if (!locked || held.st_nlink == 0 || lstat(s, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        why = BUSY;
    if (why != 0) {
        close(fd);
        return why;
    }
    if (len)
        *len = static_cast<long>(held.st_size);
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
// The open without O_CREAT is itself the test for the file. A failure that
// no retry can mend (a refused name, the permissions) ends the loop at
// once, with the same message.
int open_writer(const char* s, int access, bool must_exist, long* len)
{
    int flags = O_RDWR | (must_exist ? 0 : O_CREAT) | ((access & ACCESS_APPEND) ? O_APPEND : 0);
    int outcome = BUSY, err = 0;
    for (int tries = 0; tries < WRITE_TRIES; ++tries) {
        if (tries > 0)
            try_gap();
        int fd = try_writer(s, flags, len, err);
        if (fd >= 0) {
            if (told_n > 0)
                works_again(Failed::open, s);
            held_note(fd, s);
            return fd;
        }
        outcome = fd;
        if ((fd == GONE || fd == NOT_REGULAR) && must_exist)
            return -1;
        if (fd == REFUSED || fd == NOT_REGULAR || fd == DENIED)
            break;
    }
    plcr("Failed to open %s in %d trys.", s, WRITE_TRIES);
    tell_open(s, outcome, err, WRITE_TRIES);
    return -1;
}

}  // namespace

int open_r(const char* s, long* len)
{
    return open_shared(s, O_RDONLY, len);
}

// Only a name that nobody has used is taken: whatever another user left
// under it (a file of theirs, a link, a FIFO) is never opened.
int open_new(const char* s)
{
    int fd = open_shared(s, O_RDWR | O_CREAT | O_EXCL);
    int err = errno;
    if (fd >= 0 && !lock_whole(fd)) {
        close(fd);
        return -1;
    }
    if (fd >= 0) {
        held_note(fd, s);
        return fd;
    }
    if (err == EEXIST)
        return OPEN_TAKEN;
    tell_open(s, err == EACCES || err == EPERM || err == EROFS ? DENIED : BUSY, err, 1);
    return -1;
}

// The name is this process's own: its id and a count that only grows, so
// that no earlier name of ours is used again either. A name that is taken
// (someone guessed it, or a process of a dead door's id left it) is passed
// over for the next.
int open_temp(char* fn, std::size_t n, const char* dir, const char* stem)
{
    static unsigned serial = 0;
    for (int tries = 0; tries < TEMP_TRIES; ++tries) {
        char name[TEMP_NAME_SIZE];
        int w = std::snprintf(name, sizeof name, "%s.%ld.%u", stem, static_cast<long>(getpid()), serial++);
        if (w < 0 || static_cast<std::size_t>(w) >= sizeof name)
            return -1;
        shared_name(fn, n, dir, name);
        if (std::strlen(fn) != std::strlen(dir) + static_cast<std::size_t>(w))
            return -1;   // the path would be cut
        int h = open_new(fn);
        if (h != OPEN_TAKEN)
            return h;
    }
    return -1;
}

int open_local(const char* s)
{
    return keep_regular(open(s, O_RDONLY | O_CLOEXEC | O_NONBLOCK), false);
}

std::FILE* fopen_local(const char* s)
{
    int fd = open_local(s);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

int open_w(const char* s, int access, long* len)
{
    return open_writer(s, access, false, len);
}

int open_w_exist(const char* s, int access, long* len)
{
    return open_writer(s, access, true, len);
}

int exist(const char* s)
{
    struct stat st {};
    return lstat(s, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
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

namespace {

// Reads until n bytes or the end of the file: at the file position when
// off is negative, else at off without moving it.
long read_whole(int h, void* buf, std::size_t n, long off)
{
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = off < 0 ? read(h, p + got, n - got)
                            : pread(h, p + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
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

// A record that could not be written is lost; the sysop hears of it once
// for the file and the cause, until a write to the file works again.
void tell_write(int h, std::size_t n, int err)
{
    const char* p = held_path(h);
    char full[FULL_SIZE];
    if (p)
        full_path(p, full, sizeof full);
    else
        std::snprintf(full, sizeof full, "descriptor %d", h);   // a handle no writer's open gave
    if (!first_telling(Failed::write, err, p ? p : full))
        return;
    if (err != 0)
        sysop_log(Loglevel::error, "cannot write %zu bytes to %s: %s; the record is lost", n, full, std::strerror(err));
    else
        sysop_log(Loglevel::error, "a write of %zu bytes to %s was cut short (a full disk or a file-size limit); "
                  "the record is taken back and lost", n, full);
}

}  // namespace

// A short count means the end of the file.
long sh_read(int h, void* buf, std::size_t n)
{
    return read_whole(h, buf, n, -1);
}

long sh_pread(int h, void* buf, std::size_t n, long off)
{
    return off < 0 ? -1 : read_whole(h, buf, n, off);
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
    return sh_append(h, buf, n, fstat(h, &before) == 0 ? static_cast<long>(before.st_size) : -1);
}

// The form of sh_write for a writer that knows the length it found under
// its lock (an append): nothing to measure before the write. A write cut
// short that made the file longer than len goes back to len; a negative
// len takes nothing back.
long sh_append(int h, const void* buf, std::size_t n, long len)
{
    ssize_t r;
    do
        r = write(h, buf, n);
    while (r < 0 && errno == EINTR);
    if (r >= 0 && static_cast<std::size_t>(r) == n) {
        if (told_n > 0)
            if (const char* p = held_path(h))
                works_again(Failed::write, p);
        return r;
    }
    int err = r < 0 ? errno : 0;
    struct stat after {};
    if (len >= 0 && fstat(h, &after) == 0 && after.st_size > len) {
        int t = ftruncate(h, static_cast<off_t>(len));
        (void)t;   // should even that fail, nothing more can be done
    }
    tell_write(h, n, err);
    return -1;
}

void sh_close(int h)
{
    if (h >= 0) {
        held_drop(h);
        close(h);
    }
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

namespace {

// The file itself: a record appended or the file cut (IN_MODIFY); its
// name removed, or another file renamed onto it, which changes its count
// of names (IN_ATTRIB); the file gone or renamed away. Opens, reads and
// closes are left out: every look opens the file itself, and hearing of
// its own reads would keep an idle door awake. A link at the name is
// watched as the link, never followed.
constexpr std::uint32_t FILE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
// A directory: names that appear in it (created, renamed or linked in),
// and the directory itself removed or renamed away.
constexpr std::uint32_t NAME_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

long fs_type(const char* dir)
{
    struct statfs fs {};
    if (statfs(dir, &fs) != 0)
        return -1;
    return static_cast<long>(fs.f_type);
}

int watch_new()
{
    return inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int watch_add_file(int fd, const char* path)
{
    int wd = inotify_add_watch(fd, path, FILE_EVENTS);
    if (wd >= 0)
        return wd;
    return errno == ENOENT ? WATCH_ABSENT : WATCH_FAILED;
}

int watch_add_names(int fd, const char* dir)
{
    int wd = inotify_add_watch(fd, dir[0] ? dir : ".", NAME_EVENTS);
    return wd >= 0 ? wd : WATCH_FAILED;
}

void watch_rm(int fd, int wd)
{
    if (fd >= 0 && wd >= 0)
        inotify_rm_watch(fd, wd);   // EINVAL when the kernel has removed it already (its file gone)
}

long watch_read(int fd, void* buf, std::size_t n)
{
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EAGAIN)
            return 0;   // nothing queued
        return r > 0 ? static_cast<long>(r) : -1;   // a descriptor that stays readable would wake every pass
    }
}

void watch_free(int fd)
{
    if (fd >= 0)
        close(fd);
}

// A lock file in a shared directory, opened like every other file there
// (and made, like them, for the owner and the group only: a user outside
// the group could otherwise open it and hold locks in it). The holder's
// open is for reading and writing, since exclusive locks need it; the
// probe's is for reading: testing a lock takes nothing.
int open_lockfile(const char* s, bool create)
{
    return open_shared(s, create ? O_RDWR | O_CREAT : O_RDONLY);
}

bool lock_byte(int h, int type, long at, long len)
{
    struct flock fl {};
    fl.l_type = static_cast<short>(type == LOCK_SHARED ? F_RDLCK : type == LOCK_EXCL ? F_WRLCK : F_UNLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(at);
    fl.l_len = static_cast<off_t>(len);
    return fcntl(h, F_OFD_SETLK, &fl) == 0;
}

// A test for a read lock conflicts with write locks only, so the shared
// locks that anybody who may read the file can take are never seen here.
// Each byte is asked for in turn, skipping to the end of the lock found.
// A question that cannot be asked counts as held, as in byte_held.
bool range_excl(int h, long at, long len)
{
    long end = at + len;
    while (at < end) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(at);
        fl.l_len = 1;
        if (fcntl(h, F_OFD_GETLK, &fl) != 0)
            return true;
        if (fl.l_type == F_UNLCK)
            return false;
        if (fl.l_len == 0)
            return true;   // locked to the end of the file
        at = static_cast<long>(fl.l_start + fl.l_len);
    }
    return true;
}

// The handle's file is still the one the name gives: not deleted, not
// replaced by another file under the name.
bool sh_same(int h, const char* s)
{
    struct stat held {}, named {};
    return fstat(h, &held) == 0 && lstat(s, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Only asks the kernel, taking nothing. A question that cannot be asked
// counts as held: nobody is taken for dead on a guess.
bool byte_held(int h, long at)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(at);
    fl.l_len = 1;
    if (fcntl(h, F_OFD_GETLK, &fl) != 0)
        return true;
    return fl.l_type != F_UNLCK;
}

// The bytes at `at` are read (zeros where the file ends: a record not yet
// there), changed and written back in one write, all under one writer's
// open, so that no other writer slips a change in between.
bool sh_rewrite(const char* s, long at, std::span<std::uint8_t> b, void (*change)(std::span<std::uint8_t>, const void*),
                const void* ctx, bool create)
{
    int h = create ? open_w(s, ACCESS_NONE) : open_w_exist(s, ACCESS_NONE);
    if (h < 0)
        return false;
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    if (sh_seek(h, at) == at)
        sh_read(h, b.data(), b.size());
    change(b, ctx);
    bool ok = sh_seek(h, at) == at && sh_write(h, b.data(), b.size()) == static_cast<long>(b.size());
    sh_close(h);
    return ok;
}

// Only a writer's handle may cut its file: the lock keeps every other
// writer out meanwhile, so no record is cut in half.
int sh_truncate(int h, long len)
{
    int r;
    do
        r = ftruncate(h, static_cast<off_t>(len));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}
