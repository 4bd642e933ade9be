// The instance data file: this instance's own status record and the
// last-user rule for chat files. Every open goes through the shared-file
// layer, so a record is read and rewritten under one writer's lock.
#include "node/node.h"

#include "term/term.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Record k at k x 100, signed: a negative instance number (WWIV_INSTANCE
// -1, or 65535 as 16 bits) has no record, and its seek fails rather than
// landing 4 GB out in the host's file.
long inst_offset(long k)
{
    return k * static_cast<long>(INSTANCEREC_SIZE);
}

}  // namespace

void inst_path(char* fn, std::size_t n)
{
    shared_name(fn, n, datadir.data(), "INSTANCE.DAT");
}

int inst_open_r(const char* missing, long* len)
{
    char fn[PATH_SIZE];
    inst_path(fn, sizeof fn);
    int h = open_r(fn, len);
    if (h < 0 && missing)
        plcr("%s", missing);
    return h;
}

namespace {

long records_of(long len)
{
    long n = len < 0 ? 0 : len / static_cast<long>(INSTANCEREC_SIZE);
    return n < INST_RECORDS_MAX ? n : INST_RECORDS_MAX;   // what lies beyond is no instance's
}

}  // namespace

long inst_records(int h)
{
    return records_of(sh_length(h));
}

// A record not (wholly) in the file reads as zeros for the bytes that are
// missing.
void read_inst(int h, long k, Instancerec& r)
{
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    if (sh_seek(h, inst_offset(k)) >= 0)
        sh_read(h, b.data(), b.size());
    decode(b, r);
}

bool inst_snapshot(Instsnap& s, const char* missing)
{
    long len = 0;
    int h = inst_open_r(missing, &len);
    if (h < 0)
        return false;
    s.records = records_of(len);
    s.bytes.assign(static_cast<std::size_t>(s.records) * INSTANCEREC_SIZE, 0);
    sh_pread(h, s.bytes.data(), s.bytes.size(), 0);   // a file cut meanwhile leaves zeros
    sh_close(h);
    return true;
}

void snap_inst(const Instsnap& s, long k, Instancerec& r)
{
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    if (k >= 0 && k < s.records)
        std::memcpy(b.data(), s.bytes.data() + static_cast<std::size_t>(k) * INSTANCEREC_SIZE, b.size());
    decode(b, r);
}

namespace {

struct Status {
    long k;
    std::int16_t user;
    std::uint16_t loc, subloc;
};

void set_status(std::span<std::uint8_t> b, const void* ctx)
{
    const auto& st = *static_cast<const Status*>(ctx);
    std::array<std::uint8_t, INSTANCEREC_SIZE> rec{};
    std::copy(b.begin(), b.end(), rec.begin());
    Instancerec r;
    decode(rec, r);
    r.number = static_cast<std::int16_t>(st.k);
    r.user = st.user;
    r.loc = st.loc;
    r.subloc = st.subloc;
    r.last_update = static_cast<std::uint32_t>(std::time(nullptr));
    encode(r, rec);
    std::copy(rec.begin(), rec.end(), b.begin());
}

// In the door's own table record 0 carries the table's mark: an instance
// numbered 0 (a misconfigured start) writes no record there. Nor is the
// own table ever created by a record's write: a table without its mark
// would be taken for a host's by every door started after it. A table
// that has gone is made again, marked, before the record goes in.
void inst_write(std::int16_t user, std::uint16_t loc, std::uint16_t subloc)
{
    if (own_table && node < 1)
        return;
    char fn[PATH_SIZE];
    inst_path(fn, sizeof fn);
    if (own_table)
        table_make(fn);
    write_inst(fn, node, user, loc, subloc, !own_table);
}

}  // namespace

// A record past the end of the file starts from zeros, and the write there
// extends the file; the kernel fills any gap before it with zero bytes. A
// negative k has no record: its seek fails and nothing is written.
bool write_inst(const char* fn, long k, std::int16_t user, std::uint16_t loc, std::uint16_t subloc, bool create)
{
    Status st{k, user, loc, subloc};
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    return sh_rewrite(fn, inst_offset(k), b, set_status, &st, create);
}

void save_inst_status(std::uint16_t loc, std::uint16_t subloc)
{
    inst_write(static_cast<std::int16_t>(usernum), loc, subloc);
}

void save_inst_waiting()
{
    inst_write(0, LOC_WAITING, 0);
}

namespace {

enum class Judged { no_file, kept, deleted };

// Returns 1 when another instance's record shows location 12 with subloc
// and its door is alive (holds its presence lock), else 0; -1 when
// INSTANCE.DAT cannot be opened. With mine given, the subloc looked for is
// our own record's, and it is stored there. A dead door's record keeps no
// chat file alive, whoever keeps the table.
int others_on(std::uint16_t* mine, std::uint16_t subloc)
{
    int h = inst_open_r(nullptr);
    if (h < 0)
        return -1;
    long records = inst_records(h);
    Instancerec r;
    if (mine) {
        read_inst(h, node, r);
        subloc = *mine = r.subloc;
    }
    int others = 0;
    Liveprobe p;
    live_open(p);
    for (long i = 1; i < records; ++i) {   // every record is read: no early stop
        read_inst(h, i, r);
        if (i != node && r.loc == LOC_KIVRANDO && r.subloc == subloc && live_test(p, i))
            others = 1;
    }
    live_close(p);
    sh_close(h);
    return others;
}

// closecf, saying what it did; mine gets the subloc it judged by.
Judged judge(const char* cf, std::uint16_t& mine)
{
    int others = others_on(&mine, 0);
    if (others < 0) {
        plcr("\003BERROR - Couldn't find Instance data file.\003h");
        return Judged::no_file;
    }
    if (others)
        return Judged::kept;
    sh_delete(cf);
    return Judged::deleted;
}

}  // namespace

// Decided on a snapshot under a read open: two instances leaving at once may
// both see the other and keep the file; leave_chat's last look then deletes
// it. Must run while our own record still holds the chat's subloc.
void closecf(const char* cf)
{
    std::uint16_t mine = 0;
    judge(cf, mine);
}

// closecf, the new status, and a last look: callers that left the chat at
// the same moment may all have seen each other in closecf, but the last of
// them to change its record sees none of the others here. When INSTANCE.DAT
// was missing nobody can tell who is still in the chat, and the file stays.
void leave_chat(const char* cf, std::uint16_t loc, std::uint16_t subloc)
{
    std::uint16_t mine = 0;
    Judged j = judge(cf, mine);
    save_inst_status(loc, subloc);
    if (j == Judged::kept && !(loc == LOC_KIVRANDO && subloc == mine) && others_on(nullptr, mine) == 0)
        sh_delete(cf);
}
