// The exchange between the doors and kivrando-mrcd, the one bridge of a
// BBS to the MRC network. They meet only in files of the chat directory,
// under the rules of every shared file there (no link followed, no FIFO,
// only regular files with one name, one record in one write, every size
// bounded, every byte read treated as another user's):
//
// - MRCOUT.DAT, the outbound file: a door appends one record (an 80-byte
//   header and the text with its NUL) for each line, action or private
//   message its caller sends to the room of a mapped channel. The bridge
//   takes the whole file under the writer's lock and empties it. A door
//   appends nothing while no bridge runs, nor beyond MRC_OUT_MAX bytes.
// - MRCHERE.DAT, the roster: record n (48 bytes at n x 48) says which
//   mapped channel instance n's caller is on and under which name; each
//   door rewrites its own record on joining and leaving such a channel.
//   The bridge believes a record only while instance n's door holds its
//   presence locks and INSTANCE.DAT shows it on that channel, so a door
//   that died leaves nobody in the room.
// - MRCSTAT.DAT, the status file, written by the bridge alone: a 128-byte
//   record of its state (connecting, up, stopped), then one 2304-byte
//   record per channel (channel n at 128 + (n - 1) x 2304) with the room's
//   topic and user list. Each record carries a checksum, so that a record
//   read while it is rewritten counts as none.
// - MRCD.LCK, the bridge's lock file: the bridge holds a write lock on its
//   first byte while it runs, so a second bridge is refused and a door
//   can ask whether one runs without trusting any file's contents.
// - The room's lines come the ordinary way: the bridge appends them to
//   the mapped channel's own CHANELnn.CB as records of its own (fr_node
//   MRC_NODE), to_node 0 for everybody or one instance for a private
//   message or a word to the caller alone, and only while the file exists,
//   so that it never brings back the file of a channel nobody is on.
#include "cb/cb.h"

#include "mrc/mrc.h"
#include "node/node.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

constexpr const char* OUT_NAME = "MRCOUT.DAT";
constexpr const char* HERE_NAME = "MRCHERE.DAT";
constexpr const char* STAT_NAME = "MRCSTAT.DAT";
constexpr const char* LOCK_NAME = "MRCD.LCK";
constexpr std::uint32_t OUT_MAGIC = 0x43524D4B;    // "KMRC" in the file
constexpr std::uint32_t STAT_MAGIC = 0x5453524B;   // "KRST"
// What one take reads at most: the bound, and one record that a door
// appended just below it.
constexpr std::size_t TAKE_MAX = MRC_OUT_MAX + MRC_OUTREC_SIZE + CB_TEXT_SIZE;

// FNV-1a over a record's bytes before its checksum.
std::uint32_t checksum(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

template <std::size_t N>
void put_field(std::uint8_t* p, const std::array<char, N>& f)
{
    put_text(std::span<std::uint8_t>(p, N), std::string_view(f.data(), strnlen(f.data(), N)));
}

template <std::size_t N>
void get_field(const std::uint8_t* p, std::array<char, N>& f)
{
    std::memcpy(f.data(), p, N);
    f[N - 1] = 0;
}

std::uint32_t now()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

void copy_bytes(std::span<std::uint8_t> b, const void* ctx)
{
    std::memcpy(b.data(), ctx, b.size());
}

long room_at(int chnl)
{
    return static_cast<long>(MRC_STATREC_SIZE + static_cast<std::size_t>(chnl - 1) * MRC_ROOMREC_SIZE);
}

// A text field of a record from the file, cleaned as the network's rules
// clean a body, in place: whatever a planted record holds, a door shows
// plain text.
template <std::size_t N>
void plain_in_place(std::array<char, N>& f)
{
    std::array<char, N> clean{};
    mrc_plain(std::string_view(f.data(), strnlen(f.data(), N)), clean);
    f = clean;
}

}  // namespace

void mrc_path(const char* name, char* fn, std::size_t n)
{
    shared_name(fn, n, chatdir.data(), name);
}

const char* mrc_room(int chnl)
{
    for (int i = 0; i < settings.mrc_channels; ++i)
        if (settings.mrc_channel[i].channel == chnl)
            return settings.mrc_channel[i].room.data();
    return nullptr;
}

void encode(const Mrc_outrec& r, std::array<std::uint8_t, MRC_OUTREC_SIZE>& b)
{
    b.fill(0);
    put_u32(&b[0], OUT_MAGIC);                                  // 0
    put_u16(&b[4], static_cast<std::uint16_t>(r.kind));         // 4
    put_i16(&b[6], r.fr_node);                                  // 6
    put_i16(&b[8], r.chnl);                                     // 8
    put_i16(&b[10], r.text_len);                                // 10
    put_u32(&b[12], r.time);                                    // 12
    b[16] = static_cast<std::uint8_t>(r.letter);                // 16; 17 is 0
    put_field(&b[18], r.to_user);                               // 18..48
    put_field(&b[49], r.to_site);                               // 49..79
}

bool decode(const std::array<std::uint8_t, MRC_OUTREC_SIZE>& b, Mrc_outrec& r)
{
    std::uint16_t kind = get_u16(&b[4]);
    r.kind = static_cast<Mrckind>(kind);
    r.fr_node = get_i16(&b[6]);
    r.chnl = get_i16(&b[8]);
    r.text_len = get_i16(&b[10]);
    r.time = get_u32(&b[12]);
    r.letter = static_cast<char>(b[16]);
    get_field(&b[18], r.to_user);
    get_field(&b[49], r.to_site);
    return get_u32(&b[0]) == OUT_MAGIC && kind >= 1 && kind <= 3 && r.text_len >= 1 &&
           r.text_len <= static_cast<std::int16_t>(CB_TEXT_SIZE);
}

void encode(const Mrc_hererec& r, std::array<std::uint8_t, MRC_HEREREC_SIZE>& b)
{
    b.fill(0);
    put_i16(&b[0], r.instance);                                 // 0
    put_i16(&b[2], r.chnl);                                     // 2
    put_u32(&b[4], r.since);                                    // 4
    put_field(&b[8], r.name);                                   // 8..38
    b[39] = static_cast<std::uint8_t>(r.letter);                // 39
    put_u32(&b[40], checksum(b.data(), 40));                    // 40; 44..47 are 0
}

bool decode(const std::array<std::uint8_t, MRC_HEREREC_SIZE>& b, Mrc_hererec& r)
{
    r.instance = get_i16(&b[0]);
    r.chnl = get_i16(&b[2]);
    r.since = get_u32(&b[4]);
    get_field(&b[8], r.name);
    r.letter = static_cast<char>(b[39]);
    return get_u32(&b[40]) == checksum(b.data(), 40);
}

void encode(const Mrc_statrec& r, std::array<std::uint8_t, MRC_STATREC_SIZE>& b)
{
    b.fill(0);
    put_u32(&b[0], STAT_MAGIC);                                 // 0
    put_u16(&b[4], static_cast<std::uint16_t>(r.state));        // 4; 6..7 are 0
    put_u32(&b[8], r.since);                                    // 8
    put_field(&b[12], r.hub);                                   // 12..111; 112..123 are 0
    put_u32(&b[124], checksum(b.data(), 124));                  // 124
}

bool decode(const std::array<std::uint8_t, MRC_STATREC_SIZE>& b, Mrc_statrec& r)
{
    std::uint16_t state = get_u16(&b[4]);
    r.state = static_cast<Mrcstate>(state);
    r.since = get_u32(&b[8]);
    get_field(&b[12], r.hub);
    return get_u32(&b[0]) == STAT_MAGIC && state <= 3 && get_u32(&b[124]) == checksum(b.data(), 124);
}

void encode(const Mrc_roomrec& r, std::array<std::uint8_t, MRC_ROOMREC_SIZE>& b)
{
    b.fill(0);
    put_i16(&b[0], r.chnl);                                     // 0
    put_field(&b[2], r.room);                                   // 2..32
    put_field(&b[33], r.topic);                                 // 33..233; 234..235 are 0
    put_u32(&b[236], r.users);                                  // 236
    put_u32(&b[240], r.updated);                                // 240
    put_field(&b[244], r.names);                                // 244..2299
    put_u32(&b[2300], checksum(b.data(), 2300));                // 2300
}

bool decode(const std::array<std::uint8_t, MRC_ROOMREC_SIZE>& b, Mrc_roomrec& r)
{
    r.chnl = get_i16(&b[0]);
    get_field(&b[2], r.room);
    get_field(&b[33], r.topic);
    r.users = get_u32(&b[236]);
    r.updated = get_u32(&b[240]);
    get_field(&b[244], r.names);
    return get_u32(&b[2300]) == checksum(b.data(), 2300);
}

// ---- the doors' side

Mrcsent mrc_send(std::int16_t chnl, Mrckind kind, const char* text, bool* cut, const char* to_user, const char* to_site)
{
    if (!mrc_room(chnl))
        return Mrcsent::not_mapped;
    Mrcstate st = mrc_state();
    if (st != Mrcstate::up && st != Mrcstate::connecting)
        return Mrcsent::off;
    Mrc_outrec r;
    r.kind = kind;
    r.fr_node = static_cast<std::int16_t>(node);
    r.chnl = chnl;
    r.time = now();
    r.letter = node_colour(node)[1];
    mrc_clean_name(to_user ? to_user : "", r.to_user);
    mrc_clean_name(to_site ? to_site : "", r.to_site);
    std::size_t n = strnlen(text, CB_TEXT_SIZE - 1);
    r.text_len = static_cast<std::int16_t>(n + 1);
    if (cut) {
        std::array<char, MRC_BODY_SIZE> body{};
        *cut = mrc_compose(kind == Mrckind::action ? Mrcbody::action : Mrcbody::chat, username.data(), r.letter,
                           std::string_view(text, n), body);
    }
    std::array<std::uint8_t, MRC_OUTREC_SIZE + CB_TEXT_SIZE> b{};
    std::array<std::uint8_t, MRC_OUTREC_SIZE> head{};
    encode(r, head);
    std::memcpy(b.data(), head.data(), head.size());
    std::memcpy(b.data() + MRC_OUTREC_SIZE, text, n);   // the NUL is already there

    char fn[PATH_SIZE];
    mrc_path(OUT_NAME, fn, sizeof fn);
    long len = 0;
    int h = open_w(fn, ACCESS_APPEND, &len);
    if (h < 0)
        return Mrcsent::failed;
    std::size_t size = MRC_OUTREC_SIZE + n + 1;
    if (len + static_cast<long>(size) > MRC_OUT_MAX) {
        sh_close(h);
        return Mrcsent::full;
    }
    long w = sh_append(h, b.data(), size, len);
    sh_close(h);
    if (w != static_cast<long>(size))
        return Mrcsent::failed;
    return st == Mrcstate::up ? Mrcsent::sent : Mrcsent::held;
}

void mrc_here(std::int16_t chnl)
{
    if (node < 1 || node >= MRC_INSTANCES)
        return;
    Mrc_hererec r;
    r.instance = static_cast<std::int16_t>(node);
    r.chnl = chnl;
    r.since = now();
    r.name = username;
    r.letter = node_colour(node)[1];
    std::array<std::uint8_t, MRC_HEREREC_SIZE> enc{}, b{};
    encode(r, enc);
    char fn[PATH_SIZE];
    mrc_path(HERE_NAME, fn, sizeof fn);
    sh_rewrite(fn, node * static_cast<long>(MRC_HEREREC_SIZE), b, copy_bytes, enc.data());
}

bool mrc_roster(std::vector<Mrc_hererec>& out)
{
    out.clear();
    char fn[PATH_SIZE];
    mrc_path(HERE_NAME, fn, sizeof fn);
    long len = 0;
    int h = open_r(fn, &len);
    if (h < 0)
        return false;
    std::size_t n = std::min(static_cast<std::size_t>(len), MRC_INSTANCES * MRC_HEREREC_SIZE);
    std::vector<std::uint8_t> all(n);
    long got = sh_pread(h, all.data(), n, 0);   // one read: the whole roster at one moment
    sh_close(h);
    if (got < 0)
        return false;
    for (std::size_t k = 0; (k + 1) * MRC_HEREREC_SIZE <= static_cast<std::size_t>(got); ++k) {
        std::array<std::uint8_t, MRC_HEREREC_SIZE> b{};
        std::memcpy(b.data(), all.data() + k * MRC_HEREREC_SIZE, b.size());
        Mrc_hererec r;
        if (decode(b, r) && r.instance == static_cast<std::int16_t>(k) && r.chnl != 0)
            out.push_back(r);
    }
    return true;
}

Mrcstate mrc_state()
{
    Mrc_statrec r;
    bool known = mrc_get_status(r);
    if (!mrc_bridge_running())
        return known && r.state == Mrcstate::stopped ? Mrcstate::stopped : Mrcstate::off;
    if (!known || r.state == Mrcstate::off || r.state == Mrcstate::stopped)
        return Mrcstate::connecting;   // it runs, and has not (yet) said more
    return r.state;
}

bool mrc_room_info(std::int16_t chnl, Mrc_roomrec& r)
{
    if (!mrc_room(chnl) || !mrc_get_room(chnl, r) || r.chnl != chnl)
        return false;
    std::array<char, MRC_NAME_SIZE> room{};
    mrc_clean_room(r.room.data(), room);
    r.room = room;
    plain_in_place(r.topic);
    // Names as the network spells them, separated by ",".
    std::size_t k = 0;
    for (std::size_t i = 0; i < r.names.size() && r.names[i]; ++i) {
        auto c = static_cast<unsigned char>(r.names[i]);
        if (c >= 33 && c <= 125 && c != '|')
            r.names[k++] = static_cast<char>(c);
    }
    std::fill(r.names.begin() + static_cast<long>(k), r.names.end(), '\0');
    return true;
}

// ---- the bridge's side

int mrc_lock()
{
    char fn[PATH_SIZE];
    mrc_path(LOCK_NAME, fn, sizeof fn);
    int h = open_lockfile(fn, true);
    if (h < 0)
        return -1;
    if (!lock_byte(h, LOCK_EXCL, 0)) {
        sh_close(h);
        return MRC_LOCK_TAKEN;
    }
    return h;
}

bool mrc_bridge_running()
{
    char fn[PATH_SIZE];
    mrc_path(LOCK_NAME, fn, sizeof fn);
    int h = open_lockfile(fn, false);
    if (h < 0)
        return false;
    bool held = byte_held(h, 0);
    sh_close(h);
    return held;
}

bool mrc_put_status(const Mrc_statrec& r)
{
    std::array<std::uint8_t, MRC_STATREC_SIZE> enc{}, b{};
    encode(r, enc);
    char fn[PATH_SIZE];
    mrc_path(STAT_NAME, fn, sizeof fn);
    return sh_rewrite(fn, 0, b, copy_bytes, enc.data());
}

bool mrc_get_status(Mrc_statrec& r)
{
    char fn[PATH_SIZE];
    mrc_path(STAT_NAME, fn, sizeof fn);
    int h = open_r(fn);
    if (h < 0)
        return false;
    std::array<std::uint8_t, MRC_STATREC_SIZE> b{};
    long got = sh_pread(h, b.data(), b.size(), 0);
    sh_close(h);
    return got == static_cast<long>(b.size()) && decode(b, r);
}

bool mrc_put_room(const Mrc_roomrec& r)
{
    if (r.chnl < 1 || r.chnl > CB_CHANNELS)
        return false;
    std::array<std::uint8_t, MRC_ROOMREC_SIZE> enc{}, b{};
    encode(r, enc);
    char fn[PATH_SIZE];
    mrc_path(STAT_NAME, fn, sizeof fn);
    return sh_rewrite(fn, room_at(r.chnl), b, copy_bytes, enc.data());
}

bool mrc_get_room(std::int16_t chnl, Mrc_roomrec& r)
{
    if (chnl < 1 || chnl > CB_CHANNELS)
        return false;
    char fn[PATH_SIZE];
    mrc_path(STAT_NAME, fn, sizeof fn);
    int h = open_r(fn);
    if (h < 0)
        return false;
    std::array<std::uint8_t, MRC_ROOMREC_SIZE> b{};
    long got = sh_pread(h, b.data(), b.size(), room_at(chnl));
    sh_close(h);
    return got == static_cast<long>(b.size()) && decode(b, r);
}

// The file is read and emptied under one writer's open: a door's append
// either comes before (and is taken) or after (and waits for the next
// take). A file made longer than any door makes it (planted, or a damaged
// record) is taken as far as the bound and emptied all the same.
long mrc_take(void (*fn)(const Mrc_outrec& r, const char* text, void* ctx), void* ctx, bool& damaged)
{
    static std::array<std::uint8_t, TAKE_MAX> buf;
    damaged = false;
    char path[PATH_SIZE];
    mrc_path(OUT_NAME, path, sizeof path);
    long len = 0;
    int h = open_w_exist(path, ACCESS_NONE, &len);
    if (h < 0)
        return -1;
    std::size_t n = std::min(static_cast<std::size_t>(len), buf.size());
    long got = n ? sh_pread(h, buf.data(), n, 0) : 0;
    if (len > 0)
        sh_truncate(h, 0);
    sh_close(h);
    if (got < 0)
        return -1;
    damaged = len > static_cast<long>(n);
    std::size_t pos = 0;
    long taken = 0;
    while (pos + MRC_OUTREC_SIZE <= static_cast<std::size_t>(got)) {
        std::array<std::uint8_t, MRC_OUTREC_SIZE> head{};
        std::memcpy(head.data(), buf.data() + pos, head.size());
        Mrc_outrec r;
        if (!decode(head, r) || pos + MRC_OUTREC_SIZE + static_cast<std::size_t>(r.text_len) > static_cast<std::size_t>(got))
            break;
        char text[CB_TEXT_SIZE];
        std::memcpy(text, buf.data() + pos + MRC_OUTREC_SIZE, static_cast<std::size_t>(r.text_len));
        text[r.text_len - 1] = 0;
        fn(r, text, ctx);
        ++taken;
        pos += MRC_OUTREC_SIZE + static_cast<std::size_t>(r.text_len);
    }
    if (pos < static_cast<std::size_t>(got))
        damaged = true;
    return taken;
}

bool mrc_to_channel(std::int16_t chnl, std::int16_t to_node, const char* text)
{
    std::array<std::uint8_t, CB_CHATREC_SIZE + CB_TEXT_SIZE> b{};
    std::size_t n = strnlen(text, CB_TEXT_SIZE - 1);
    CB_Chatrec r;
    r.fr_node = MRC_NODE;
    r.to_node = to_node;
    r.msg_len = static_cast<std::int16_t>(n + 1);
    std::array<std::uint8_t, CB_CHATREC_SIZE> head{};
    encode(r, head);
    std::memcpy(b.data(), head.data(), head.size());
    std::memcpy(b.data() + CB_CHATREC_SIZE, text, n);
    char cf[PATH_SIZE];
    channel_path(chnl, cf, sizeof cf);
    long len = 0;
    int h = open_w_exist(cf, ACCESS_APPEND, &len);
    if (h < 0)
        return false;
    long w = sh_append(h, b.data(), CB_CHATREC_SIZE + n + 1, len);
    sh_close(h);
    return w == static_cast<long>(CB_CHATREC_SIZE + n + 1);
}
