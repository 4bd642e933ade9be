// The bridge's logic: the link to the hub and its steps (connect, the
// greeting, the hub's first line, up), the queue of packets going out at
// the network's pace, the local callers as the roster and the node table
// show them and the rooms they are in, and every line from the hub turned
// into records of the mapped channels. Decisions only: every system call
// is net.cpp's, every file the exchange's or the shared-file layer's.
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
constexpr const char* NOTME = "NOTME";
constexpr const char* CLIENT = "CLIENT";
constexpr const char* NOT_SENT_BUSY = "*** Not sent to %s: too many lines are waiting for the network. Try again in a moment.";
constexpr const char* NOT_SENT_AWAY = "*** Not sent to %s: the network has been away too long.";
constexpr const char* NOT_SENT_UNSEEN = "*** Not sent to %s: the bridge does not see you on this channel.";
constexpr const char* NOT_SENT_STOPPED = "*** Not sent to %s: the bridge to the network was stopped.";
constexpr const char* NOT_SENT_STALE = "*** Not sent to %s: it waited too long for the bridge.";

bool starts(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

template <std::size_t N>
void set(std::array<char, N>& f, std::string_view v)
{
    std::size_t n = std::min(v.size(), N - 1);
    std::memcpy(f.data(), v.data(), n);
    f[n] = 0;
}

template <std::size_t N>
std::string_view sv(const std::array<char, N>& f)
{
    return std::string_view(f.data(), strnlen(f.data(), N));
}

const char* room_of(const Bridge& b, int chnl)
{
    return b.rooms[static_cast<std::size_t>(chnl)].rec.room.data();
}

// The channel mapped to a room of the hub's naming (any case), or 0.
int channel_of(std::string_view room)
{
    if (room.empty())
        return 0;
    for (int i = 0; i < settings.mrc_channels; ++i)
        if (mrc_same_name(room, settings.mrc_channel[i].room.data()))
            return settings.mrc_channel[i].channel;
    return 0;
}

bool has_locals(const Bridge& b, int chnl)
{
    for (const Local& l : b.locals)
        if (l.on && l.chnl == chnl)
            return true;
    return false;
}

void set_state(Bridge& b, Mrcstate s)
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

void put_room(Bridge& b, int chnl)
{
    Mrc_roomrec& r = b.rooms[static_cast<std::size_t>(chnl)].rec;
    r.updated = net_time();
    mrc_put_room(r);
}

// ---- packets

Mrcpacket packet(std::string_view from, std::string_view site, std::string_view from_room, std::string_view to_user,
                 std::string_view to_room, std::string_view body)
{
    Mrcpacket p;
    set(p.from_user, from);
    set(p.from_site, site);
    set(p.from_room, from_room);
    set(p.to_user, to_user);
    set(p.to_room, to_room);
    set(p.body, body);
    return p;
}

// A command of a local caller's to the hub ("NEWROOM:...", "IAMHERE").
Mrcpacket command(const Bridge& b, const Local& l, std::string_view body)
{
    return packet(sv(l.nick), sv(b.bbs), room_of(b, l.chnl), SERVER, "", body);
}

bool same_line(const Queued& q, const Queued& r)
{
    return q.n == r.n && std::memcmp(q.line.data(), r.line.data(), q.n) == 0;
}

// ---- words to the local callers

void note(std::int16_t chnl, std::int16_t inst, const char* fmt, const char* room) __attribute__((format(printf, 3, 0)));
void note(std::int16_t chnl, std::int16_t inst, const char* fmt, const char* room)
{
    char text[CB_TEXT_SIZE];
    std::snprintf(text, sizeof text, fmt, room);
    mrc_to_channel(chnl, inst, text);
}

// The hub's lines reach the channels at most at the pace the flood rule
// gives any client, and some; beyond, they are counted and dropped.
bool paced(Bridge& b, long long now)
{
    long long second = now / 1000;
    if (second != b.pace_second) {
        if (b.pace_lines > MRC_HUB_LINES_PER_S)
            sysop_log(Loglevel::warning, "the hub sent %d lines in one second; %d of them were not shown",
                      b.pace_lines, b.pace_lines - MRC_HUB_LINES_PER_S);
        b.pace_second = second;
        b.pace_lines = 0;
    }
    if (++b.pace_lines > MRC_HUB_LINES_PER_S) {
        ++b.paced_out;
        return false;
    }
    return true;
}

// lead (plain, from cleaned names), then the body with its pipe codes as
// the door's colour codes, cut to a record's text without leaving a code
// at the end.
void show(std::int16_t chnl, std::int16_t to_node, std::string_view lead, std::string_view body)
{
    char text[CB_TEXT_SIZE];
    std::array<char, MRC_BODY_SIZE> conv{};
    std::size_t n = mrc_to_door(body, conv);
    std::size_t w = std::min(lead.size(), sizeof text - 1);
    std::memcpy(text, lead.data(), w);
    std::size_t take = std::min(n, sizeof text - 1 - w);
    std::memcpy(text + w, conv.data(), take);
    std::size_t len = w + take;
    // A code cut from its character, or at the very end, goes.
    if (len >= 1 && text[len - 1] == '\003')
        --len;
    else if (len >= 2 && text[len - 2] == '\003')
        len -= 2;
    text[len] = 0;
    mrc_to_channel(chnl, to_node, text);
}

// ---- the queue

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

namespace {

bool command_out(Bridge& b, const Local& l, std::string_view body, long long now)
{
    return bridge_enqueue(b, command(b, l, body), false, false, 0, l.chnl, now);
}

void join(Bridge& b, Local& l, long long now)
{
    char body[MRC_LINE_MAX];
    std::snprintf(body, sizeof body, "NEWROOM::%s", room_of(b, l.chnl));   // from no room into this one
    command_out(b, l, body, now);
    command_out(b, l, "USERLIST", now);
    l.joined = true;
}

// Another local caller of the same name already in that room (one caller
// on two instances): the network sees one user, who joins and leaves once.
const Local* twin(const Bridge& b, std::size_t self, const Local& l)
{
    for (std::size_t i = 0; i < b.locals.size(); ++i)
        if (i != self && b.locals[i].on && b.locals[i].joined && b.locals[i].chnl == l.chnl &&
            mrc_same_name(sv(b.locals[i].nick), sv(l.nick)))
            return &b.locals[i];
    return nullptr;
}

void arrive(Bridge& b, std::size_t i, long long now)
{
    Local& l = b.locals[i];
    if (b.link != Link::up)
        return;
    if (twin(b, i, l)) {
        l.joined = true;
        return;
    }
    join(b, l, now);
}

void leave(Bridge& b, std::size_t i, long long now)
{
    Local old = b.locals[i];
    b.locals[i] = Local{};
    if (!old.joined || b.link != Link::up || twin(b, i, old))
        return;
    char body[MRC_LINE_MAX];
    std::snprintf(body, sizeof body, "|07- |11%s |07has left chat.", old.nick.data());
    bridge_enqueue(b, packet(sv(old.nick), sv(b.bbs), room_of(b, old.chnl), NOTME, room_of(b, old.chnl), body), false,
                   false, 0, old.chnl, now);
    command_out(b, old, "LOGOFF", now);
}

// On a new connection (or the hub's HELLO again): every local caller
// joins again, before any line that waited meanwhile.
void rejoin(Bridge& b, long long now)
{
    std::deque<Queued> waiting;
    for (const Queued& q : b.queue)
        if (q.caller)
            waiting.push_back(q);
    b.queue.clear();
    b.queued_lines = 0;
    for (Local& l : b.locals)
        l.joined = false;
    for (std::size_t i = 0; i < b.locals.size(); ++i)
        if (b.locals[i].on)
            arrive(b, i, now);
    for (const Queued& q : waiting)
        b.queue.push_back(q);
    b.queued_lines = static_cast<int>(waiting.size());
}

void hello(Bridge& b, long long now)
{
    b.link = Link::up;
    b.up_at = now;
    set_state(b, Mrcstate::up);
    const char* v = net_tls_version(b.conn);
    sysop_log(Loglevel::notice, "connected to the hub %s:%d as %s (%s)", b.host.data(), b.port, b.bbs.data(),
              b.tls ? (v[0] ? v : "TLS") : "plain TCP, no TLS");
    rejoin(b, now);
    b.round_at = now + MRC_ROUND_MS;
}

void imalive(Bridge& b, long long now)
{
    char body[MRC_LINE_MAX];
    std::snprintf(body, sizeof body, "IMALIVE:%s", b.bbs.data());
    bridge_enqueue(b, packet(CLIENT, sv(b.bbs), "", SERVER, "", body), false, true, 0, 0, now);
}

void oldversion(Bridge& b)
{
    sysop_log(Loglevel::error, "the hub %s:%d says this client is too old (OLDVERSION): kivrando-mrcd stops; "
              "update KIVRANDO before starting it again", b.host.data(), b.port);
    set_state(b, Mrcstate::stopped);
    net_close(b.conn);
    b.link = Link::down;
    b.exit_code = 3;
}

void topic(Bridge& b, std::string_view rest)
{
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return;
    int chnl = channel_of(rest.substr(0, colon));
    if (chnl == 0)
        return;
    Room& r = b.rooms[static_cast<std::size_t>(chnl)];
    std::array<char, MRC_TOPIC_SIZE> t{};
    mrc_plain(rest.substr(colon + 1), t);
    if (std::strcmp(t.data(), r.rec.topic.data()) == 0 && r.topic_known)
        return;
    bool tell = r.topic_known && has_locals(b, chnl);
    r.rec.topic = t;
    r.topic_known = true;
    put_room(b, chnl);
    if (tell) {
        char text[CB_TEXT_SIZE];
        std::snprintf(text, sizeof text, "*** The topic of %s is now: %s", r.rec.room.data(), t.data());
        mrc_to_channel(static_cast<std::int16_t>(chnl), 0, text);
    }
}

// USERLIST:a,b,c for the room the packet names, else the room of the local
// caller it is addressed to. Every name is counted; as many whole names
// as the record holds are kept.
void userlist(Bridge& b, const Mrcpacket& p, std::string_view rest)
{
    int chnl = channel_of(sv(p.to_room));
    for (std::size_t i = 0; chnl == 0 && i < b.locals.size(); ++i)
        if (b.locals[i].on && mrc_same_name(sv(b.locals[i].nick), sv(p.to_user)))
            chnl = b.locals[i].chnl;
    if (chnl == 0)
        return;
    std::array<char, MRC_NAMES_SIZE> names{};
    std::size_t used = 0;
    std::uint32_t count = 0;
    bool full = false;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::array<char, MRC_NAME_SIZE> name{};
        std::size_t n = mrc_clean_name(one, name);
        if (n == 0)
            continue;
        ++count;
        std::size_t need = n + (used ? 1 : 0);
        if (full || used + need + 1 > names.size()) {
            full = true;
            continue;
        }
        if (used)
            names[used++] = ',';
        std::memcpy(names.data() + used, name.data(), n);
        used += n;
    }
    Mrc_roomrec& r = b.rooms[static_cast<std::size_t>(chnl)].rec;
    if (r.users == count && std::strcmp(r.names.data(), names.data()) == 0)
        return;
    r.users = count;
    r.names = names;
    put_room(b, chnl);
}

// A notice of the hub's, in words: to the local caller it is addressed
// to, else to the room's channel, else (a broadcast) to every channel
// with local callers.
void notice(Bridge& b, const Mrcpacket& p, long long now)
{
    std::string_view body = sv(p.body);
    if (body.empty() || !paced(b, now))
        return;
    if (p.to_user[0] && !mrc_same_name(sv(p.to_user), NOTME)) {
        for (std::size_t i = 0; i < b.locals.size(); ++i)
            if (b.locals[i].on && mrc_same_name(sv(b.locals[i].nick), sv(p.to_user)))
                show(b.locals[i].chnl, static_cast<std::int16_t>(i), "*** ", body);
        return;
    }
    if (p.to_room[0]) {
        int chnl = channel_of(sv(p.to_room));
        if (chnl && has_locals(b, chnl))
            show(static_cast<std::int16_t>(chnl), 0, "*** ", body);
        return;
    }
    for (int i = 0; i < settings.mrc_channels; ++i)
        if (has_locals(b, settings.mrc_channel[i].channel))
            show(static_cast<std::int16_t>(settings.mrc_channel[i].channel), 0, "*** ", body);
}

// The hub's word without a packet around it, or a packet's body from
// SERVER: the commands it may carry. Returns false when it is none.
bool server_word(Bridge& b, std::string_view plain, bool first, long long now)
{
    if (starts(plain, "PING")) {
        imalive(b, now);
    } else if (starts(plain, "OLDVERSION")) {
        oldversion(b);
    } else if (starts(plain, "HELLO")) {
        if (!first)
            rejoin(b, now);   // the hub has started over: it knows nobody of ours
    } else {
        return false;
    }
    return true;
}

void from_server(Bridge& b, const Mrcpacket& p, bool first, long long now)
{
    std::array<char, MRC_BODY_SIZE> plain{};
    mrc_plain(sv(p.body), plain);
    std::string_view w = sv(plain);
    if (server_word(b, w, first, now))
        return;
    std::string_view body = sv(p.body);
    if (starts(body, "ROOMTOPIC:"))
        topic(b, body.substr(10));
    else if (starts(body, "USERLIST:"))
        userlist(b, p, body.substr(9));
    else if (starts(w, "BANNER:") || starts(w, "STATS:") || starts(w, "ROOM_OPEN") || starts(w, "ROOM_CLOSE"))
        return;   // nothing a caller of ours is shown
    else
        notice(b, p, now);
}

void private_line(Bridge& b, const Mrcpacket& p, long long now)
{
    char lead[2 * MRC_NAME_SIZE + 16];
    std::snprintf(lead, sizeof lead, "(private) %s@%s: ", p.from_user.data(), p.from_site.data());
    std::string_view text = mrc_strip_nick(sv(p.body), sv(p.from_user));
    bool paced_ok = false;
    for (std::size_t i = 0; i < b.locals.size(); ++i) {
        if (!b.locals[i].on || !mrc_same_name(sv(b.locals[i].nick), sv(p.to_user)))
            continue;
        if (!paced_ok && !(paced_ok = paced(b, now)))
            return;
        show(b.locals[i].chnl, static_cast<std::int16_t>(i), lead, text);
    }
}

void public_line(Bridge& b, const Mrcpacket& p, long long now)
{
    if (!p.from_user[0] || mrc_same_name(sv(p.from_site), sv(b.bbs)))
        return;   // our own line, as the hub may send it back: the channel has it already
    char lead[2 * MRC_NAME_SIZE + 8];
    std::snprintf(lead, sizeof lead, "%s@%s: ", p.from_user.data(), p.from_site.data());
    std::string_view text = mrc_strip_nick(sv(p.body), sv(p.from_user));
    if (p.to_room[0]) {
        int chnl = channel_of(sv(p.to_room));
        if (chnl && has_locals(b, chnl) && paced(b, now))
            show(static_cast<std::int16_t>(chnl), 0, lead, text);
        return;
    }
    if (!paced(b, now))
        return;
    for (int i = 0; i < settings.mrc_channels; ++i)
        if (has_locals(b, settings.mrc_channel[i].channel))
            show(static_cast<std::int16_t>(settings.mrc_channel[i].channel), 0, lead, text);
}

}  // namespace

void bridge_line(Bridge& b, std::string_view line, long long now)
{
    if (b.exit_code >= 0)
        return;
    // The hub's first line is its HELLO, whatever its words.
    bool first = b.link == Link::greeted;
    if (first)
        hello(b, now);
    Mrcpacket p;
    Mrcline kind = mrc_parse(line, p);
    if (kind == Mrcline::refused) {
        if (++b.refused == 1)
            sysop_log(Loglevel::warning, "the hub %s:%d sent a line that is no packet of seven fields; such lines "
                      "are dropped", b.host.data(), b.port);
        return;
    }
    if (kind == Mrcline::bare) {
        std::array<char, MRC_BODY_SIZE> plain{};
        mrc_plain(sv(p.body), plain);
        server_word(b, sv(plain), first, now);
        return;
    }
    if (mrc_same_name(sv(p.from_user), SERVER))
        from_server(b, p, first, now);
    else if (p.to_user[0] && !mrc_same_name(sv(p.to_user), NOTME))
        private_line(b, p, now);
    else
        public_line(b, p, now);
}

// The roster believed only where the node table agrees: the instance's
// door holds its presence locks and its record shows it on that channel.
void bridge_roster(Bridge& b, long long now)
{
    std::vector<Mrc_hererec> list;
    mrc_roster(list);
    Instsnap snap;
    bool table = inst_snapshot(snap, nullptr);
    if (!table && !b.told_no_table && !list.empty()) {
        char fn[PATH_SIZE];
        inst_path(fn, sizeof fn);
        sysop_log(Loglevel::error, "cannot read %s: no local caller is taken to be in a room (give kivrando-mrcd "
                  "the doors' --data)", fn);
    }
    b.told_no_table = !table;
    Liveprobe probe;
    live_open(probe);
    static std::array<Local, MRC_INSTANCES> want;
    want.fill(Local{});
    for (const Mrc_hererec& r : list) {
        if (!table || r.instance < 1 || r.instance >= MRC_INSTANCES || !mrc_room(r.chnl))
            continue;
        Instancerec ir;
        snap_inst(snap, r.instance, ir);
        if (ir.loc != LOC_KIVRANDO || ir.subloc != static_cast<std::uint16_t>(r.chnl) || !live_test(probe, r.instance))
            continue;
        Local& l = want[static_cast<std::size_t>(r.instance)];
        if (mrc_clean_name(r.name.data(), l.nick) == 0)
            continue;
        l.on = true;
        l.chnl = r.chnl;
    }
    live_close(probe);
    for (std::size_t i = 0; i < b.locals.size(); ++i) {
        const Local& old = b.locals[i];
        if (old.on && !(want[i].on && want[i].chnl == old.chnl && std::strcmp(want[i].nick.data(), old.nick.data()) == 0))
            leave(b, i, now);
    }
    for (std::size_t i = 0; i < b.locals.size(); ++i)
        if (want[i].on && !b.locals[i].on) {
            b.locals[i] = want[i];
            arrive(b, i, now);
        }
}

namespace {

struct Take {
    Bridge* b;
    long long now;
    bool looked;
};

void take_one(const Mrc_outrec& r, const char* text, void* ctx)
{
    Take& t = *static_cast<Take*>(ctx);
    Bridge& b = *t.b;
    const char* room = mrc_room(r.chnl);
    if (!room || r.fr_node < 1 || r.fr_node >= MRC_INSTANCES)
        return;   // no room, no caller of ours to tell
    auto i = static_cast<std::size_t>(r.fr_node);
    if (!(b.locals[i].on && b.locals[i].chnl == r.chnl) && !t.looked) {
        bridge_roster(b, t.now);   // the door may have joined since our last look
        t.looked = true;
    }
    const Local& l = b.locals[i];
    if (!l.on || l.chnl != r.chnl) {
        note(r.chnl, r.fr_node, NOT_SENT_UNSEEN, room);
        return;
    }
    std::uint32_t wall = net_time();
    if (wall > r.time && static_cast<long long>(wall - r.time) * 1000 > MRC_HOLD_MS) {
        note(r.chnl, r.fr_node, NOT_SENT_STALE, room);   // written while no bridge ran
        return;
    }
    std::array<char, MRC_BODY_SIZE> body{};
    mrc_compose(r.kind == Mrckind::action ? Mrcbody::action : Mrcbody::line, sv(l.nick), r.letter, text, body);
    Mrcpacket p = r.kind == Mrckind::priv ? packet(sv(l.nick), sv(b.bbs), room, sv(r.to_user), "", sv(body))
                                          : packet(sv(l.nick), sv(b.bbs), room, "", room, sv(body));
    if (!bridge_enqueue(b, p, true, false, r.fr_node, r.chnl, t.now))
        note(r.chnl, r.fr_node, NOT_SENT_BUSY, room);
}

}  // namespace

void bridge_take(Bridge& b, long long now)
{
    Take t{&b, now, false};
    bool damaged = false;
    mrc_take(take_one, &t, damaged);
    if (damaged)
        sysop_log(Loglevel::warning, "the outbound file held bytes that are no record of a door's; they were dropped");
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
        set_state(b, Mrcstate::connecting);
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
            b.pend_n = mrc_greeting(sv(b.bbs), b.pend);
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

void one_line(std::string_view line, void* ctx)
{
    Feed& f = *static_cast<Feed*>(ctx);
    if (f.b->link == Link::up || f.b->link == Link::greeted)
        bridge_line(*f.b, line, f.now);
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
    if (b.link != Link::up)
        return;
    for (std::size_t i = 0; i < b.locals.size(); ++i) {
        const Local& l = b.locals[i];
        if (l.on && l.joined)
            command_out(b, l, "IAMHERE", now);   // twins give the same line, queued once
    }
    for (int c = 1; c <= CB_CHANNELS; ++c)
        for (const Local& l : b.locals)
            if (l.on && l.joined && l.chnl == c) {
                command_out(b, l, "USERLIST", now);
                break;
            }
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
                note(it->chnl, it->inst, NOT_SENT_AWAY, room);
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
                note(q.chnl, q.inst, NOT_SENT_STOPPED, room);
    b.queue.clear();
    b.queued_lines = 0;
    if (b.link != Link::up)
        return;
    for (std::size_t i = 0; i < b.locals.size(); ++i)
        if (b.locals[i].on && b.locals[i].joined)
            command_out(b, b.locals[i], "LOGOFF", now);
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

void start_rooms(Bridge& b)
{
    for (int i = 0; i < settings.mrc_channels; ++i) {
        int c = settings.mrc_channel[i].channel;
        Mrc_roomrec& r = b.rooms[static_cast<std::size_t>(c)].rec;
        r = Mrc_roomrec{};
        r.chnl = static_cast<std::int16_t>(c);
        set(r.room, sv(settings.mrc_channel[i].room));
        put_room(b, c);
    }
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
    set_state(b, Mrcstate::connecting);
    start_rooms(b);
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
            set_state(b, Mrcstate::off);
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
