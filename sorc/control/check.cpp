// The sysop's dry run, after the start-up steps: the colours and the CB
// interval as read, the verbs of KIVRANDO.ACT, and a look at the shared
// directories for what would make instances fail there: a directory this
// user cannot write, a sticky one where instances of other users could not
// remove each other's chat files, a link or a non-regular file under one
// of the door's names, a directory or file of the door's that users outside
// the BBS's group may read or search. It only reads.
#include "control/control.h"

#include "cb/cb.h"

#include "node/node.h"
#include "term/term.h"

#include <cstring>
#include <fnmatch.h>

namespace {

constexpr int CB_DELAY_MAX = 327;    // 328 x 100 polls no longer fits the signed 16 bits
constexpr int ACT_LINE_LIMIT = 79;
constexpr int VERB_LIST_MAX = 400;   // characters of verbs shown

// The door's own names in a shared directory, in either case.
constexpr const char* DOOR_NAMES[] = {
    "INSTANCE.DAT", "USER.LST", "CHATFILE.FOR", "CHANEL[0-9][0-9].CB",
    "MSG[0-9][0-9][0-9][0-9][0-9].*", "TMSG[0-9][0-9][0-9].*",
};

bool door_name(const char* name)
{
    for (const char* p : DOOR_NAMES)
        if (fnmatch(p, name, FNM_CASEFOLD) == 0)
            return true;
    return false;
}

void check_colours()
{
    char letters[COLOURED_NODES * 5 + 1] = {};
    std::size_t at = 0;
    for (int n = 1; n <= COLOURED_NODES; ++n)
        at += static_cast<std::size_t>(std::snprintf(letters + at, sizeof letters - at, "%s%d %c", n > 1 ? ", " : "",
                                                     n, nclr[n][1] ? nclr[n][1] : '-'));
    found("colours:        %s", letters);
    int ms = cb_interval_ms();
    if (cb_product() <= 0)
        warn("cb_delay (line 12 of KIVRANDO.CFG) is %d%s: %d x %d in 16 bits is %d, no interval; CB chat waits the "
             "shortest one, %d.%d s, instead.", cb_delay, cb_delay == 0 ? " or missing" : "", cb_delay,
             CB_POLLS_PER_DELAY, cb_product(), ms / 1000, ms % 1000 / 100);
    else if (cb_delay > CB_DELAY_MAX)
        warn("cb_delay (line 12 of KIVRANDO.CFG) is %d: above %d the 16 bits wrap, and a CB line waits only %d ms "
             "for the next key.", cb_delay, CB_DELAY_MAX, ms);
    else
        found("cb_delay:       %d (a CB line waits %d.%d s for the next key)", cb_delay, cb_delay / 10, cb_delay % 10);
}

// The settings lines after the twelfth: how many were taken, and every
// line that was not (its name shown as printable ASCII only).
void check_settings()
{
    int n = settings_problem_count();
    for (int i = 0; const Setproblem* p = settings_problem(i); ++i) {
        const char* name = p->name.data();
        switch (p->fault) {
        case Setfault::unknown:
            warn("Line %d of KIVRANDO.CFG: no setting is named '%s'; the line is ignored.", p->line, name);
            break;
        case Setfault::bad_value:
            warn("Line %d of KIVRANDO.CFG: %s must be %s; the line is ignored and the setting keeps its default.",
                 p->line, name, p->why.data());
            break;
        case Setfault::too_long:
            warn("Line %d of KIVRANDO.CFG ('%s...') is longer than %zu characters; the line is ignored.", p->line,
                 name, SETTING_LINE_SIZE - 2);
            break;
        case Setfault::not_a_setting:
            warn("Line %d of KIVRANDO.CFG ('%s') is not NAME = VALUE; the line is ignored.", p->line, name);
            break;
        case Setfault::twice:
            found("settings:       %s is given again on line %d; that last value holds.", name, p->line);
            break;
        }
    }
    if (n > SETPROBLEMS_MAX)
        warn("KIVRANDO.CFG has %d more settings lines that are not taken.", n - SETPROBLEMS_MAX);
    if (settings_taken())
        found("settings:       %d lines after line 12 taken", settings_taken());
}

void check_verbs()
{
    char fn[PATH_SIZE];
    char full[2 * DIR_SIZE];
    int found_as = pick_case(fn, sizeof fn, cfgdir.data(), "KIVRANDO.ACT");
    full_path(fn, full, sizeof full);
    std::FILE* f = found_as ? fopen_local(fn) : nullptr;
    if (!f) {
        warn("KIVRANDO.ACT %s (%s, or its lower-case name): CB chat runs without action verbs.",
             found_as ? "cannot be read" : "not found", full);
        return;
    }
    char verbs[VERB_LIST_MAX + 1] = {};
    char last[LINE_SIZE] = {};
    std::size_t at = 0;
    int lines = 0;
    while (read_text_line(f, line.data(), ACT_LINE_LIMIT)) {
        if (lines++ % 4 != 0)
            continue;
        std::snprintf(last, sizeof last, "%.*s", static_cast<int>(std::strcspn(line.data(), "\r\n")), line.data());
        if (at < VERB_LIST_MAX)
            at += static_cast<std::size_t>(std::snprintf(verbs + at, sizeof verbs - at, "%s%s", at ? " " : "", last));
        at = at > VERB_LIST_MAX ? VERB_LIST_MAX : at;
    }
    std::fclose(f);
    found("verbs:          %d in %s: %s", (lines + 3) / 4, full, verbs);
    if (lines % 4 != 0)
        warn("The last verb group of %s ('%s') is cut short: %d of its 4 lines.", full, last, lines % 4);
}

struct Shared {
    const char* dir;
};

// One entry of a shared directory: only the door's own names matter.
void check_entry(const char* name, Entry kind, bool rw, void* ctx)
{
    if (!door_name(name))
        return;
    char fn[PATH_SIZE + 256];
    std::snprintf(fn, sizeof fn, "%s%s", static_cast<Shared*>(ctx)->dir, name);
    char full[2 * DIR_SIZE + 256];
    full_path(fn, full, sizeof full);
    if (kind == Entry::link)
        warn("%s is a symbolic link: the door refuses links under its names in a shared directory; remove it.", full);
    else if (kind == Entry::other)
        warn("%s is not a regular file; remove it.", full);
    else if (!rw && fnmatch("USER.LST", name, FNM_CASEFOLD) != 0)
        warn("%s cannot be written by this user (uid %d).", full, this_user());
}

// A shared directory: writable here, not sticky, and no link or other
// non-regular file under a name the door uses.
void check_shared(const char* what, const char* prefix)
{
    char dir[DIR_SIZE];
    prefix_dir(prefix, dir, sizeof dir);
    char full[2 * DIR_SIZE];
    full_path(dir, full, sizeof full);
    Dirfacts f = dir_facts(dir);
    if (!f.exists) {
        warn("The %s %s does not exist.", what, full);
        return;
    }
    if (!f.writable)
        warn("The %s %s cannot be written by this user (uid %d); every instance must be able to create and remove "
             "files there.", what, full, this_user());
    if (f.sticky)
        warn("The %s %s has the sticky bit: an instance cannot remove a chat or message file that an instance of "
             "another Unix user made.", what, full);
    Shared sh{dir};
    dir_entries(dir, check_entry, &sh);
}

// Users outside the BBS's group may do nothing in the shared directories:
// neither a directory nor a file of the door's there may grant "other" any
// permission. The guide's layout makes the directories 2770 and the door
// makes its files 0660.
constexpr int OTHERS = 07;

// The door's files, the presence file and the table's temporary among them.
constexpr const char* PRIVATE_NAMES[] = {"KIVRANDO.LIV", "KIVTABLE.[0-9][0-9][0-9]*"};

bool private_name(const char* name)
{
    if (door_name(name))
        return true;
    for (const char* p : PRIVATE_NAMES)
        if (fnmatch(p, name, FNM_CASEFOLD) == 0)
            return true;
    return false;
}

void check_private_entry(const char* name, Entry kind, bool, void* ctx)
{
    if (kind != Entry::regular || !private_name(name))
        return;   // links and the like are reported as such
    char fn[PATH_SIZE + 256];
    std::snprintf(fn, sizeof fn, "%s%s", static_cast<Shared*>(ctx)->dir, name);
    int mode = entry_mode(fn);
    if (mode < 0 || (mode & OTHERS) == 0)
        return;
    char full[2 * DIR_SIZE + 256];
    full_path(fn, full, sizeof full);
    warn("%s is open to users outside the BBS's group (mode %04o): chmod o-rwx it; the door makes its files 0660.",
         full, mode);
}

void check_private(const char* what, const char* dir)
{
    Dirfacts f = dir_facts(dir);
    if (!f.exists)
        return;   // said already
    char full[2 * DIR_SIZE];
    full_path(dir, full, sizeof full);
    if (f.mode & OTHERS)
        warn("The %s %s is open to users outside the BBS's group (mode %04o): make it 2770, so that they can neither "
             "read nor search it.", what, full, f.mode);
    Shared sh{dir};
    dir_entries(dir, check_private_entry, &sh);
}

// The chat directory, and the data directory a start would use (one
// directory looked at once).
void check_privacy()
{
    char chat[DIR_SIZE], data[DIR_SIZE];
    prefix_dir(chatdir.data(), chat, sizeof chat);
    prefix_dir(datadir.data(), data, sizeof data);
    check_private("chat directory", chat);
    if ((datadir[0] || host_table_at(datadir.data())) && std::strcmp(chat, data) != 0)
        check_private("data directory", data);
}

// Under a host's INSTANCE.DAT the host's USER.LST must be there too.
// Without one the door keeps both itself (the start's own report says
// where), and nothing is missing.
void check_host_files()
{
    if (!host_table_at(datadir.data()))
        return;
    char full[2 * DIR_SIZE];
    for (const char* name : {"INSTANCE.DAT", "USER.LST"}) {
        char fn[PATH_SIZE];
        if (pick_case(fn, sizeof fn, datadir.data(), name))
            continue;
        full_path(fn, full, sizeof full);
        warn("%s not found (%s, or its lower-case name): who's on, paging and the verbs' targets need the host's %s.",
             name, full, name);
    }
}

// The presence file: what a door would find there. A door that cannot
// hold both its locks in it is taken for gone by the others; one that
// finds a door on its instance refuses to start.
void check_presence(const char* dir)
{
    char fn[PATH_SIZE];
    pick_case(fn, sizeof fn, dir, "KIVRANDO.LIV");
    char full[2 * DIR_SIZE];
    full_path(fn, full, sizeof full);
    Filefacts f = file_facts(fn);
    if (!f.exists) {
        found("presence file:  none yet (%s; the first door makes it)", full);
        return;
    }
    found("presence file:  %s", full);
    if (f.kind == Entry::link)
        warn("%s is a symbolic link: no door can hold its locks in it, so every caller is taken for gone; remove it.", full);
    else if (f.kind != Entry::regular)
        warn("%s is not a regular file: no door can hold its locks in it, so every caller is taken for gone; remove it.",
             full);
    else if (f.links > 1)
        warn("%s has a second name (a hard link): no door holds its locks in it; remove it.", full);
    if (f.kind != Entry::regular || f.links > 1)
        return;
    if (!f.rw)
        warn("%s cannot be read and written by this user (uid %d): its doors cannot hold their locks and are taken "
             "for gone by the others.", full, this_user());
    Liveprobe p;
    live_open_at(p, dir);
    Livestate st = live_state(p, node);
    live_close(p);
    if (st == Livestate::door)
        warn("Instance %d is in use: a door is running on it now (its locks are in %s); a start now would be refused. "
             "The sysop must give each caller a node of its own.", node, full);
    else if (st == Livestate::stray)
        warn("Instance %d's locks in %s are held by a process that is no door: a door started now could not take them "
             "all (cat /proc/locks lists the holder).", node, full);
}

// Temporary files of the door's own table: one lives only while a door
// makes the table, so any that is there was left by a door that died
// starting, or by somebody else.
void check_table_temp(const char* name, Entry, bool, void* ctx)
{
    if (fnmatch("KIVTABLE.*", name, FNM_CASEFOLD) != 0)
        return;
    char fn[PATH_SIZE + 256];
    std::snprintf(fn, sizeof fn, "%s%s", static_cast<Shared*>(ctx)->dir, name);
    char full[2 * DIR_SIZE + 256];
    full_path(fn, full, sizeof full);
    warn("%s is a temporary file of the door's own table, left by a door that died while it started or put there "
         "by somebody else; remove it.", full);
}

void check_table_temps(const char* prefix)
{
    char dir[DIR_SIZE];
    prefix_dir(prefix, dir, sizeof dir);
    Shared sh{dir};
    dir_entries(dir, check_table_temp, &sh);
}

}  // namespace

void check_details()
{
    check_colours();
    check_settings();
    check_verbs();
    check_host_files();
    check_shared("chat directory", chatdir.data());
    check_shared("data directory", datadir.data());
    check_privacy();
    check_presence(host_table_at(datadir.data()) ? datadir.data() : table_dir());
    check_table_temps(chatdir.data());
    if (std::strcmp(datadir.data(), chatdir.data()) != 0)
        check_table_temps(datadir.data());
}
