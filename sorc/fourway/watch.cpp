// Word of changes in the chat directory, so that a four-way pass without a
// key can sleep instead of spinning: inotify on the directory that holds
// the chat file, and the fallback period for when inotify cannot see every
// change (a network or FUSE file system, no inotify, a lost event queue).
// This file holds the fallback periods; which file systems can be watched
// is the node layer's (sorc/node/watch.cpp), and so are the watch's system
// calls (sorc/node/share.cpp).
#include "fourway/fourway.h"

#include "term/term.h"

void watch_open(Chatwatch& w, const char* cf, bool arrivals)
{
    watch_close(w);
    int fd = file_watch(cf, arrivals);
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
