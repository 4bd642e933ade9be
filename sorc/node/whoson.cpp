// The who's-on listing: every instance of the BBS with its caller, location
// and chat status, as the menu's boxed table or written into the title rows
// of the four-way chat windows. It only reads: INSTANCE.DAT whole in one
// read, so that every row is from the same moment, and USER.LST under one
// open, one pread for each caller's record.
#include "node/user.h"

#include "term/term.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t TEXT_SIZE = 81;     // one row's text: a 30-character name, " #", 6 digits, 26 more
constexpr int NAME_COL = 13, LOC_COL = 36, STATUS_COL = 60;   // columns of a window's title row
constexpr const char* DOTS25 = ".........................";
constexpr const char* DOTS28 = "............................";

// s, then the rule of ch n times, appended to buf (size PL_SIZE).
void add(char* buf, const char* s, char ch = 0, int n = 0)
{
    std::size_t at = std::strlen(buf);
    std::snprintf(buf + at, PL_SIZE - at, "%s", s);   // a cut text ends the buffer
    add_rule(buf, PL_SIZE, ch, n);
}

// One of the box's four horizontal lines: left corner, the four column
// widths of runs of \304, joined by `mid`, closed by `right`.
void box_line(char* buf, const char* left, const char* mid, const char* right)
{
    buf[0] = '\0';
    add(buf, left, '\304', 4);
    add(buf, mid, '\304', 28);
    add(buf, mid, '\304', 28);
    add(buf, mid, '\304', 13);
    add(buf, right);
}

constexpr const char* PLAIN_RULE = " ----  ---------------------------  ---------------------------  -----------";

void print_head()
{
    char buf[PL_SIZE];
    box_line(buf, "\r\n\003e\332", "\302", "\277");
    plcr("%s", buf);
    plcr("\263\003DInst\003e\263 \003DUser\003e%23s\263 \003DLocation\003e%19s\263 \003DChat Status\003e \263", "", "");
    if (ansi) {
        box_line(buf, "\303", "\305", "\264");
        plcr("%s", buf);
    } else {
        plcr("%s", PLAIN_RULE);
    }
}

void print_foot()
{
    char buf[PL_SIZE];
    if (ansi) {
        box_line(buf, "\300", "\301", "\331\r\n");
        plcr("%s", buf);
    } else {
        plcr("%s\r\n", PLAIN_RULE);
    }
}

// Index i's texts: the name (for the window form), the user, location and
// status columns.
struct Row {
    char name[NAME_SIZE] = "";
    char user[TEXT_SIZE] = "";
    char loc[TEXT_SIZE] = "";
    char status[TEXT_SIZE] = "(Available)";
};

void build_row(Userlist& users, const Instancerec& r, std::int16_t sw, Row& row)
{
    Userrec u;   // empty for every row: a failed read shows no name, not the last row's
    if (r.user > 0)
        read_user(users, static_cast<std::uint16_t>(r.user), u);
    user_name(u, row.name);
    if (r.user > 0)
        std::snprintf(row.user, sizeof row.user, "%s #%hd %s", row.name, r.user, DOTS25);
    else
        std::snprintf(row.user, sizeof row.user, "%s", DOTS25);
    loc_text(r.loc, r.subloc, std::span<char>(row.loc, sizeof row.loc));
    if (loc_unavailable(r.loc)) {
        std::snprintf(row.user, sizeof row.user, "%s", DOTS28);
        // The window form's double rule runs on through the status area.
        std::snprintf(row.status, sizeof row.status, "%s", sw != 0 ? "\003e" : "");
        add_rule(row.status, sizeof row.status, '\315', sw != 0 ? 11 : 0);
    }
}

void print_window_row(int k, const Instancerec& r, const Row& row)
{
    int y = fw_title_row(k);
    // No caller to name: the window's double rule runs on through the name area.
    if (r.loc == 0 || r.loc == 1 || r.loc == LOC_WAITING || r.user <= 0) {
        char rule[PL_SIZE] = "";
        add_rule(rule, sizeof rule, '\315', 24);
        plnr("\033[%d;%dH\003e%s", y, NAME_COL, rule);
    } else {
        plnr("\033[%d;%dH \003H%.22s ", y, NAME_COL, row.name);
    }
    plnr("\033[%d;%dH \003H%.24s \033[%d;%dH%s\003h", y, LOC_COL, row.loc, y, STATUS_COL, row.status);
}

// The caller in each window: with the door's own table the one who holds
// its seat, found among the records in four-way chat; else instance k in
// window k. Window k's record goes to rec[k] and placed[k] says whether it
// has one (not when the file holds no record k).
void fw_holders(const Instsnap& snap, const Liveprobe& p, Fwholders& h)
{
    h = Fwholders{};
    if (!own_table) {
        for (long k = 1; k <= FW_WINDOWS && k < snap.records; ++k) {
            snap_inst(snap, k, h.rec[k]);
            h.inst[k] = k;
            h.placed[k] = true;
        }
        return;
    }
    for (long i = 1; i < snap.records; ++i) {
        Instancerec rec;
        snap_inst(snap, i, rec);
        inst_seen(rec, p, i);
        if (rec.loc != LOC_KIVRANDO || rec.subloc != SUBLOC_FOURWAY)
            continue;
        int k = seat_of(p, i);
        if (k >= 1 && k <= FW_WINDOWS) {
            h.rec[k] = rec;
            h.inst[k] = i;
            h.placed[k] = true;
        }
    }
    for (int k = 1; k <= FW_WINDOWS; ++k)
        if (!h.placed[k]) {
            h.rec[k].loc = LOC_WAITING;   // a free window reads as one waiting for a call
            h.placed[k] = true;
        }
}

}  // namespace

bool fw_holders(Fwholders& h, const char* missing)
{
    Instsnap snap;   // every window from the same moment
    if (!inst_snapshot(snap, missing))
        return false;
    Liveprobe p;
    seen_open(p);
    fw_holders(snap, p, h);
    live_close(p);
    return true;
}

bool fw_same_holders(const Fwholders& a, const Fwholders& b)
{
    for (int k = 1; k <= FW_WINDOWS; ++k)
        if (a.placed[k] != b.placed[k] || a.inst[k] != b.inst[k] || a.rec[k].user != b.rec[k].user ||
            a.rec[k].loc != b.rec[k].loc || a.rec[k].subloc != b.rec[k].subloc)
            return false;
    return true;
}

void print_holders(const Fwholders& h)
{
    Userlist users;
    for (int k = 1; k <= FW_WINDOWS; ++k) {
        if (!h.placed[k])
            return;   // the file holds no more: the listing ends where it is
        Row row;
        build_row(users, h.rec[k], 1, row);
        print_window_row(k, h.rec[k], row);
    }
}

void print_inst_status(std::int16_t sw)
{
    Instsnap snap;   // every row from the same moment
    if (!inst_snapshot(snap, INST_MISSING))
        return;
    Liveprobe p;
    seen_open(p);
    if (sw != 0) {
        Fwholders h;
        fw_holders(snap, p, h);
        live_close(p);
        print_holders(h);
        return;
    }
    Userlist users;
    print_head();
    for (long i = 1; i < snap.records; ++i) {
        if (console_leaving()) {
            live_close(p);
            caller_gone();   // nobody reads the rest of the listing
        }
        Instancerec r;
        snap_inst(snap, i, r);
        inst_seen(r, p, i);
        Row row;
        build_row(users, r, sw, row);
        plcr("\263 \003H%2.2d\003e \263 \003H%-26.26s\003e \263 \003H%-26.26s\003e \263 \003H%-11.11s\003e \263",
             r.number, row.user, row.loc, row.status);
    }
    live_close(p);
    print_foot();
}
