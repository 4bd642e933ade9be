// The local callers and their rooms: who of ours is on which mapped
// channel (the roster, believed only where the node table agrees), their
// joins and leaves, their lines taken from the outbound file into packets,
// and every line of the hub's turned into the channels' records, or into
// nothing. Decisions only, as in bridge.cpp; the files are the exchange's.
#include "mrcd/mrcd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* SERVER = "SERVER";
constexpr const char* NOTME = "NOTME";
constexpr const char* NOT_SENT_BUSY =
    "*** Not sent to %s: too many lines are waiting for the network. Try again in a moment.";
constexpr const char* NOT_SENT_UNSEEN = "*** Not sent to %s: the bridge does not see you on this channel.";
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

void put_room(Bridge& b, int chnl)
{
    Mrc_roomrec& r = b.rooms[static_cast<std::size_t>(chnl)].rec;
    r.updated = net_time();
    mrc_put_room(r);
}

// A command of a local caller's to the hub ("NEWROOM:...", "IAMHERE").
Mrcpacket command(const Bridge& b, const Local& l, std::string_view body)
{
    return bridge_packet(field_text(l.nick), field_text(b.bbs), room_of(b, l.chnl), SERVER, "", body);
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

}  // namespace

Mrcpacket bridge_packet(std::string_view from, std::string_view site, std::string_view from_room,
                        std::string_view to_user, std::string_view to_room, std::string_view body)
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

void bridge_note(std::int16_t chnl, std::int16_t inst, const char* fmt, const char* room)
{
    char text[CB_TEXT_SIZE];
    std::snprintf(text, sizeof text, fmt, room);
    mrc_to_channel(chnl, inst, text);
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
            mrc_same_name(field_text(b.locals[i].nick), field_text(l.nick)))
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
    const char* room = room_of(b, old.chnl);
    bridge_enqueue(b, bridge_packet(field_text(old.nick), field_text(b.bbs), room, NOTME, room, body), false, false, 0,
                   old.chnl, now);
    command_out(b, old, "LOGOFF", now);
}

}  // namespace

// On a new connection (or the hub's HELLO again): every local caller
// joins again, before any line that waited meanwhile.
void bridge_rejoin(Bridge& b, long long now)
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

void bridge_rooms(Bridge& b)
{
    for (int i = 0; i < settings.mrc_channels; ++i) {
        int c = settings.mrc_channel[i].channel;
        Mrc_roomrec& r = b.rooms[static_cast<std::size_t>(c)].rec;
        r = Mrc_roomrec{};
        r.chnl = static_cast<std::int16_t>(c);
        set(r.room, field_text(settings.mrc_channel[i].room));
        put_room(b, c);
    }
}

// Every minute: each caller present to the hub, each room's user list
// asked for.
void bridge_presence(Bridge& b, long long now)
{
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

void bridge_logoff(Bridge& b, long long now)
{
    for (std::size_t i = 0; i < b.locals.size(); ++i)
        if (b.locals[i].on && b.locals[i].joined)
            command_out(b, b.locals[i], "LOGOFF", now);
}

namespace {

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
    int chnl = channel_of(field_text(p.to_room));
    for (std::size_t i = 0; chnl == 0 && i < b.locals.size(); ++i)
        if (b.locals[i].on && mrc_same_name(field_text(b.locals[i].nick), field_text(p.to_user)))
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
    std::string_view body = field_text(p.body);
    if (body.empty() || !paced(b, now))
        return;
    if (p.to_user[0] && !mrc_same_name(field_text(p.to_user), NOTME)) {
        for (std::size_t i = 0; i < b.locals.size(); ++i)
            if (b.locals[i].on && mrc_same_name(field_text(b.locals[i].nick), field_text(p.to_user)))
                show(b.locals[i].chnl, static_cast<std::int16_t>(i), "*** ", body);
        return;
    }
    if (p.to_room[0]) {
        int chnl = channel_of(field_text(p.to_room));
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
        bridge_imalive(b, now);
    } else if (starts(plain, "OLDVERSION")) {
        bridge_oldversion(b);
    } else if (starts(plain, "HELLO")) {
        if (!first)
            bridge_rejoin(b, now);   // the hub has started over: it knows nobody of ours
    } else {
        return false;
    }
    return true;
}

void from_server(Bridge& b, const Mrcpacket& p, bool first, long long now)
{
    std::array<char, MRC_BODY_SIZE> plain{};
    mrc_plain(field_text(p.body), plain);
    std::string_view w = field_text(plain);
    if (server_word(b, w, first, now))
        return;
    std::string_view body = field_text(p.body);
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
    std::string_view text = mrc_strip_nick(field_text(p.body), field_text(p.from_user));
    bool paced_ok = false;
    for (std::size_t i = 0; i < b.locals.size(); ++i) {
        if (!b.locals[i].on || !mrc_same_name(field_text(b.locals[i].nick), field_text(p.to_user)))
            continue;
        if (!paced_ok && !(paced_ok = paced(b, now)))
            return;
        show(b.locals[i].chnl, static_cast<std::int16_t>(i), lead, text);
    }
}

void public_line(Bridge& b, const Mrcpacket& p, long long now)
{
    if (!p.from_user[0] || mrc_same_name(field_text(p.from_site), field_text(b.bbs)))
        return;   // our own line, as the hub may send it back: the channel has it already
    char lead[2 * MRC_NAME_SIZE + 8];
    std::snprintf(lead, sizeof lead, "%s@%s: ", p.from_user.data(), p.from_site.data());
    std::string_view text = mrc_strip_nick(field_text(p.body), field_text(p.from_user));
    if (p.to_room[0]) {
        int chnl = channel_of(field_text(p.to_room));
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

void bridge_line(Bridge& b, std::string_view raw, long long now)
{
    if (b.exit_code >= 0)
        return;
    // The hub's first line is its HELLO, whatever its words.
    bool first = b.link == Link::greeted;
    if (first)
        bridge_hello(b, now);
    Mrcpacket p;
    Mrcline kind = mrc_parse(raw, p);
    if (kind == Mrcline::refused) {
        if (++b.refused == 1)
            sysop_log(Loglevel::warning, "the hub %s:%d sent a line that is no packet of seven fields; such lines "
                      "are dropped", b.host.data(), b.port);
        return;
    }
    if (kind == Mrcline::bare) {
        std::array<char, MRC_BODY_SIZE> plain{};
        mrc_plain(field_text(p.body), plain);
        server_word(b, field_text(plain), first, now);
        return;
    }
    if (mrc_same_name(field_text(p.from_user), SERVER))
        from_server(b, p, first, now);
    else if (p.to_user[0] && !mrc_same_name(field_text(p.to_user), NOTME))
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
        bridge_note(r.chnl, r.fr_node, NOT_SENT_UNSEEN, room);
        return;
    }
    std::uint32_t wall = net_time();
    if (wall > r.time && static_cast<long long>(wall - r.time) * 1000 > MRC_HOLD_MS) {
        bridge_note(r.chnl, r.fr_node, NOT_SENT_STALE, room);   // written while no bridge ran
        return;
    }
    std::array<char, MRC_BODY_SIZE> body{};
    mrc_compose(r.kind == Mrckind::action ? Mrcbody::action : Mrcbody::chat, field_text(l.nick), r.letter, text, body);
    std::string_view nick = field_text(l.nick), bbs = field_text(b.bbs), text_of = field_text(body);
    Mrcpacket p = r.kind == Mrckind::priv ? bridge_packet(nick, bbs, room, field_text(r.to_user), "", text_of)
                                          : bridge_packet(nick, bbs, room, "", room, text_of);
    if (!bridge_enqueue(b, p, true, false, r.fr_node, r.chnl, t.now))
        bridge_note(r.chnl, r.fr_node, NOT_SENT_BUSY, room);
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
