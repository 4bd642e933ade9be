// The drop files that hosts write for a door, told apart by their contents
// since hosts name them as they please: the WWIV chain file (line 1 the
// user number, line 2 the name), DOOR32.SYS (11 lines: comm type, handle
// and rate first, all numbers) and DOOR.SYS in the GAP layout (31 or 52
// lines, the first a port such as "COM1:"). Every line is read as the
// chain file's lines are: CR LF or LF ends, 78 characters at most.
#include "control/control.h"

#include "node/node.h"
#include "term/term.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr int DROP_LINE_LIMIT = 79;   // characters one read takes, line end included
constexpr int CHAIN_NEEDED = 18;      // the data directory is the last line the door reads
constexpr int DOOR32_LINES = 11;
constexpr int DOORSYS_LINES = 31;     // the GAP layout's short form; the long one has 52

using Lines = std::array<std::array<char, LINE_SIZE>, DROP_LINES_MAX + 1>;   // [1..]

// The line without its line end and the blanks around it.
const char* trimmed(std::array<char, LINE_SIZE>& l)
{
    char* s = l.data();
    std::size_t n = std::strcspn(s, "\n");
    while (n > 0 && s[n - 1] == ' ')
        --n;
    s[n] = 0;
    while (*s == ' ')
        ++s;
    return s;
}

bool digits(const char* s)
{
    return *s && std::strspn(s, "0123456789") == std::strlen(s);
}

// "COM1:" and the like (COM0: is a local caller).
bool port_line(const char* s)
{
    if (strncasecmp(s, "COM", 3) != 0)
        return false;
    std::size_t d = std::strspn(s + 3, "0123456789");
    return d > 0 && s[3 + d] == ':' && !s[4 + d];
}

Dropkind kind_of(const char* const* l, int lines)
{
    if (lines >= 1 && port_line(l[1]))
        return Dropkind::doorsys;
    // The comm handle is -1 for a door on standard I/O (ENiGMA½, Synchronet).
    const char* handle = l[2][0] == '-' ? l[2] + 1 : l[2];
    if (lines >= 3 && std::strlen(l[1]) == 1 && l[1][0] >= '0' && l[1][0] <= '2' && digits(handle) && digits(l[3]))
        return Dropkind::door32;
    if (lines >= 2 && digits(l[1]) && *l[2] && !digits(l[2]))
        return Dropkind::chain;
    return Dropkind::none;
}

void take_door32(const char* const* l, Drop& d)
{
    user_number(l[5]);
    caller_name(*l[7] ? l[7] : l[6]);   // the handle; the real name when it is empty
    ansi = line_number(l[10]) >= 1;
    d.node_line = 11;
}

void take_doorsys(const char* const* l, Drop& d)
{
    user_number(l[26]);
    bool alias = d.lines >= 36 && *l[36];
    caller_name(alias ? l[36] : l[10]);
    ansi = strncasecmp(l[20], "GR", 2) == 0;
    d.node_line = 4;
}

}  // namespace

const char* drop_kind_name(Dropkind k)
{
    switch (k) {
    case Dropkind::chain: return "WWIV chain file";
    case Dropkind::door32: return "DOOR32.SYS";
    case Dropkind::doorsys: return "DOOR.SYS";
    case Dropkind::none: break;
    }
    return "unknown file";
}

bool read_drop(const char* path, Drop& d)
{
    std::FILE* f = fopen_local(path);
    if (!f)
        return false;
    static Lines raw;
    const char* l[DROP_LINES_MAX + 1] = {};
    d = Drop{};
    while (d.lines < DROP_LINES_MAX && read_text_line(f, raw[d.lines + 1].data(), DROP_LINE_LIMIT)) {
        ++d.lines;
        l[d.lines] = trimmed(raw[d.lines]);
    }
    for (int i = d.lines + 1; i <= DROP_LINES_MAX; ++i)
        l[i] = "";
    d.kind = kind_of(l, d.lines);
    d.needed = d.kind == Dropkind::chain    ? CHAIN_NEEDED
               : d.kind == Dropkind::door32 ? DOOR32_LINES
               : d.kind == Dropkind::doorsys ? DOORSYS_LINES
                                            : 0;
    if (d.kind == Dropkind::none || d.lines < d.needed) {
        std::fclose(f);
        return true;
    }
    if (d.kind == Dropkind::chain) {
        // Read again by the chain file's own reader, so that a chain file
        // named on the command line reads exactly as CHAIN.TXT does.
        std::rewind(f);
        read_chain(f);
    } else if (d.kind == Dropkind::door32) {
        take_door32(l, d);
    } else {
        take_doorsys(l, d);
    }
    if (d.node_line)
        std::snprintf(d.node_text.data(), d.node_text.size(), "%s", l[d.node_line]);
    std::fclose(f);
    return true;
}
