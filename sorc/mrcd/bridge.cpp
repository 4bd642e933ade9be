// The bridge's logic: the link to the hub and its steps (connect, the
// greeting, the hub's first line, up), the queue of packets going out at
// the network's pace, the reconnects, the timers and the loop. The callers
// and the rooms are rooms.cpp's. Decisions only: every system call is
// net.cpp's, every file the exchange's or the shared-file layer's.
//
// Bounds, whatever the hub or a local user sends: one line held by the
// framer (MRC_LINE_MAX), at most MRC_QUEUE_MAX packets waiting (of them
// MRC_QUEUE_LINES callers' lines; a caller's line beyond is refused with a
// word to the caller), one keep-alive answer waiting at a time, at most
// MRC_HUB_LINES_PER_S lines of the hub's a second into the channels, and
// records of fixed size for the rooms and the callers.
#include "mrcd/mrcd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* SERVER = "SERVER";
constexpr const char* CLIENT = "CLIENT";
constexpr const char* NOT_SENT_AWAY = "*** Not sent to %s: the network has been away too long.";
constexpr const char* NOT_SENT_STOPPED = "*** Not sent to %s: the bridge to the network was stopped.";

bool same_line(const Queued& q, const Queued& r)
{
    return q.n == r.n && std::memcmp(q.line.data(), r.line.data(), q.n) == 0;
}

void queue_drop_commands(Bridge& b)
{
    std::erase_if(b.queue, [](const Queued& q) { return !q.caller; });
}

void take_back(Bridge& b, const Queued& q)
{
    b.queue.push_front(q);
    if (q.caller)
        ++b.queued_lines;
}

}  // namespace

void bridge_state(Bridge& b, Mrcstate s)
{
    if (b.state == s)
        return;
    b.state = s;
    Mrc_statrec r;
    r.state = s;
    r.since = net_time();
    std::snprintf(r.hub.data(), r.hub.size(), "%.90s:%d", b.host.data(), b.port);
    mrc_put_status(r);
}

long mrc_backoff_ms(int failures, unsigned rnd)
{
    long base = MRC_BACKOFF_MIN_MS;
    for (int i = 1; i < failures && base < MRC_BACKOFF_MAX_MS; ++i)
        base *= 2;
    base = std::min<long>(base, MRC_BACKOFF_MAX_MS);
    long spread = base / 5;   // a fifth either way, so that boards dropped at once come back apart
    long d = base - spread + static_cast<long>(rnd % static_cast<unsigned>(2 * spread + 1));
    return std::clamp<long>(d, MRC_BACKOFF_MIN_MS, MRC_BACKOFF_MAX_MS);
}

bool bridge_enqueue(Bridge& b, const Mrcpacket& p, bool caller, bool front, std::int16_t inst, std::int16_t chnl,
                    long long now)
{
    Queued q;
    q.n = mrc_format(p, q.line);
    if (q.n == 0)
        return false;   // no line of ours may be longer than the network takes
    q.caller = caller;
    q.inst = inst;
    q.chnl = chnl;
    q.at_ms = now;
    if (caller && b.queued_lines >= MRC_QUEUE_LINES)
        return false;
    if (!caller) {
        // A command already waiting (a keep-alive answer, a presence) is
        // not queued twice: a flood of pings costs one answer.
        if (front ? !b.queue.empty() && same_line(b.queue.front(), q)
                  : std::any_of(b.queue.begin(), b.queue.end(), [&](const Queued& o) { return same_line(o, q); }))
            return true;
    }
    if (static_cast<int>(b.queue.size()) >= MRC_QUEUE_MAX)
        return false;
    if (front)
        b.queue.push_front(q);
    else
        b.queue.push_back(q);
    if (caller)
        ++b.queued_lines;
    return true;
}

void bridge_hello(Bridge& b, long long now)
{
    b.link = Link::up;
    b.up_at = now;
    bridge_state(b, Mrcstate::up);
    const char* v = net_tls_version(b.conn);
    sysop_log(Loglevel::notice, "connected to the hub %s:%d as %s (%s)", b.host.data(), b.port, b.bbs.data(),
              b.tls ? (v[0] ? v : "TLS") : "plain TCP, no TLS");
    bridge_rejoin(b, now);
    b.round_at = now + MRC_ROUND_MS;
}

void bridge_imalive(Bridge& b, long long now)
{
    char body[MRC_LINE_MAX];
    std::snprintf(body, sizeof body, "IMALIVE:%s", b.bbs.data());
    bridge_enqueue(b, bridge_packet(CLIENT, field_text(b.bbs), "", SERVER, "", body), false, true, 0, 0, now);
}

void bridge_oldversion(Bridge& b)
{
    sysop_log(Loglevel::error, "the hub %s:%d says this client is too old (OLDVERSION): kivrando-mrcd stops; "
              "update KIVRANDO before starting it again", b.host.data(), b.port);
    bridge_state(b, Mrcstate::stopped);
    net_close(b.conn);
    b.link = Link::down;
    b.exit_code = 3;
}

namespace {

void disconnect(Bridge& b, long long now, const char* what, const char* why)
{
    bool was_up = b.link == Link::up;
    net_close(b.conn);
    b.link = Link::down;
    mrc_frame_reset(b.framer);
    b.refused = 0;
    // A caller's line cut off in its middle goes again, whole: the hub
    // dropped the half it had with the connection.
    if (b.pend_n > 0 && b.pend_q.caller)
        take_back(b, b.pend_q);
    b.pend_n = b.pend_at = 0;
    queue_drop_commands(b);
    for (Local& l : b.locals)
        l.joined = false;
    bool lived = was_up && now - b.up_at >= MRC_STEADY_MS;
    b.failures = lived ? 1 : b.failures + 1;
    long wait = mrc_backoff_ms(b.failures, net_random());
    b.reconnect_at = now + wait;
    sysop_log(was_up ? Loglevel::warning : Loglevel::error, "%s the hub %s:%d: %s; trying again in %ld s", what,
              b.host.data(), b.port, why, (wait + 999) / 1000);
    if (b.state != Mrcstate::stopped)
        bridge_state(b, Mrcstate::connecting);
}

// The steps of the link that time or the socket move on.
void step_link(Bridge& b, long long now)
{
    char why[WHY_SIZE] = "";
    if (b.link == Link::down && now >= b.reconnect_at && !b.stopping) {
        if (!net_connect(b.conn, b.host.data(), b.port, b.tls, why, sizeof why)) {
            disconnect(b, now, "cannot connect to", why);
            return;
        }
        b.link = Link::connecting;
        b.link_at = now;
    }
    if (b.link == Link::connecting) {
        int r = net_progress(b.conn, why, sizeof why);
        if (r < 0) {
            disconnect(b, now, "cannot connect to", why);
        } else if (r == 0 && now - b.link_at > MRC_CONNECT_MS) {
            disconnect(b, now, "cannot connect to", "no answer within 20 s");
        } else if (r == 1) {
            // Our greeting at once: the hub waits a second for it.
            b.pend_n = mrc_greeting(field_text(b.bbs), b.pend);
            b.pend_at = 0;
            b.pend_q = Queued{};
            b.sent_at = b.last_tx = b.last_rx = now;
            b.link = Link::greeted;
            b.link_at = now;
        }
        return;
    }
    if (b.link == Link::greeted && now - b.link_at > MRC_HELLO_MS)
        disconnect(b, now, "disconnected from", "no word from the hub within 30 s of our greeting");
    else if ((b.link == Link::up || b.link == Link::greeted) && now - b.last_rx > b.silence_ms)
        disconnect(b, now, "disconnected from", "the hub has been silent too long (mrc_timeout)");
    else if (b.pend_n > 0 && now - b.last_tx > b.silence_ms)
        disconnect(b, now, "disconnected from", "the hub has taken nothing for too long (mrc_timeout)");
}

void pump_out(Bridge& b, long long now)
{
    if (b.link != Link::up && b.link != Link::greeted)
        return;
    if (b.pend_n == 0 && b.link == Link::up && !b.queue.empty() && now - b.sent_at >= MRC_SEND_GAP_MS) {
        b.pend_q = b.queue.front();
        b.queue.pop_front();
        if (b.pend_q.caller)
            --b.queued_lines;
        std::memcpy(b.pend.data(), b.pend_q.line.data(), b.pend_q.n);
        b.pend_n = b.pend_q.n;
        b.pend_at = 0;
        b.sent_at = b.last_tx = now;
    }
    while (b.pend_n > 0) {
        char why[WHY_SIZE] = "";
        long w = net_send(b.conn, b.pend.data() + b.pend_at, b.pend_n - b.pend_at, why, sizeof why);
        if (w < 0) {
            disconnect(b, now, "disconnected from", why);
            return;
        }
        if (w == 0)
            return;
        b.last_tx = now;
        b.pend_at += static_cast<std::size_t>(w);
        if (b.pend_at == b.pend_n)
            b.pend_n = b.pend_at = 0;
    }
}

struct Feed {
    Bridge* b;
    long long now;
};

void one_line(std::string_view raw, void* ctx)
{
    Feed& f = *static_cast<Feed*>(ctx);
    if (f.b->link == Link::up || f.b->link == Link::greeted)
        bridge_line(*f.b, raw, f.now);
}

// What the hub sent, as far as a quarter of a megabyte a turn: a flood
// is read in turns with everything else.
void pump_in(Bridge& b, long long now)
{
    constexpr long TURN_MAX = 256 * 1024;
    char buf[16384];
    Feed f{&b, now};
    for (long got = 0; got < TURN_MAX && (b.link == Link::up || b.link == Link::greeted);) {
        char why[WHY_SIZE] = "";
        long r = net_recv(b.conn, buf, sizeof buf, why, sizeof why);
        if (r < 0) {
            disconnect(b, now, "disconnected from", why);
            return;
        }
        if (r == 0)
            return;
        b.last_rx = now;
        got += r;
        mrc_feed(b.framer, buf, static_cast<std::size_t>(r), one_line, &f);
    }
}

// Every minute: the callers looked at again, each present to the hub,
// each room's user list asked for.
void presence_round(Bridge& b, long long now)
{
    b.round_at = now + MRC_ROUND_MS;
    bridge_roster(b, now);
    if (b.link == Link::up)
        bridge_presence(b, now);
}

// Callers' lines that waited too long for the hub to come back: each
// caller is told, and the line goes.
void expire(Bridge& b, long long now)
{
    if (b.link == Link::up || b.queued_lines == 0)
        return;
    for (auto it = b.queue.begin(); it != b.queue.end();) {
        if (it->caller && now - it->at_ms > MRC_HOLD_MS) {
            if (const char* room = mrc_room(it->chnl))
                bridge_note(it->chnl, it->inst, NOT_SENT_AWAY, room);
            --b.queued_lines;
            it = b.queue.erase(it);
        } else {
            ++it;
        }
    }
}

void begin_stop(Bridge& b, long long now)
{
    b.stopping = true;
    b.stop_by = now + MRC_STOP_MS;
    sysop_log(Loglevel::notice, "stopping on a signal");
    for (const Queued& q : b.queue)
        if (q.caller)
            if (const char* room = mrc_room(q.chnl))
                bridge_note(q.chnl, q.inst, NOT_SENT_STOPPED, room);
    b.queue.clear();
    b.queued_lines = 0;
    if (b.link == Link::up)
        bridge_logoff(b, now);
}

long long next_deadline(const Bridge& b, long long now)
{
    long long next = now + 3600 * 1000L;
    auto at = [&](long long t) { next = std::min(next, t); };
    if (b.link == Link::down && !b.stopping)
        at(b.reconnect_at);
    if (b.link == Link::connecting)
        at(b.link_at + MRC_CONNECT_MS + 1);
    if (b.link == Link::greeted)
        at(b.link_at + MRC_HELLO_MS + 1);
    if (b.link == Link::up || b.link == Link::greeted)
        at(b.last_rx + b.silence_ms + 1);
    if (b.pend_n > 0)
        at(b.last_tx + b.silence_ms + 1);
    if (b.link == Link::up && b.pend_n == 0 && !b.queue.empty())
        at(b.sent_at + MRC_SEND_GAP_MS);
    at(b.round_at);
    if (b.link != Link::up)
        for (const Queued& q : b.queue)
            if (q.caller) {
                at(q.at_ms + MRC_HOLD_MS + 1);
                break;   // the oldest waits at the front
            }
    if (b.watch.fd < 0)
        at(b.look_at);
    if (b.stopping)
        at(b.stop_by);
    return next;
}

void start_watch(Bridge& b)
{
    char dir[DIR_SIZE], out_fn[PATH_SIZE], here_fn[PATH_SIZE];
    prefix_dir(chatdir.data(), dir, sizeof dir);
    mrc_path("MRCOUT.DAT", out_fn, sizeof out_fn);
    mrc_path("MRCHERE.DAT", here_fn, sizeof here_fn);
    long type = fs_type(dir[0] ? dir : ".");
    if (type == -1 || remote_fs(type) || !net_watch_start(b.watch, dir, out_fn, here_fn)) {
        net_watch_end(b.watch);
        sysop_log(Loglevel::notice, "the chat directory cannot be watched (a network file system, or no inotify): "
                  "the doors' files are looked at every %d ms", MRC_REMOTE_LOOK_MS);
    }
}

}  // namespace

int bridge_run(Bridge& b)
{
    long long now = net_ms();
    bridge_state(b, Mrcstate::connecting);
    bridge_rooms(b);
    start_watch(b);
    bridge_roster(b, now);
    bridge_take(b, now);
    b.round_at = now + MRC_ROUND_MS;
    b.reconnect_at = now;
    b.look_at = now + MRC_REMOTE_LOOK_MS;
    int looks = 0;
    for (;;) {
        now = net_ms();
        if (net_stop_asked() && !b.stopping)
            begin_stop(b, now);
        if (b.stopping && ((b.link != Link::up || (b.queue.empty() && b.pend_n == 0)) || now >= b.stop_by)) {
            net_close(b.conn);
            b.link = Link::down;
            bridge_state(b, Mrcstate::off);
            sysop_log(Loglevel::notice, "stopped");
            return 0;
        }
        step_link(b, now);
        pump_in(b, now);
        if (b.exit_code >= 0)
            return b.exit_code;
        if (b.watch.fd < 0 && now >= b.look_at) {
            b.look_at = now + MRC_REMOTE_LOOK_MS;
            if (++looks % 4 == 0)
                bridge_roster(b, now);
            bridge_take(b, now);
        }
        if (now >= b.round_at)
            presence_round(b, now);
        expire(b, now);
        pump_out(b, now);
        long long wait = next_deadline(b, now) - net_ms();
        bool sending = b.pend_n > 0;
        int woke = net_wait(b.conn, sending, b.watch.fd, static_cast<int>(std::max<long long>(wait, 0)));
        if (woke & WOKE_FILES) {
            int heard = net_watch_take(b.watch);
            now = net_ms();
            if (heard & HEARD_HERE)
                bridge_roster(b, now);
            if (heard & HEARD_OUT)
                bridge_take(b, now);
        }
    }
}
