// The presence file KIVRANDO.LIV beside INSTANCE.DAT: every running door
// holds a shared lock on the one byte of its instance number for as long as
// it runs, and a four-way participant holds the lock of its window's seat.
// The locks are open-file-description locks, so the kernel drops them when
// the process dies, however it dies (and an NFSv4 server when the client's
// lease runs out): a record whose door holds no lock belongs to a dead door.
// Readers only test the locks (F_OFD_GETLK), never take them, and the file
// itself stays empty: all it carries is its locks.
#include "node/node.h"


#include <cstdio>

namespace {

// Byte ranges of the presence file. Instance n: byte n (0 to 65535). Seat k
// of the four-way chat: byte SEAT_BASE + k, taken exclusively. The seat's
// holder: byte SEATED_BASE + n * SEATS_MAX + k, so that a reader can tell
// who sits in a window without any content in the file.
constexpr long SEAT_BASE = 1L << 20;
constexpr long SEATED_BASE = 2L << 20;
constexpr int SEATS_MAX = 8;   // room per instance; four are used

int held_fd = -1;      // our open presence file, for the whole run
bool held = false;     // our instance's byte is locked
int my_seat = 0;       // the seat we hold, 0 for none

int presence_open(bool create)
{
    char fn[PATH_SIZE];
    presence_path(fn, sizeof fn);
    return open_lockfile(fn, create);
}

long seated_byte(long n, int k)
{
    return SEATED_BASE + n * SEATS_MAX + k;
}

}  // namespace

void presence_path(char* fn, std::size_t n)
{
    shared_name(fn, n, datadir.data(), "KIVRANDO.LIV");
}

// Our instance's byte, under a shared lock: two doors started on one
// instance by mistake both count as alive, and neither is refused.
bool presence_hold()
{
    if (held)
        return true;
    if (held_fd < 0)
        held_fd = presence_open(true);
    if (held_fd < 0 || node < 0)
        return false;
    held = lock_byte(held_fd, LOCK_SHARED, node);
    return held;
}

void presence_release()
{
    sh_close(held_fd);
    held_fd = -1;
    held = false;
    my_seat = 0;
}

void live_open(Liveprobe& p)
{
    p.fd = presence_open(false);
}

// Our own record is alive while we hold our byte; a probe on our own open
// file description would not see our own lock, so it is not asked.
bool live_test(const Liveprobe& p, long i)
{
    if (i == node && held)
        return true;
    if (p.fd < 0 || i < 0 || i > 65535)
        return p.fd < 0;   // no presence file: nobody can be told dead
    return byte_held(p.fd, i);
}

void live_close(Liveprobe& p)
{
    sh_close(p.fd);
    p.fd = -1;
}

// The lowest free seat, taken exclusively, then marked as ours. Returns the
// seat, or 0 when all are taken (or we cannot lock at all).
int seat_take()
{
    if (my_seat != 0)
        return my_seat;
    if (!presence_hold())
        return 0;
    for (int k = 1; k <= FW_WINDOWS; ++k) {
        if (!lock_byte(held_fd, LOCK_EXCL, SEAT_BASE + k))
            continue;
        if (lock_byte(held_fd, LOCK_EXCL, seated_byte(node, k))) {
            my_seat = k;
            return k;
        }
        lock_byte(held_fd, LOCK_NONE, SEAT_BASE + k);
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
    if (p.fd < 0 || n < 0 || n > 65535)
        return 0;
    if (hint >= 1 && hint <= FW_WINDOWS && byte_held(p.fd, seated_byte(n, hint)))
        return hint;
    for (int k = 1; k <= FW_WINDOWS; ++k)
        if (k != hint && byte_held(p.fd, seated_byte(n, k)))
            return k;
    return 0;
}
