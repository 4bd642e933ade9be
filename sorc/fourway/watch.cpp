// Word of changes to the chat file, so that a four-way pass without a key
// can sleep instead of spinning: the node layer's watch of the file itself
// (a change to any other file of the chat directory never wakes the
// pass), the looks' pace for a stream of changes to it, and the fallback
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

// A change heard is looked at once the looks' pace allows; a key ends the
// wait at once, and so does the end of the fallback period when nothing
// was heard.
void watch_wait(Chatwatch& c)
{
    long long end = clock_ms() + c.fallback_ms;
    bool heard = false;
    for (;;) {
        long long now = clock_ms();
        if (heard && rate_take(c.looks, LOOKS_PER_S, LOOKS_BURST, now))
            return;
        long long left = heard ? rate_wait_ms(c.looks, LOOKS_PER_S, LOOKS_BURST, now) : end - now;
        if (left <= 0 && !heard)
            return;
        Wake k = wait_input(c.w.fd, static_cast<int>(left < 0 ? 0 : left));
        if (k == Wake::key || (k == Wake::timeout && !heard))
            return;
        if (k == Wake::fd) {
            heard = watch_take(c.w).file || heard;
            if (c.w.fd < 0) {
                c.fallback_ms = FALLBACK_REMOTE_MS;
                return;
            }
        }
    }
}

void watch_close(Chatwatch& c)
{
    watch_end(c.w);
    c.fallback_ms = FALLBACK_REMOTE_MS;
}
