// Word of changes to the chat file, so that a four-way pass without a key
// can sleep instead of spinning: the node layer's watch of the file itself
// (a change to any other file of the chat directory never wakes the
// pass), read at the watch's pace, and the fallback
// period for when inotify cannot see every change (a network or FUSE file
// system, no inotify, a watch that ended).
#include "fourway/fourway.h"

#include "term/term.h"

void watch_open(Chatwatch& c, const char* cf)
{
    watch_close(c);
    if (watch_start(c.w) && watch_file(c.w, cf))
        c.fallback_ms = FALLBACK_LOCAL_MS;
}

void watch_drain(Chatwatch& c)
{
    if (c.w.fd < 0)
        return;
    watch_take(c.w);
    if (c.w.fd < 0)
        c.fallback_ms = FALLBACK_REMOTE_MS;   // from now on the fallback period alone
}

// Events that name nothing of ours are slept through until the fallback
// period ends; a stream of them wakes the pass at most at the watch's pace.
void watch_wait(Chatwatch& c)
{
    long long end = clock_ms() + c.fallback_ms;
    for (;;) {
        long long left = end - clock_ms();
        if (left <= 0 || wait_watch(c.w, c.wakes, static_cast<int>(left)) != Wake::fd)
            return;
        bool heard = watch_take(c.w).file;
        if (c.w.fd < 0) {
            c.fallback_ms = FALLBACK_REMOTE_MS;   // from now on the fallback period alone
            return;
        }
        if (heard)
            return;
    }
}

void watch_close(Chatwatch& c)
{
    watch_end(c.w);
    c.fallback_ms = FALLBACK_REMOTE_MS;
}
