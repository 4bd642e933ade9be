// The action verbs of KIVRANDO.ACT: acting out a CB line whose first word is
// a verb, and the verb listing of the help. The file is the sysop's, in
// groups of four lines (verb, text for the actor, for the others, for the
// target). Its texts are never used as printf formats: only "%s" (actor,
// then target) and "%%" are replaced, so a stray "%n" or "%x" is just text.
// Targets are found through INSTANCE.DAT and the user list.
#include "cb/cb.h"

#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* ACT_FILE = "KIVRANDO.ACT";   // in the configuration's directory
constexpr int ACT_LINE_LIMIT = 79;              // 78 characters and the line end
constexpr std::size_t VERB_MAX = 14;            // longest verb the file provides for
constexpr std::size_t ACT_TEXT_MAX = 139;       // a composed text, cut there
constexpr std::size_t CMDLINE_SIZE = CB_TEXT_SIZE;

// Reads one line of the verb file and removes its line end. Returns false
// at the end of the file. Only a line end is removed, so a last line that
// the editor left without one keeps its last character.
bool act_line(std::FILE* f, char* buf)
{
    if (!read_text_line(f, buf, ACT_LINE_LIMIT))
        return false;
    std::size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n')
        buf[--n] = 0;
    if (n > 0 && buf[n - 1] == '\r')
        buf[--n] = 0;
    return true;
}

// The verb file, under its upper- or lower-case name; nullptr when missing.
std::FILE* open_act()
{
    char fn[PATH_SIZE];
    pick_case(fn, sizeof fn, cfgdir.data(), ACT_FILE);
    return fopen_local(fn);
}

void skip_lines(std::FILE* f, int n)
{
    for (int i = 0; i < n; ++i)
        if (!act_line(f, line.data()))
            return;
}

}  // namespace

void upcase(char* s)
{
    for (; *s; ++s)
        *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// The first "%s" becomes actor, the second target, "%%" one "%"; every other
// "%" sequence (a third "%s" included) is copied as it stands. The result is
// cut to 139 characters.
void act_compose(const char* fmt, const char* actor, const char* target, char* out, std::size_t size)
{
    std::size_t limit = std::min(size - 1, ACT_TEXT_MAX);
    std::size_t n = 0;
    int names = 0;
    auto put = [&](char c) {
        if (n < limit)
            out[n++] = c;
    };
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && names < 2) {
            for (const char* q = names++ == 0 ? actor : target; *q; ++q)
                put(*q);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
    out[n] = 0;
}

namespace {

// The working values of one acted-out line.
struct Act {
    const char* cmdline;
    int chnl;
    char cmd[VERB_MAX + 1];
    char who[CMDLINE_SIZE];
    long records;               // of INSTANCE.DAT
    std::int16_t to_node;
    std::int16_t to_user;
};

// Opens INSTANCE.DAT and counts its records; -1 (with the message) when it
// cannot be opened.
int open_inst(Act& a)
{
    int h = inst_open_r("Couldn't Find Instance data file.");
    if (h < 0)
        return -1;
    a.records = inst_records(h);
    return h;
}

// The target by instance number. Returns false when INSTANCE.DAT is missing.
bool target_by_number(Act& a, long num)
{
    int h = open_inst(a);
    if (h < 0)
        return false;
    if (num < 1 || num >= a.records) {
        plcr(" That node is not installed!");
        sh_close(h);
        return true;
    }
    Instancerec r;
    read_inst(h, num, r);
    sh_close(h);
    Liveprobe p;
    seen_open(p);
    inst_seen(r, p, num);   // a dead door's caller is nobody's target
    live_close(p);
    if (r.user <= 0)
        return true;
    Userrec u;
    read_user(static_cast<std::uint16_t>(r.user), u);
    char name[NAME_SIZE];
    user_name(u, name);
    std::snprintf(a.who, sizeof a.who, "%s", name);
    a.to_node = static_cast<std::int16_t>(num);
    a.to_user = r.user;
    return true;
}

// The target by user name; the highest instance whose caller has the name
// wins. Returns false when INSTANCE.DAT is missing.
bool target_by_name(Act& a)
{
    int h = open_inst(a);
    if (h < 0)
        return false;
    Liveprobe p;
    seen_open(p);
    Userlist users;
    for (long i = 1; i < a.records; ++i) {
        Instancerec r;
        read_inst(h, i, r);
        inst_seen(r, p, i);
        if (r.user <= 0)
            continue;
        Userrec u;
        read_user(users, static_cast<std::uint16_t>(r.user), u);
        char name[NAME_SIZE];
        user_name(u, name);
        if (a.who[0] && strcasecmp(name, a.who) == 0) {
            a.to_node = static_cast<std::int16_t>(i);
            a.to_user = r.user;
        }
    }
    live_close(p);
    sh_close(h);
    return true;
}

// The "?" form: the others' text as an example, with the word USERNAME.
void show_example(std::FILE* f, const Act& a)
{
    char t[ACT_TEXT_MAX + 1];
    plcr("ACTION '%s':", a.cmd);
    skip_lines(f, 1);
    if (!act_line(f, line.data()))
        line[0] = 0;
    act_compose(line.data(), username.data(), "USERNAME", t, sizeof t);
    plcr("%s", t);
}

enum class Acted { go_on, done, no_inst };

// Acts out the group whose verb line has just been matched.
Acted act_group(std::FILE* f, Act& a)
{
    const char* blank = std::strchr(a.cmdline, ' ');
    std::snprintf(a.who, sizeof a.who, "%s", blank ? blank + 1 : "");
    upcase(a.who);
    a.to_node = 0;
    a.to_user = 0;
    if (std::strcmp(a.who, "?") == 0) {
        show_example(f, a);
        return Acted::done;
    }
    long num = str_long(a.who);
    if (!(num != 0 ? target_by_number(a, num) : target_by_name(a)))
        return Acted::no_inst;
    if (a.who[0] && a.to_user == 0) {
        plcr(" User not in Chat");
        return Acted::done;
    }
    char l_str[ACT_TEXT_MAX + 1], g_str[ACT_TEXT_MAX + 1], p_str[ACT_TEXT_MAX + 1];
    char* texts[3] = {l_str, g_str, p_str};
    for (char* t : texts) {
        if (!act_line(f, line.data()))
            line[0] = 0;
        act_compose(line.data(), username.data(), a.who, t, ACT_TEXT_MAX + 1);
    }
    plcr("%s", l_str);
    auto chnl = static_cast<std::int16_t>(a.chnl);
    if (a.to_user == 0) {
        w_msg(chnl, 0, 0, g_str);
        return Acted::go_on;
    }
    w_msg(chnl, a.to_node, a.to_user, p_str);
    for (long i = 1; i < a.records; ++i)
        if (i != node && i != a.to_node)
            w_msg(chnl, static_cast<std::int16_t>(i), 0, g_str);
    return Acted::go_on;
}

// The verb: the line's first word in upper case, split at blanks and tabs.
// A word longer than any verb can be matches none.
bool first_word(const char* cmdline, char* cmd)
{
    const char* p = cmdline;
    while (*p == ' ' || *p == '\t')
        ++p;
    std::size_t n = std::strcspn(p, " \t");
    if (n == 0 || n > VERB_MAX)
        return false;
    std::memcpy(cmd, p, n);
    cmd[n] = 0;
    upcase(cmd);
    return true;
}

}  // namespace

// Result 0: no verb matched, the line goes out as chat (also when the verb
// file is missing, after its message); 1: acted out, or refused with a
// message; 65535: INSTANCE.DAT could not be opened.
std::uint16_t action_line(const char* cmdline, int chnl)
{
    std::FILE* f = open_act();
    if (!f) {
        plcr("ERROR - KIVRANDO.ACT Not found.  Action Mode not enabled!");
        return 0;
    }
    Act a{};
    a.cmdline = cmdline;
    a.chnl = chnl;
    std::uint16_t valid = 0;
    if (first_word(cmdline, a.cmd)) {
        char verb[LINE_SIZE];
        while (act_line(f, verb)) {
            if (strcasecmp(verb, a.cmd) != 0) {
                skip_lines(f, 3);
                continue;
            }
            valid = 1;
            Acted r = act_group(f, a);
            if (r == Acted::no_inst) {
                valid = 65535;
                break;
            }
            if (r == Acted::done)
                break;
        }
    }
    std::fclose(f);
    return valid;
}

bool list_verbs()
{
    std::FILE* f = open_act();
    if (!f)
        return false;
    char verb[LINE_SIZE];
    while (act_line(f, verb)) {
        if (console_leaving()) {
            std::fclose(f);
            caller_gone();   // nobody reads the rest of the list
        }
        plnr("%-10.10s", verb);
        skip_lines(f, 3);
    }
    std::fclose(f);
    return true;
}
