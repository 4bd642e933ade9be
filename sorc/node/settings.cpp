// The settings lines of KIVRANDO.CFG (line 13 on): one table names every
// setting with the function that takes its value, so adding a setting is a
// field in Settings and a row here. A line is taken whole or not at all: a
// bad value leaves the default, and the dry run lists the line.
#include "node/node.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

Settings settings;

namespace {

Setproblem problems[SETPROBLEMS_MAX];
int problem_count = 0;
int taken = 0;

// The last line each setting was taken from, for "given twice".
constexpr int SETTINGS_MAX = 40;
int taken_at[SETTINGS_MAX];

// What a value must be, for the dry run; nullptr: it is good.
using Take = const char* (*)(const char* v);

// Printable ASCII only: control bytes and bytes above 126 make a value bad.
bool plain(const char* v)
{
    for (; *v; ++v)
        if (static_cast<unsigned char>(*v) < 32 || static_cast<unsigned char>(*v) > 126)
            return false;
    return true;
}

// A plain decimal number from lo to hi (no sign, no blanks inside).
bool number(const char* v, long lo, long hi, int& out)
{
    if (!*v || std::strspn(v, "0123456789") != std::strlen(v) || std::strlen(v) > 9)
        return false;
    long n = std::strtol(v, nullptr, 10);
    if (n < lo || n > hi)
        return false;
    out = static_cast<int>(n);
    return true;
}

bool onoff(const char* v, bool& out)
{
    if (!strcasecmp(v, "on") || !strcasecmp(v, "yes")) {
        out = true;
        return true;
    }
    if (!strcasecmp(v, "off") || !strcasecmp(v, "no")) {
        out = false;
        return true;
    }
    return false;
}

template <std::size_t N>
bool text(const char* v, std::array<char, N>& out)
{
    std::size_t n = std::strlen(v);
    if (!n || n >= N || !plain(v))
        return false;
    std::memcpy(out.data(), v, n + 1);
    return true;
}

constexpr const char* ONOFF = "on or off";

#define NUMBER(field, lo, hi, why) \
    [](const char* v) -> const char* { return number(v, lo, hi, settings.field) ? nullptr : why; }
#define ONOFF_OF(field) [](const char* v) -> const char* { return onoff(v, settings.field) ? nullptr : ONOFF; }

// A colour number as on the colour lines: 0 to 7 bold, 32 to 39 normal.
const char* take_colour(const char* v)
{
    int n = 0;
    if (!number(v, 0, 39, n) || (n > 7 && n < 32))
        return "a colour number, 0 to 7 (bold) or 32 to 39 (normal)";
    settings.mention_colour = n;
    return nullptr;
}

// An absolute path of a directory: doors start in working directories of
// their own, so a relative one would name a different place for each.
const char* take_sysop_dir(const char* v)
{
    std::size_t n = std::strlen(v);
    if (v[0] != '/' || !plain(v) || n + 2 > DIR_SIZE - 16)
        return "an absolute directory path";
    std::snprintf(settings.sysop_dir.data(), settings.sysop_dir.size(), "%s%s", v, v[n - 1] == '/' ? "" : "/");
    return nullptr;
}

// Account names or numbers, separated by blanks or commas.
const char* take_uids(const char* v)
{
    for (const char* p = v; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("_.-, ", *p))
            return "account names or numbers, separated by blanks or commas";
    return text(v, settings.sysop_uids) ? nullptr : "account names or numbers, separated by blanks or commas";
}

const char* take_log(const char* v)
{
    if (!strcasecmp(v, "off")) {
        settings.log = Chatlog::off;
    } else if (!strcasecmp(v, "syslog")) {
        settings.log = Chatlog::syslog;
    } else {
        if (v[0] != '/' || !text(v, settings.log_file))
            return "off, syslog, or the absolute path of a file";
        settings.log = Chatlog::file;
    }
    return nullptr;
}

const char* take_facility(const char* v)
{
    static constexpr const char* NAMES[] = {"local0", "local1", "local2", "local3", "local4",
                                            "local5", "local6", "local7", "user",   "daemon"};
    for (const char* n : NAMES)
        if (!strcasecmp(v, n)) {
            std::snprintf(settings.log_facility.data(), settings.log_facility.size(), "%s", n);
            return nullptr;
        }
    return "local0 to local7, user or daemon";
}

const char* take_screen(const char* v)
{
    if (!strcasecmp(v, "full"))
        settings.screen = Screenmode::full;
    else if (!strcasecmp(v, "plain"))
        settings.screen = Screenmode::plain;
    else
        return "full or plain";
    return nullptr;
}

// A host name or address: letters, digits, ".", "-", ":" (IPv6).
const char* take_host(const char* v)
{
    for (const char* p = v; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr(".-:", *p))
            return "a host name or address";
    return text(v, settings.mrc_host) ? nullptr : "a host name or address";
}

const char* take_path(const char* v, std::array<char, PATH_SIZE>& out)
{
    return v[0] == '/' && text(v, out) ? nullptr : "the absolute path of a file";
}

// The board's name as the network shows it: ASCII 33 to 125 and blanks,
// at most 30 characters (blanks go out as "_").
const char* take_bbs_name(const char* v)
{
    for (const char* p = v; *p; ++p)
        if (*p == '~' || *p == '|' || static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) > 125)
            return "a board name of ASCII letters, without ~ or |";
    if (std::strlen(v) > 30)
        return "a board name of at most 30 characters";
    return text(v, settings.mrc_bbs_name) ? nullptr : "a board name";
}

// "CHANNEL ROOM": a CB channel and the network's room it is.
const char* take_channel(const char* v)
{
    constexpr const char* WHY = "a channel 1 to 40, a blank, and a room name (ASCII 33 to 125 but ~ and |, at most 30)";
    char ch[4] = "";
    std::size_t d = std::strspn(v, "0123456789");
    if (d == 0 || d > 2 || (v[d] != ' ' && v[d] != '\t'))
        return WHY;
    std::memcpy(ch, v, d);
    int n = 0;
    if (!number(ch, 1, CB_CHANNELS, n))
        return WHY;
    const char* room = v + d;
    room += std::strspn(room, " \t");
    std::size_t len = std::strlen(room);
    if (len == 0 || len >= MRC_ROOM_SIZE)
        return WHY;
    for (const char* p = room; *p; ++p)
        if (*p == '~' || *p == '|' || static_cast<unsigned char>(*p) < 33 || static_cast<unsigned char>(*p) > 125)
            return WHY;
    // A channel given again takes the new room; each channel is one room.
    int at = 0;
    while (at < settings.mrc_channels && settings.mrc_channel[at].channel != n)
        ++at;
    if (at == settings.mrc_channels) {
        if (at == MRC_CHANNELS_MAX)
            return WHY;
        ++settings.mrc_channels;
    }
    settings.mrc_channel[at].channel = n;
    std::memcpy(settings.mrc_channel[at].room.data(), room, len + 1);
    return nullptr;
}

struct Setdef {
    const char* name;
    Take take;
    bool repeated;       // meant to be given once a line, many lines
};

const Setdef SETTINGS[] = {
    {"history", NUMBER(history, 0, 100, "a number of lines, 0 to 100"), false},
    {"history_hours", NUMBER(history_hours, 1, 8760, "a number of hours, 1 to 8760"), false},
    {"mentions", ONOFF_OF(mentions), false},
    {"mention_colour", take_colour, false},
    {"mention_bell", ONOFF_OF(mention_bell), false},
    {"timestamps", ONOFF_OF(timestamps), false},
    {"letters", ONOFF_OF(letters), false},
    {"sysop_level", NUMBER(sysop_level, 0, 65535, "a security level, 0 to 65535"), false},
    {"sysop_dir", take_sysop_dir, false},
    {"sysop_uids", take_uids, false},
    {"flood_lines", NUMBER(flood_lines, 1, 1000, "a number of lines, 1 to 1000"), false},
    {"flood_seconds", NUMBER(flood_seconds, 1, 3600, "a number of seconds, 1 to 3600"), false},
    {"repeat_lines", NUMBER(repeat_lines, 1, 1000, "a number of lines, 1 to 1000"), false},
    {"flood_keys", NUMBER(flood_keys, 1, 1000, "a number of keys a second, 1 to 1000"), false},
    {"log", take_log, false},
    {"log_private", ONOFF_OF(log_private), false},
    {"log_facility", take_facility, false},
    {"screen", take_screen, false},
    {"mrc_host", take_host, false},
    {"mrc_port", NUMBER(mrc_port, 1, 65535, "a port number, 1 to 65535"), false},
    {"mrc_tls", ONOFF_OF(mrc_tls), false},
    {"mrc_ca_file", [](const char* v) { return take_path(v, settings.mrc_ca_file); }, false},
    {"mrc_bbs_name", take_bbs_name, false},
    {"mrc_timeout", NUMBER(mrc_timeout, 5, 3600, "a number of seconds, 5 to 3600"), false},
    {"mrc_channel", take_channel, true},
};
static_assert(std::size(SETTINGS) <= SETTINGS_MAX);

#undef NUMBER
#undef ONOFF_OF

void problem(int line_no, Setfault f, const char* name, std::size_t name_len, const char* why = "")
{
    ++problem_count;
    if (problem_count > SETPROBLEMS_MAX)
        return;
    Setproblem& p = problems[problem_count - 1];
    p = Setproblem{};
    p.line = line_no;
    p.fault = f;
    std::size_t n = 0;
    for (std::size_t i = 0; i < name_len && n + 1 < p.name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        p.name[n++] = c >= 32 && c <= 126 ? static_cast<char>(c) : '?';
    }
    std::snprintf(p.why.data(), p.why.size(), "%s", why);
}

// s without the blanks and tabs at its ends, in place.
char* trim(char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    std::size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        --n;
    s[n] = 0;
    return s;
}

}  // namespace

void settings_reset()
{
    settings = Settings{};
    problem_count = 0;
    taken = 0;
    for (int& t : taken_at)
        t = 0;
}

void settings_line(int line_no, const char* raw, bool cut)
{
    char buf[SETTING_LINE_SIZE];
    std::snprintf(buf, sizeof buf, "%s", raw);
    buf[std::strcspn(buf, "\n")] = 0;
    char* s = trim(buf);
    if (!*s || *s == '#')
        return;
    char* eq = std::strchr(s, '=');
    std::size_t name_len = eq ? static_cast<std::size_t>(eq - s) : std::strlen(s);
    while (name_len > 0 && (s[name_len - 1] == ' ' || s[name_len - 1] == '\t'))
        --name_len;
    if (cut) {
        problem(line_no, Setfault::too_long, s, name_len);
        return;
    }
    if (!eq) {
        problem(line_no, Setfault::not_a_setting, s, name_len);
        return;
    }
    *eq = 0;
    char* name = trim(s);
    char* value = trim(eq + 1);
    for (std::size_t i = 0; i < std::size(SETTINGS); ++i) {
        const Setdef& d = SETTINGS[i];
        if (strcasecmp(name, d.name) != 0)
            continue;
        if (const char* why = d.take(value)) {
            problem(line_no, Setfault::bad_value, name, std::strlen(name), why);
            return;
        }
        ++taken;
        if (taken_at[i] && !d.repeated)
            problem(line_no, Setfault::twice, name, std::strlen(name));
        taken_at[i] = line_no;
        return;
    }
    problem(line_no, Setfault::unknown, name, std::strlen(name));
}

int settings_taken()
{
    return taken;
}

int settings_problem_count()
{
    return problem_count;
}

const Setproblem* settings_problem(int i)
{
    return i >= 0 && i < problem_count && i < SETPROBLEMS_MAX ? &problems[i] : nullptr;
}
