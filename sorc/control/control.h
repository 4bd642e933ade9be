// Program control: start-up, loading of the configuration and the caller's
// data, and the main menu. This header lists every export of sorc/control.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "node/node.h"

// The version in the callers' title line and banner, as it always read.
inline constexpr const char* VERSION = "2.44d";
// The program's own version (semantic versioning): --version, the package.
inline constexpr const char* PROGRAM_VERSION = "3.0.0";

// ---- config.cpp: KIVRANDO.CFG, WWIV_INSTANCE and the chain file
int get_info();               // loads every global, or ends the process with exit code 255
// The chain file's name for instance n: CHAIN.TXT for 1, else CHAIN.nnn.
void chain_name(int n, char* fn, std::size_t size);

// The caller's data as the file gives them, read by line position.
// KIVRANDO.CFG: chatdir, nclr, cb_delay. Returns 3 when the chat directory
// line is longer than a directory line may be (chatdir is then left
// empty, never cut), else 0.
int read_cfg(std::FILE* f);
constexpr std::size_t DIR_LINE_MAX = 48;   // characters of a directory line in KIVRANDO.CFG or a chain file
void caller_name(const char* s);           // username from a line: cut to 30, control bytes as "?"
int line_number(const char* s);            // a number line's value, as 16 bits
void user_number(const char* s);           // usernum from a line (as 16 bits), and user_line as the line gives it
constexpr int NODE_MAX = 999;
int instance_number(const char* s);        // 1 to 999 in plain decimal, blanks around allowed; else -1
// An instance number from `source` (WWIV_INSTANCE, --node, ...): refused
// with the value and its source when it is no instance_number.
int checked_instance(const char* value, const char* source);

// ---- options.cpp: the command line
struct Options {
    const char* dropfile = nullptr;   // --dropfile, -d
    const char* node = nullptr;       // --node, -n
    const char* config = nullptr;     // --config, -c
    const char* data = nullptr;       // --data
    bool utf8 = false;
    bool check = false;
    bool help = false;
    bool deliver = false;             // --deliver: the door shows its instance's message files itself
};
enum class Argv {
    none,     // no arguments: the WWIV 4.x start
    title,    // an argument that is no option: the title line only
    version,  // --version: the title line and the program's version
    help,     // --help
    run,      // options to start (or check) with
    bad,      // an option without its value: the message is out
};
Argv parse_options(int argc, char** argv, Options& o);
void title_line();
void version_lines();         // the title line, then "kivrando 3.0.0"
void usage();

// ---- dropfile.cpp: the drop files of the hosts, told apart by content
enum class Dropkind { none, chain, door32, doorsys };
// What made a file of no known kind so.
enum class Dropodd { none, empty, bom, first_line, rest };
struct Drop {
    Dropkind kind = Dropkind::none;
    int lines = 0;                 // lines in the file (at most DROP_LINES_MAX are counted)
    int needed = 0;                // lines its kind must have; more than lines: cut short
    bool too_big = false;          // longer than DROP_BYTES_MAX: not read at all
    Dropodd odd = Dropodd::none;   // kind none: what was seen
    std::array<char, LINE_SIZE> first{};   // kind none: line 1 as seen, control bytes as "?"
    int node_line = 0;             // the line that gives the node number; 0: none
    std::array<char, LINE_SIZE> node_text{};
    int long_line = 0;             // a directory line longer than DIR_LINE_MAX (not taken); 0: none
    // The caller's session as the host tells it; 0 or -1 where the file
    // gives none.
    int minutes = 0;               // minutes left on the BBS; 0: no limit given
    int security = -1;             // the caller's security level
    int cols = 0, rows = 0;        // the caller's screen
};
constexpr int DROP_LINES_MAX = 64;
// No drop file is anywhere near this long; a longer file is refused
// without being read further.
constexpr long DROP_BYTES_MAX = 64 * 1024;
// Opens and reads path, at most DROP_BYTES_MAX bytes of it. Returns false
// when it cannot be opened. The kind is told by the contents, or with `as`
// given taken as that (a chain file found by its WWIV name). A file of a
// known kind that is not cut short sets usernum, username, ansi and (a
// chain file) datadir, and the rest of d.
bool read_drop(const char* path, Drop& d, Dropkind as = Dropkind::none);
const char* drop_kind_name(Dropkind k);    // "DOOR32.SYS" and so on
// The drop file the start read (kind none when there was none): the
// session's values beyond the globals, for the time limit and the dry run.
extern Drop drop;

// ---- timelimit.cpp: the BBS's time limit
constexpr int WARN_MINUTES = 2;            // the caller is told this long before the end
// With minutes above 0: the caller is told WARN_MINUTES before they are up,
// wherever they are, and when they are up the door leaves as a quit would,
// says why and logs it. 0: no limit is kept.
void time_limit_start(int minutes);

// ---- start.cpp: a start with options, and the sysop's dry run
// Loads every global from the options, or refuses (message, exit 255).
// With check set, refuses nothing: every problem is listed instead and the
// count is returned; nothing is written either way.
int start_door(const Options& o, bool check);
// Where the door keeps its own node table should the data directory hold
// no host's INSTANCE.DAT: the data directory when --data named it, else
// the chat directory.
const char* table_dir();
void refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));   // starting: "ERROR - ", exit 255; checking: a problem
// Every refusal to start goes through these: the sysop's log gets the text
// the caller was shown (a leading "ERROR - " left out) with the working
// directory, one line; start_refused then ends the process with exit 255.
void log_refusal(const char* text);
[[noreturn]] void start_refused(const char* text);
// The refusal of a door whose instance another door holds (the instance's number).
inline constexpr const char* INSTANCE_IN_USE =
    "Instance %d is in use by another caller: the sysop must give each caller a node of its own.";
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));     // checking only: a problem
void found(const char* fmt, ...) __attribute__((format(printf, 1, 2)));    // checking only: what was found

// ---- check.cpp: the dry run's look at colours, verbs and the shared directories
void check_details();

// ---- menu.cpp
void main_menu();             // returns when the caller quits with Q
