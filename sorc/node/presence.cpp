// The presence file KIVRANDO.LIV beside INSTANCE.DAT: every running door
// holds two exclusive locks for its instance for as long as it runs, and a
// four-way participant holds the locks of its window's seat. The locks are
// open-file-description locks, so the kernel drops them when the process
// dies, however it dies (and an NFSv4 server when the client's lease runs
// out): a record whose door holds no locks belongs to a dead door. Readers
// only test the locks (F_OFD_GETLK), never take them, and the file itself
// stays empty: all it carries is its locks.
//
// Hazards. Anybody who may open the file may lock bytes of it. A process
// that has it open only for reading can take shared locks and nothing
// else, so only exclusive locks count: a shared lock never makes a dead
// door live, nor a window taken. Such a lock can still stand in a door's
// way (an exclusive lock is refused while it is held), which is why the
// file is made readable by its owner and group only. Anybody who may
// write the file may lock anything, as a door does; within the BBS's group
// that denies service at most, like removing the file does. And the file
// may be removed, or replaced by another under its name, while doors hold
// their locks in the old one: each door compares the name with its own
// file whenever it looks, and takes its locks in the new one.
#include "node/node.h"

#include <cstdio>

namespace {

// Byte ranges of the presence file. Instance n: its presence lock at
// LIVE_BASE + 2n and its holder lock right after it, taken in one call, so
// that two doors starting on one instance at the same moment cannot each
// take one of them. Both bytes locked exclusively is a door; above the
// bytes 0 to 65535 that older versions locked. Seat k of the four-way
// chat: byte SEAT_BASE + k; the seat's holder, instance n, at SEATED_BASE
// + n * SEATS_MAX + k, so that a reader can tell who sits in a window.
constexpr long INSTANCE_MAX = 65535;
constexpr long LIVE_BASE = 1L << 16;
constexpr long LIVE_BYTES = 2;
constexpr long SEAT_BASE = 1L << 20;
constexpr long SEATED_BASE = 2L << 20;
constexpr int SEATS_MAX = 8;   // room per instance; four are used
static_assert(LIVE_BASE + LIVE_BYTES * (INSTANCE_MAX + 1) <= SEAT_BASE);

constexpr int BOTH = 3;        // both locks of our instance, as bits

int held_fd = -1;      // the presence file we hold our locks in, for the whole run
int mine = 0;          // which of our two locks held_fd holds (bit 0, bit 1)
bool begun = false;    // the run has started to hold its presence: every look checks it
int my_seat = 0;       // the seat we hold, 0 for none
int told = 0;          // the trouble last written to the sysop's log, 0 for none

enum Trouble { NO_TROUBLE, CANNOT_OPEN, NOT_ALL, TAKEN_IN_NEW };

long live_at(long n)
{
    return LIVE_BASE + LIVE_BYTES * n;
}

long seated_byte(long n, int k)
{
    return SEATED_BASE + n * SEATS_MAX + k;
}

// Once for each trouble, not at every look; and once more when it is over.
void tell(int trouble, const char* fn)
{
    if (trouble == told)
        return;
    if (trouble == CANNOT_OPEN)
        sysop_log(Loglevel::error,
                  "cannot open the presence file %s for reading and writing (a link, no regular file, or not "
                  "writable by this user): the other doors take this caller for gone; it tries again at each look",
                  fn);
    else if (trouble == NOT_ALL)
        sysop_log(Loglevel::error,
                  "cannot take all of its locks in the presence file %s: a process that is no door holds locks "
                  "there; it tries again at each look",
                  fn);
    else if (trouble == TAKEN_IN_NEW)
        sysop_log(Loglevel::error,
                  "the presence file %s was replaced, and another door holds this instance in the new one; this "
                  "door keeps its locks in the old file",
                  fn);
    else
        sysop_log(Loglevel::notice, "holds its locks in the presence file %s again", fn);
    told = trouble;
}

// Takes what it can of instance n's locks in fd, on top of `have`. Returns
// the locks now held, or -1 when another door holds them (both exclusive).
// Where something that is no door holds one of them, the other is taken
// alone: both bytes are then locked exclusively and the door is seen.
int take_locks(int fd, long n, int have)
{
    if (have == 0) {
        if (lock_byte(fd, LOCK_EXCL, live_at(n), LIVE_BYTES))
            return BOTH;
        if (range_excl(fd, live_at(n), LIVE_BYTES))
            return -1;
    }
    for (int b = 0; b < LIVE_BYTES; ++b)
        if (!(have & (1 << b)) && lock_byte(fd, LOCK_EXCL, live_at(n) + b))
            have |= 1 << b;
    return have;
}

// Our seat follows us into a new presence file; should another caller
// have taken its window there meanwhile, we keep the number all the same.
void move_seat(int fd)
{
    if (my_seat != 0 && lock_byte(fd, LOCK_EXCL, SEAT_BASE + my_seat))
        lock_byte(fd, LOCK_EXCL, seated_byte(node, my_seat));
}

}  // namespace

void presence_path(char* fn, std::size_t n)
{
    shared_name(fn, n, datadir.data(), "KIVRANDO.LIV");
}

long live_byte(long n)
{
    return live_at(n);
}

bool presence_take(int fd, long n)
{
    return n >= 0 && n <= INSTANCE_MAX && take_locks(fd, n, 0) == BOTH;
}

// The file under the name is opened again when it is not the one we hold
// our locks in (none yet, deleted, replaced); otherwise only the locks we
// lack are asked for. Two syscalls when all is well.
Hold presence_hold()
{
    if (node < 0 || node > INSTANCE_MAX)
        return Hold::failed;
    begun = true;
    char fn[PATH_SIZE];
    presence_path(fn, sizeof fn);
    bool same = held_fd >= 0 && sh_same(held_fd, fn);
    if (same && mine == BOTH)
        return Hold::held;
    int fd = same ? held_fd : open_lockfile(fn, true);
    if (fd < 0) {
        tell(CANNOT_OPEN, fn);
        return Hold::failed;
    }
    int have = take_locks(fd, node, same ? mine : 0);
    if (have < 0) {
        sh_close(fd);
        if (held_fd < 0)
            return Hold::in_use;   // at the start: the caller is told, nothing is written
        tell(TAKEN_IN_NEW, fn);
        return Hold::failed;
    }
    if (!same) {
        move_seat(fd);
        sh_close(held_fd);   // the old file's locks go with it
        held_fd = fd;
    }
    mine = have;
    if (have != BOTH) {
        tell(NOT_ALL, fn);
        return Hold::failed;
    }
    if (told != NO_TROUBLE)
        tell(NO_TROUBLE, fn);
    return Hold::held;
}

void presence_look()
{
    if (begun)
        presence_hold();
}

void presence_release()
{
    sh_close(held_fd);
    held_fd = -1;
    mine = 0;
    begun = false;
    my_seat = 0;
    told = NO_TROUBLE;
}

void live_open(Liveprobe& p)
{
    presence_look();
    char fn[PATH_SIZE];
    presence_path(fn, sizeof fn);
    p.fd = open_lockfile(fn, false);
}

void live_open_at(Liveprobe& p, const char* dir)
{
    char fn[PATH_SIZE];
    pick_case(fn, sizeof fn, dir, "KIVRANDO.LIV");
    p.fd = open_lockfile(fn, false);
}

void live_refresh(Liveprobe& p)
{
    char fn[PATH_SIZE];
    presence_path(fn, sizeof fn);
    if (p.fd >= 0 && sh_same(p.fd, fn))
        return;
    live_close(p);
    p.fd = open_lockfile(fn, false);
}

// Our own record is alive while we run; the probe is not asked.
bool live_test(const Liveprobe& p, long i)
{
    if (i == node && held_fd >= 0)
        return true;
    if (p.fd < 0 || i < 0 || i > INSTANCE_MAX)
        return p.fd < 0;   // no presence file: nobody can be told dead
    return range_excl(p.fd, live_at(i), LIVE_BYTES);
}

Livestate live_state(const Liveprobe& p, long i)
{
    if (p.fd < 0 || i < 0 || i > INSTANCE_MAX)
        return Livestate::free;
    if (range_excl(p.fd, live_at(i), LIVE_BYTES))
        return Livestate::door;
    for (long b = 0; b < LIVE_BYTES; ++b)
        if (byte_held(p.fd, live_at(i) + b))
            return Livestate::stray;
    return Livestate::free;
}

void live_close(Liveprobe& p)
{
    sh_close(p.fd);
    p.fd = -1;
}

// The lowest free seat, taken exclusively, then marked as ours. Returns the
// seat, or 0 when all are taken (or we cannot lock at all). A seat held
// only by shared locks is no caller's: the sysop hears of it.
int seat_take()
{
    if (my_seat != 0)
        return my_seat;
    presence_look();
    if (held_fd < 0)
        return 0;
    bool blocked = false;
    for (int k = 1; k <= FW_WINDOWS; ++k) {
        if (!lock_byte(held_fd, LOCK_EXCL, SEAT_BASE + k)) {
            blocked = blocked || !range_excl(held_fd, SEAT_BASE + k, 1);
            continue;
        }
        if (lock_byte(held_fd, LOCK_EXCL, seated_byte(node, k))) {
            my_seat = k;
            return k;
        }
        lock_byte(held_fd, LOCK_NONE, SEAT_BASE + k);
    }
    if (blocked) {
        char fn[PATH_SIZE];
        presence_path(fn, sizeof fn);
        sysop_log(Loglevel::warning, "a four-way window is locked in the presence file %s by a process that is no door",
                  fn);
    }
    return 0;
}

// The mark goes first: a reader that finds the seat free may then find
// nobody marked in it, never two callers.
void seat_give()
{
    if (my_seat == 0 || held_fd < 0)
        return;
    lock_byte(held_fd, LOCK_NONE, seated_byte(node, my_seat));
    lock_byte(held_fd, LOCK_NONE, SEAT_BASE + my_seat);
    my_seat = 0;
}

int seat_mine()
{
    return my_seat;
}

int seat_of(const Liveprobe& p, long n, int hint)
{
    if (n == node)
        return my_seat;
    if (p.fd < 0 || n < 0 || n > INSTANCE_MAX)
        return 0;
    if (hint >= 1 && hint <= FW_WINDOWS && range_excl(p.fd, seated_byte(n, hint), 1))
        return hint;
    for (int k = 1; k <= FW_WINDOWS; ++k)
        if (k != hint && range_excl(p.fd, seated_byte(n, k), 1))
            return k;
    return 0;
}
