// The drop files that hosts write for a door, told apart by their contents
// since hosts name them as they please: the WWIV chain file (line 1 the
// user number, line 2 the name), DOOR32.SYS (11 lines: comm type, comm
// handle and rate first, all numbers; the handle is -1 for a door on
// standard I/O) and DOOR.SYS in the GAP layout (31 or 52 lines, the first
// a port such as "COM1:"). One table holds every line the door reads of
// each. Every line is read as the chain file's lines are: CR LF or LF
// ends, 78 characters at most.
//
// A DOOR.SYS carries the caller's password in the clear on line 14. The
// door never takes it: like every line it passes through the reader's
// buffers, which are wiped before read_drop returns.
#include "control/control.h"

#include "node/node.h"
#include "term/term.h"

#include <cstring>
#include <string.h>
#include <strings.h>

Drop drop;

namespace {

constexpr int DROP_LINE_LIMIT = 79;   // characters one read takes, line end included
constexpr int MINUTES_MAX = 100000;   // more than two months: no BBS gives more
constexpr int SCREEN_MAX = 999;       // columns or rows beyond this are no screen's

using Lines = std::array<std::array<char, LINE_SIZE>, DROP_LINES_MAX + 1>;   // [1..]

bool digits(const char* s)
{
    return *s && std::strspn(s, "0123456789") == std::strlen(s);
}

// A whole number, with one sign allowed ("-1": no comm handle).
bool a_number(const char* s)
{
    return digits(*s == '-' || *s == '+' ? s + 1 : s);
}

// DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet.
bool comm_type(const char* s)
{
    return s[0] >= '0' && s[0] <= '2' && !s[1];
}

// "COM1:" and the like (COM0: is a local caller).
bool port_line(const char* s)
{
    if (strncasecmp(s, "COM", 3) != 0)
        return false;
    std::size_t d = std::strspn(s + 3, "0123456789");
    return d > 0 && s[3 + d] == ':' && !s[4 + d];
}

bool a_name(const char* s)
{
    return *s && !digits(s);
}

long clamp_long(long v, long lo, long hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void take_user(const char* s, int, Drop&) { user_number(s); }
void take_name(const char* s, int, Drop&) { caller_name(s); }
void take_handle(const char* s, int, Drop&)   // the name callers know, when there is one
{
    if (*s)
        caller_name(s);
}
void take_ansi_flag(const char* s, int, Drop&) { ansi = line_number(s); }
void take_emulation(const char* s, int, Drop&) { ansi = line_number(s) >= 1; }   // 0 ASCII, 1 ANSI, 2 and up more
void take_graphics(const char* s, int, Drop&) { ansi = strncasecmp(s, "GR", 2) == 0; }
void take_node(const char* s, int l, Drop& d)
{
    d.node_line = l;
    std::snprintf(d.node_text.data(), d.node_text.size(), "%s", s);
}
// A directory is used as a prefix of file names: one cut short would name
// another directory, so a line too long for the field is not taken at all.
void take_datadir(const char* s, int l, Drop& d)
{
    datadir[0] = 0;
    if (std::strlen(s) > DIR_LINE_MAX)
        d.long_line = l;
    else
        std::snprintf(datadir.data(), datadir.size(), "%s", s);
}
void take_minutes(const char* s, int, Drop& d)   // no positive number: no limit
{
    d.minutes = static_cast<int>(clamp_long(str_long(s), 0, MINUTES_MAX));
}
void take_security(const char* s, int, Drop& d) { d.security = static_cast<int>(clamp_long(str_long(s), 0, 65535)); }
int screen_size(const char* s)
{
    long v = str_long(s);
    return v >= 1 && v <= SCREEN_MAX ? static_cast<int>(v) : 0;
}
void take_cols(const char* s, int, Drop& d) { d.cols = screen_size(s); }
void take_rows(const char* s, int, Drop& d) { d.rows = screen_size(s); }

// One line of one kind: what tells the kind by it, what the door takes
// from it. Rows of a kind run in line order, so a handle (taken after the
// name) wins over the name when it is there.
struct Dropline {
    Dropkind kind;
    int line;
    bool (*tells)(const char* s);                   // the kind needs this of the line; nullptr: nothing
    void (*take)(const char* s, int line, Drop& d); // nullptr: only read to tell the kind
};

constexpr Dropline DROP_LINES[] = {
    {Dropkind::chain, 1, digits, take_user},
    {Dropkind::chain, 2, a_name, take_name},
    {Dropkind::chain, 9, nullptr, take_cols},          // the screen's columns
    {Dropkind::chain, 10, nullptr, take_rows},         // and rows
    {Dropkind::chain, 11, nullptr, take_security},
    {Dropkind::chain, 14, nullptr, take_ansi_flag},
    {Dropkind::chain, 18, nullptr, take_datadir},
    {Dropkind::door32, 1, comm_type, nullptr},
    {Dropkind::door32, 2, a_number, nullptr},          // the comm handle: -1 on standard I/O
    {Dropkind::door32, 3, digits, nullptr},            // the rate
    {Dropkind::door32, 5, nullptr, take_user},         // the user's record
    {Dropkind::door32, 6, nullptr, take_name},         // the real name
    {Dropkind::door32, 7, nullptr, take_handle},
    {Dropkind::door32, 8, nullptr, take_security},
    {Dropkind::door32, 9, nullptr, take_minutes},
    {Dropkind::door32, 10, nullptr, take_emulation},
    {Dropkind::door32, 11, nullptr, take_node},
    {Dropkind::doorsys, 1, port_line, nullptr},
    {Dropkind::doorsys, 4, nullptr, take_node},
    {Dropkind::doorsys, 10, nullptr, take_name},
    // Line 14 is the caller's password: never taken.
    {Dropkind::doorsys, 15, nullptr, take_security},
    {Dropkind::doorsys, 19, nullptr, take_minutes},
    {Dropkind::doorsys, 20, nullptr, take_graphics},   // "GR": ANSI
    {Dropkind::doorsys, 21, nullptr, take_rows},
    {Dropkind::doorsys, 26, nullptr, take_user},       // the user's record
    {Dropkind::doorsys, 36, nullptr, take_handle},     // the 52-line form's alias
};

// The kinds in the order they are tried, with the lines each must have:
// through the last line the door needs (DOOR.SYS: its short form's 31).
// A chain file's lines are taken as they stand (its reader has always kept
// blanks); the others' without the blanks around them.
struct Kindinfo {
    Dropkind kind;
    const char* name;
    int needed;
    bool trim;
};
constexpr Kindinfo KINDS[] = {
    {Dropkind::doorsys, "DOOR.SYS", 31, true},
    {Dropkind::door32, "DOOR32.SYS", 11, true},
    {Dropkind::chain, "WWIV chain file", 18, false},
};

const Kindinfo* kind_info(Dropkind k)
{
    for (const auto& i : KINDS)
        if (i.kind == k)
            return &i;
    return nullptr;
}

// The lines of the file, [1..lines]: as read (the line end removed), and
// without the blanks around them.
struct Droptext {
    Lines raw;
    Lines cut;
    int lines = 0;
    const char* line(int l, bool trim) const { return l <= lines ? (trim ? cut : raw)[l].data() : ""; }
};

void split_lines(char* bytes, long n, Droptext& t)
{
    t.lines = 0;
    if (n <= 0)
        return;
    std::FILE* f = fmemopen(bytes, static_cast<std::size_t>(n), "rb");
    if (!f)
        return;
    setvbuf(f, nullptr, _IONBF, 0);   // no copy of the bytes in a stdio buffer
    while (t.lines < DROP_LINES_MAX && read_text_line(f, t.raw[t.lines + 1].data(), DROP_LINE_LIMIT)) {
        ++t.lines;
        char* s = t.raw[t.lines].data();
        s[std::strcspn(s, "\n")] = 0;
        const char* from = s + std::strspn(s, " ");
        std::size_t len = std::strlen(from);
        while (len > 0 && from[len - 1] == ' ')
            --len;
        std::memcpy(t.cut[t.lines].data(), from, len);
        t.cut[t.lines][len] = 0;
    }
    std::fclose(f);
}

bool kind_fits(Dropkind k, const Droptext& t)
{
    for (const auto& r : DROP_LINES)
        if (r.kind == k && r.tells && !r.tells(t.line(r.line, true)))
            return false;
    return true;
}

// Why no kind fits: said in the start's refusal.
Dropodd odd_of(const char* bytes, long n, const Droptext& t)
{
    if (n == 0)
        return Dropodd::empty;
    if (n >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        return Dropodd::bom;
    const char* first = t.line(1, true);
    return port_line(first) || digits(first) ? Dropodd::rest : Dropodd::first_line;
}

void take_lines(Dropkind k, const Droptext& t, Drop& d)
{
    bool trim = kind_info(k)->trim;
    for (const auto& r : DROP_LINES)
        if (r.kind == k && r.take)
            r.take(t.line(r.line, trim), r.line, d);
}

}  // namespace

const char* drop_kind_name(Dropkind k)
{
    const Kindinfo* i = kind_info(k);
    return i ? i->name : "unknown file";
}

bool read_drop(const char* path, Drop& d, Dropkind as)
{
    int h = open_local(path);
    if (h < 0)
        return false;
    static char bytes[DROP_BYTES_MAX + 1];
    static Droptext t;
    d = Drop{};
    long n = sh_read(h, bytes, sizeof bytes);   // one byte more than may be there tells a longer file
    sh_close(h);
    if (n > DROP_BYTES_MAX) {
        d.too_big = true;
    } else {
        split_lines(bytes, n < 0 ? 0 : n, t);
        d.lines = t.lines;
        d.kind = as;
        for (const auto& k : KINDS)
            if (d.kind == Dropkind::none && kind_fits(k.kind, t))
                d.kind = k.kind;
        if (d.kind == Dropkind::none) {
            d.odd = odd_of(bytes, n, t);
            std::snprintf(d.first.data(), d.first.size(), "%s", t.line(1, true));
            others_text(d.first.data(), d.first.size(), false);
        } else {
            // A file taken by its name reads as though its missing lines held 0.
            d.needed = as == Dropkind::none ? kind_info(d.kind)->needed : 0;
            if (d.lines >= d.needed)
                take_lines(d.kind, t, d);
        }
    }
    explicit_bzero(bytes, sizeof bytes);
    explicit_bzero(&t, sizeof t);
    return true;
}
