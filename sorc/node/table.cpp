// The door's own node table, for hosts that keep no INSTANCE.DAT: start-up
// chooses between the host's table and the door's own, creates the door's
// own (marked in its record 0, which no reader examines, so that the next
// door knows it from a host's), and puts the caller's name into USER.LST.
// In both kinds the door then holds its presence lock, and readers see the
// record of a door that holds none as waiting for a call.
#include "node/node.h"
#include "node/user.h"


#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char TABLE_MARK[] = "KIVRANDO node table";
static_assert(sizeof TABLE_MARK <= std::tuple_size_v<decltype(Instancerec::extra)>);

// A caller without a usable user number (0, negative, or beyond the 16-bit
// field) is listed under a number of its instance's own at the top of the
// range: 31768 + instance, so 31769 to 32767 for instances 1 to 999.
constexpr int OWN_USER_BASE = 32767 - 999;

bool marked(const Instancerec& r)
{
    return std::memcmp(r.extra.data(), TABLE_MARK, sizeof TABLE_MARK) == 0;
}

// The table at fn is the door's own: its record 0 carries the mark.
bool table_marked(const char* fn)
{
    int h = open_r(fn);
    if (h < 0)
        return false;
    Instancerec r;
    read_inst(h, 0, r);
    sh_close(h);
    return marked(r);
}

// A new table appears whole under its name: record 0 with the mark is
// written under a temporary name of this process's own (never one that
// somebody may have left there: a FIFO or another user's file under it
// would leave no mark), then renamed into place by a rename that never
// replaces a file. A door that loses the race to another one starting at
// the same moment takes the other's table.
void table_create(const char* fn)
{
    char stem[16], tmp[PATH_SIZE];
    std::snprintf(stem, sizeof stem, "KIVTABLE.%3.3d", node);
    int h = open_temp(tmp, sizeof tmp, datadir.data(), stem);
    if (h < 0)
        return;
    Instancerec r;
    r.loc = 0;
    std::copy(std::begin(TABLE_MARK), std::end(TABLE_MARK), r.extra.begin());
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    encode(r, b);
    bool ok = sh_write(h, b.data(), b.size()) == static_cast<long>(b.size());
    sh_close(h);
    if (!ok || rename_new(tmp, fn) != 0)
        sh_delete(tmp);
}

void set_name(std::span<std::uint8_t> b, const void*)
{
    std::array<std::uint8_t, USERREC_SIZE> rec{};
    std::copy(b.begin(), b.end(), rec.begin());
    Userrec u;
    decode(rec, u);
    put_text(u.name, username.data());
    encode(u, rec);
    std::copy(rec.begin(), rec.end(), b.begin());
}

// The caller's name at the caller's user number, the rest of the record as
// it was. Under the writers' lock, like every record of a shared file.
void write_user_name()
{
    char fn[PATH_SIZE];
    shared_name(fn, sizeof fn, datadir.data(), "USER.LST");
    std::array<std::uint8_t, USERREC_SIZE> b{};
    sh_rewrite(fn, static_cast<long>(usernum) * static_cast<long>(USERREC_SIZE), b, set_name, nullptr);
}

}  // namespace

// INSTANCE.DAT or instance.dat (WWIV 5 keeps its files in lower case).
bool host_table_at(const char* dir)
{
    if (dir[0] == 0)
        return false;   // no data directory given
    char fn[PATH_SIZE];
    return pick_case(fn, sizeof fn, dir, "INSTANCE.DAT") != 0 && exist(fn) && !table_marked(fn);
}

// Nothing is written before the presence locks are ours: a second door on
// an instance leaves every file as the first one keeps it. own_dir may be
// datadir itself (--data named it), so it is copied before datadir changes.
Hold node_table_open(const char* own_dir)
{
    if (!host_table_at(datadir.data())) {
        own_table = 1;
        self_deliver = 1;
        std::array<char, DIR_SIZE> dir{};
        std::snprintf(dir.data(), dir.size(), "%s", own_dir);
        datadir = dir;
        // The table keeps the case it was made in; a new one takes the
        // case judged for the data directory.
        char fn[PATH_SIZE];
        if (int found = pick_case(fn, sizeof fn, datadir.data(), "INSTANCE.DAT"))
            lower_names = found == 2;
    }
    Hold held = presence_hold();
    if (held == Hold::in_use || !own_table)
        return held;
    char fn[PATH_SIZE];
    inst_path(fn, sizeof fn);
    table_make(fn);
    if (usernum <= 0 || user_line < 1 || user_line > 32767)
        usernum = OWN_USER_BASE + std::clamp(node, 1, 999);
    write_user_name();
    return held;
}

void table_make(const char* fn)
{
    if (!exist(fn))
        table_create(fn);
}

void node_table_leave()
{
    if (own_table)
        save_inst_waiting();
}

// In the door's own table only doors write records, so a record that is
// not a live door's in KIVRANDO is an instance waiting for a call: a dead
// door's, or one that no door has written yet (a gap below the highest
// instance that has run, all zeros, number 0 included).
void inst_seen(Instancerec& r, const Liveprobe& p, long i)
{
    if (!own_table || (r.loc == LOC_KIVRANDO && live_test(p, i)))
        return;
    r.number = static_cast<std::int16_t>(i);
    r.user = 0;
    r.loc = LOC_WAITING;
    r.subloc = 0;
}

void seen_open(Liveprobe& p)
{
    if (own_table)
        live_open(p);
}

int window_of(const Liveprobe& p, long n, int hint)
{
    if (own_table)
        return seat_of(p, n, hint);
    return n >= 1 && n <= FW_WINDOWS ? static_cast<int>(n) : 0;
}
