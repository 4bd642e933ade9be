// A start with options, as hosts other than WWIV 4.x start the door: the
// configuration from --config, the caller's data from a drop file, the
// instance number from one of four places, the data directory from the
// chain file or --data. Every refusal says what is missing and the full
// path where it was looked for, and comes before the terminal is touched.
// The sysop's dry run (--check) goes through the same steps, refusing
// nothing: it lists each problem and carries on.
#include "control/control.h"

#include "node/node.h"
#include "term/term.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t FULL_SIZE = 2 * DIR_SIZE;   // a path joined to the working directory

bool checking = false;
int problems = 0;
bool data_from_option = false;   // --data named the data directory

// Every line of the start-up and of the dry run quotes names that the
// sysop did not choose: a file planted in a shared directory, a path from
// the host. The whole line goes through the filter of other callers' text,
// colour codes included, so that no name drives the terminal (an escape
// sequence, an OSC 52 clipboard write) or is read for the writer's codes
// (a pause would stop the dry run at "Press any Key"); the fixed words are
// plain text and pass unchanged.
void say(const char* lead, const char* fmt, va_list ap)
{
    char buf[PL_SIZE];
    if (std::vsnprintf(buf, sizeof buf, fmt, ap) < 0)
        buf[0] = 0;
    others_text(buf, sizeof buf, false);
    plcr("%s%s", lead, buf);
}

// A directory from the command line or the configuration as a prefix:
// with its final "/" added when it has none. False when it does not fit.
template <std::size_t N>
bool dir_prefix(std::array<char, N>& field, const char* base, const char* dir)
{
    std::size_t n = std::strlen(dir);
    bool slash = n > 0 && dir[n - 1] == '/';
    int w = std::snprintf(field.data(), N - 16, "%s%s%s", base, dir, slash || n == 0 ? "" : "/");
    return w >= 0 && static_cast<std::size_t>(w) < N - 16;
}

// --config: the directory of KIVRANDO.CFG; relative chat directories in the
// file are taken from there.
void load_config(const Options& o)
{
    // A path cut short would name another directory: refused, and the dry
    // run looks no further than the refusal.
    if (o.config && !dir_prefix(cfgdir, "", o.config)) {
        cfgdir[0] = 0;
        refuse("The --config directory '%.60s...' is longer than %zu characters.", o.config, DIR_SIZE - 17);
        return;
    }
    char full[FULL_SIZE];
    full_path(cfgdir.data(), full, sizeof full);
    if (!is_dir(cfgdir.data()))
        refuse("The configuration directory %s does not exist.", full);
    char fn[PATH_SIZE];
    int found_as = pick_case(fn, sizeof fn, cfgdir.data(), "KIVRANDO.CFG");
    std::FILE* f = found_as ? fopen_local(fn) : nullptr;
    if (!f) {
        refuse("KIVRANDO.CFG %s: looked for %sKIVRANDO.CFG and %skivrando.cfg.",
               found_as ? "cannot be read" : "not found", full, full);
        return;
    }
    int long_line = read_cfg(f);
    std::fclose(f);
    full_path(fn, full, sizeof full);
    if (long_line) {
        refuse("Line %d of %s, the chat directory, is longer than the %zu characters a directory line may have.",
               long_line, full, DIR_LINE_MAX);
        return;
    }
    found("configuration:  %s", full);
    if (chatdir[0] && chatdir[0] != '/' && cfgdir[0]) {
        std::array<char, DIR_SIZE> rel = chatdir;
        int w = std::snprintf(chatdir.data(), chatdir.size(), "%s%s", cfgdir.data(), rel.data());
        if (w < 0 || static_cast<std::size_t>(w) >= DIR_SIZE - 16)
            refuse("The chat directory %s%s is longer than %zu characters.", cfgdir.data(), rel.data(), DIR_SIZE - 17);
    }
    // The chat files are made on the first chat, not now: a directory that
    // is not there would only show as a message to the first caller.
    char dir[DIR_SIZE];
    prefix_dir(chatdir.data(), dir, sizeof dir);
    if (!checking && !is_dir(dir)) {
        full_path(dir, full, sizeof full);
        refuse("The chat directory %s (line 3 of KIVRANDO.CFG) does not exist.", full);
    }
    std::size_t n = std::strlen(chatdir.data());
    if (n == 0 || chatdir[n - 1] != '/')
        warn("Line 3 of %s, the chat directory '%s', does not end in \"/\": the chat files would be named %sCHATFILE.FOR and so on.",
             full, chatdir.data(), chatdir.data());
}

// Why a file is no drop file the door knows, in the words of what it saw.
void refuse_unknown(const char* full, const Drop& d)
{
    const char* lead = "is no drop file the door knows (a WWIV chain file, DOOR32.SYS or DOOR.SYS)";
    switch (d.odd) {
    case Dropodd::empty:
        refuse("%s %s: it is empty.", full, lead);
        break;
    case Dropodd::bom:
        refuse("%s %s: it begins with a UTF-8 byte-order mark (EF BB BF), which no host writes; save it without one.",
               full, lead);
        break;
    case Dropodd::first_line:
        if (!d.first[0])
            refuse("%s %s: its first line is empty, where a port (\"COM1:\", DOOR.SYS), a comm type (0, 1 or 2, "
                   "DOOR32.SYS) or a user number (a WWIV chain file) belongs.", full, lead);
        else
            refuse("%s %s: its first line, '%.40s', is neither a port (\"COM1:\", DOOR.SYS), a comm type (0, 1 or 2, "
                   "DOOR32.SYS) nor a user number (a WWIV chain file).", full, lead, d.first.data());
        break;
    case Dropodd::rest:
    case Dropodd::none:
        refuse("%s %s: its first line, '%.40s', is a number, but the lines after it fit neither a DOOR32.SYS (lines 2 "
               "and 3 the comm handle and the rate, numbers) nor a WWIV chain file (line 2 the user's name).",
               full, lead, d.first.data());
        break;
    }
}

// The drop file named by --dropfile, taken under its lower-case name when
// only that exists. Returns its node line's text, or nullptr.
const char* load_dropfile(const Options& o, Drop& d)
{
    if (std::strlen(o.dropfile) >= FULL_SIZE) {
        refuse("The --dropfile path '%.60s...' is longer than %zu characters.", o.dropfile, FULL_SIZE - 1);
        return nullptr;
    }
    const char* slash = std::strrchr(o.dropfile, '/');
    std::array<char, FULL_SIZE> dir{};
    std::size_t dn = slash ? static_cast<std::size_t>(slash - o.dropfile + 1) : 0;
    std::memcpy(dir.data(), o.dropfile, dn);
    char fn[FULL_SIZE];
    pick_case(fn, sizeof fn, dir.data(), o.dropfile + dn);
    char full[FULL_SIZE];
    full_path(fn, full, sizeof full);
    if (!read_drop(fn, d)) {
        refuse("The drop file %s cannot be opened: not found or not readable.", full);
        return nullptr;
    }
    if (d.too_big) {
        refuse("%s is longer than %ld bytes: no drop file is; it was not read.", full, DROP_BYTES_MAX);
        return nullptr;
    }
    if (d.kind == Dropkind::none) {
        refuse_unknown(full, d);
        return nullptr;
    }
    if (d.lines < d.needed) {
        refuse("%s is a %s cut short: %d lines, at least %d expected.", full, drop_kind_name(d.kind), d.lines,
               d.needed);
        return nullptr;
    }
    if (d.long_line) {
        refuse("Line %d of %s, the data directory, is longer than the %zu characters a directory line may have.",
               d.long_line, full, DIR_LINE_MAX);
        return nullptr;
    }
    found("drop file:      %s (%s, %d lines)", full, drop_kind_name(d.kind), d.lines);
    return d.node_line ? d.node_text.data() : nullptr;
}

// --node, else the drop file's node line, else WWIV_INSTANCE, else SBBSNNUM.
void load_node(const Options& o, const Drop& d, const char* drop_node)
{
    const char* value = nullptr;
    char source[64];
    if (o.node) {
        value = o.node;
        std::snprintf(source, sizeof source, "--node");
    } else if (drop_node) {
        value = drop_node;
        std::snprintf(source, sizeof source, "line %d of the %s", d.node_line, drop_kind_name(d.kind));
    } else if ((value = std::getenv("WWIV_INSTANCE"))) {
        std::snprintf(source, sizeof source, "WWIV_INSTANCE");
    } else if ((value = std::getenv("SBBSNNUM"))) {
        std::snprintf(source, sizeof source, "SBBSNNUM");
    } else {
        refuse("No instance number: give --node=N, or a drop file with a node line (DOOR32.SYS, DOOR.SYS), "
               "or set WWIV_INSTANCE or SBBSNNUM.");
        return;
    }
    node = checked_instance(value, source);
    if (node >= 0)
        found("instance:       %d (from %s)", node, source);
}

// The chain file by its WWIV 4.x name in the working directory, in either case.
void load_chain_by_name()
{
    char chain[16];
    chain_name(node, chain, sizeof chain);
    char fn[PATH_SIZE];
    int found_as = pick_case(fn, sizeof fn, "", chain);
    bool read = found_as && read_drop(fn, drop, Dropkind::chain);
    char here[FULL_SIZE];
    full_path("", here, sizeof here);
    if (!read) {
        char low[16];
        std::snprintf(low, sizeof low, "%s", chain);
        for (char* p = low; *p; ++p)
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        refuse("Chain file %s: looked for %s%s and %s%s (or name a drop file with --dropfile).",
               found_as ? "cannot be read" : "not found", here, chain, here, low);
        return;
    }
    full_path(fn, here, sizeof here);
    if (drop.too_big)
        refuse("%s is longer than %ld bytes: no chain file is; it was not read.", here, DROP_BYTES_MAX);
    else if (drop.long_line)
        refuse("Line %d of %s, the data directory, is longer than the %zu characters a directory line may have.",
               drop.long_line, here, DIR_LINE_MAX);
    else
        found("drop file:      %s (WWIV chain file, by its name)", here);
}

// The chain file's data directory, else --data. Without either the files of
// the data directory are looked for in the working directory, as with an
// empty chain-file line.
void load_datadir(const Options& o)
{
    if (!datadir[0] && o.data) {
        data_from_option = true;
        if (!dir_prefix(datadir, "", o.data)) {
            datadir[0] = 0;
            refuse("The --data directory '%.60s...' is longer than %zu characters.", o.data, DIR_SIZE - 17);
            return;
        }
    }
    char full[FULL_SIZE];
    full_path(datadir.data(), full, sizeof full);
    if (!datadir[0]) {
        found("data directory: none (the drop file names none and --data is not given)");
        return;
    } else if (!is_dir(datadir.data())) {
        refuse("The data directory %s does not exist.", full);
        return;
    } else {
        std::size_t n = std::strlen(datadir.data());
        if (datadir[n - 1] != '/')
            warn("Line 18 of the chain file, the data directory '%s', does not end in \"/\".", datadir.data());
    }
    lower_names = dir_lower(datadir.data());
    found("data directory: %s (%s names)", full, lower_names ? "lower-case" : "upper-case");
}

// What the drop file says of the caller's session beyond who they are.
void check_session()
{
    if (drop.minutes > 0)
        found("time left:      %d minute%s (the door leaves when they are up)", drop.minutes,
              drop.minutes == 1 ? "" : "s");
    else
        found("time left:      not given (no limit is kept)");
    if (drop.security >= 0)
        found("security level: %d", drop.security);
    if (drop.cols > 0 && drop.rows > 0)
        found("screen:         %d columns, %d rows", drop.cols, drop.rows);
    else if (drop.rows > 0)
        found("screen:         %d rows", drop.rows);
}

// Which node table a start would use, and who shows the messages.
void check_table(const Options& o)
{
    char full[FULL_SIZE];
    if (host_table_at(datadir.data())) {
        found("node table:     the host's INSTANCE.DAT and USER.LST in the data directory");
        found("messages:       %s", o.deliver ? "shown by the door itself (--deliver)" : "delivered by the host");
        return;
    }
    full_path(table_dir(), full, sizeof full);
    found("node table:     the door's own, in %s (the data directory holds no host's INSTANCE.DAT)", full);
    found("messages:       shown by the door itself");
}

}  // namespace

const char* table_dir()
{
    return data_from_option ? datadir.data() : chatdir.data();
}

void refuse(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (!checking) {
        char text[PL_SIZE];
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        plcr("ERROR - %s", text);
        start_refused(text);
    }
    say("  problem: ", fmt, ap);
    va_end(ap);
    ++problems;
}

void log_refusal(const char* text)
{
    constexpr std::string_view lead = "ERROR - ";
    if (std::strncmp(text, lead.data(), lead.size()) == 0)
        text += lead.size();
    char here[FULL_SIZE];
    full_path("", here, sizeof here);
    sysop_log(Loglevel::error, "refused to start (working directory %s): %s", here, text);
}

void start_refused(const char* text)
{
    log_refusal(text);
    std::exit(255);
}

void warn(const char* fmt, ...)
{
    if (!checking)
        return;
    va_list ap;
    va_start(ap, fmt);
    say("  problem: ", fmt, ap);
    va_end(ap);
    ++problems;
}

void found(const char* fmt, ...)
{
    if (!checking)
        return;
    va_list ap;
    va_start(ap, fmt);
    say("  ", fmt, ap);
    va_end(ap);
}

int start_door(const Options& o, bool check)
{
    checking = check;
    problems = 0;
    if (checking)
        plcr("Checking the set-up as a start would read it; nothing is written.");
    load_config(o);
    drop = Drop{};
    const char* drop_node = o.dropfile ? load_dropfile(o, drop) : nullptr;
    load_node(o, drop, drop_node);
    if (!o.dropfile && node >= 0)
        load_chain_by_name();
    load_datadir(o);
    if (checking) {
        found("user:           %d '%s', %s", usernum, username.data(), ansi ? "ANSI" : "no ANSI");
        check_session();
        check_table(o);
        check_details();
        if (problems)
            plcr("%d problem%s found.", problems, problems == 1 ? "" : "s");
        else
            plcr("No problems found.");
    }
    return problems;
}
