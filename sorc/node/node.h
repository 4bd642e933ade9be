// Node coordination: the files shared between instances and the host BBS.
// Who this instance and its caller are, the text-file reader, the
// shared-file layer (the only code outside the console that calls the
// operating system: open, fcntl, rename, statfs, inotify), the records of
// the instance data file, the user list and the message files, this
// instance's own status, the who's-on listing and paging. This header
// lists every export of sorc/node under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "term/term.h"

// ---- caller.cpp: who this instance is, who its caller is and where the
// shared files live. Only the start-up code (get_info, start_door) sets
// them; everything else reads them. Tests set them explicitly in a fixture.
constexpr std::size_t NAME_SIZE = 31;   // a user name: 30 characters and the terminator
// A directory prefix: the configuration's and chain file's lines give at
// most 48 characters, a directory from the command line (or a relative one
// from the configuration joined to --config's) up to 239.
constexpr std::size_t DIR_SIZE = 256;
constexpr std::size_t PATH_SIZE = DIR_SIZE + 16;   // a directory prefix and a file name
constexpr std::size_t COLOUR_SIZE = 3;  // "\003", a colour letter, the terminator
constexpr int COLOURED_NODES = 8;       // KIVRANDO.CFG configures instances 1 to 8
extern int node;                                    // this instance, from WWIV_INSTANCE (16-bit value)
extern int usernum;                                 // the caller's user number (chain line 1)
extern long user_line;                              // that number as the file gives it, before it is taken as 16 bits
extern std::array<char, NAME_SIZE> username;        // the caller's name (chain line 2)
extern std::array<char, DIR_SIZE> chatdir;          // prefix of the chat files (config line 3)
extern std::array<char, DIR_SIZE> datadir;          // prefix of INSTANCE.DAT, USER.LST, message files (chain line 18;
                                                    // the door's own node table's directory when own_table)
extern int own_table;                               // nonzero: the host keeps no INSTANCE.DAT, the door keeps its own
extern int self_deliver;                            // nonzero: the door shows the message files for its instance itself
extern std::array<char, DIR_SIZE> cfgdir;           // prefix of KIVRANDO.CFG and KIVRANDO.ACT (--config; empty: here)
extern std::array<std::array<char, COLOUR_SIZE>, COLOURED_NODES + 1> nclr;  // [1..8]: colour codes
// Returns the colour code of instance n: nclr[n] for 1 to 8, the colour of
// instance (n - 1) mod 8 + 1 above 8, and "\003h" for 0 or below.
const char* node_colour(int n);

// ---- lines.cpp: the text files (KIVRANDO.CFG, the chain file, KIVRANDO.ACT)
constexpr std::size_t LINE_SIZE = 81;   // one text-file line of 80 characters
extern std::array<char, LINE_SIZE> line;            // shared buffer for lines read only to be skipped
// Reads one line of at most limit - 1 characters (line end included) into
// buf, discarding the rest of a longer physical line. Returns false at end
// of file. Shared by every reader of text files.
// cut, when given, tells whether the line was longer than the limit.
bool read_text_line(std::FILE* f, char* buf, int limit, bool* cut = nullptr);

// ---- bytes.cpp: little-endian fields and fixed text fields
void put_u16(std::uint8_t* p, std::uint16_t v);
void put_i16(std::uint8_t* p, std::int16_t v);
void put_u32(std::uint8_t* p, std::uint32_t v);
std::uint16_t get_u16(const std::uint8_t* p);
std::int16_t get_i16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);
// Copies text into a fixed field, cut so that it ends in a NUL inside the
// field, the rest filled with NUL bytes.
void put_text(std::span<char> field, std::string_view text);
void put_text(std::span<std::uint8_t> field, std::string_view text);

// ---- share.cpp: shared file access. A handle is a plain descriptor;
// negative means the open failed. Writers hold an open-file-description
// write lock for as long as the handle is open; readers take none. In the
// shared directories no open follows a symbolic link, waits, or keeps
// anything but a regular file with one link: all else fails like a
// missing file (a writer's at once, with its message).
constexpr int WRITE_TRIES = 10000;          // writer attempts before giving up
constexpr int WRITE_TRY_GAP_US = 100;       // pause between two attempts
enum : int { ACCESS_NONE = 0, ACCESS_APPEND = 1 };
int open_r(const char* s, long* len = nullptr);   // read only, never waits; prints nothing; len: the length at the open
// The writers' opens; len, when given, gets the file's length under the lock.
int open_w(const char* s, int access, long* len = nullptr);       // read-write, created when missing; -1 after WRITE_TRIES (message)
int open_w_exist(const char* s, int access, long* len = nullptr); // as open_w, never creating: -1 silently when s does not exist (or vanishes while it retries)
// Read-write, created exclusively, with the writer's lock; OPEN_TAKEN when
// the name exists (whatever is there is left alone), -1 on another failure.
constexpr int OPEN_TAKEN = -2;
int open_new(const char* s);
// A temporary file of this process's own in dir: dir + stem + ".pid.count",
// created by open_new under the first such name that nobody has taken.
// Returns the handle with the name in fn, or -1 (no name free, a path too
// long, or the create failed).
constexpr int TEMP_TRIES = 64;
constexpr std::size_t TEMP_NAME_SIZE = 40;
int open_temp(char* fn, std::size_t n, const char* dir, const char* stem);
int open_local(const char* s);              // the sysop's own files (configuration, verbs, drop file): read only, links followed, regular files only, never waits
std::FILE* fopen_local(const char* s);      // open_local as a stdio stream ("rb"), or nullptr
int exist(const char* s);                   // 1 when s names a regular file itself (no link)
long sh_length(int h);                      // the file's length (seek to end, position left there); -1 on error
long sh_seek(int h, long off);              // seek from the start; the new offset or -1
long sh_read(int h, void* buf, std::size_t n);        // bytes read, or -1
long sh_pread(int h, void* buf, std::size_t n, long off);   // as sh_read, at off; the position stays
long sh_write(int h, const void* buf, std::size_t n); // one write(2): n, or -1 (a cut write is taken back)
// One write(2) through an ACCESS_APPEND handle whose length under the lock
// was len: n, or -1 (a cut write is taken back to len).
long sh_append(int h, const void* buf, std::size_t n, long len);
void sh_close(int h);
int sh_delete(const char* s);               // 0 when removed
int rename_new(const char* from, const char* to);   // fails (nonzero) when `to` exists
int rename_link(const char* from, const char* to);  // rename_new's fallback: link, then unlink
// Watches (inotify), the calls beneath watch.cpp's Watch.
long fs_type(const char* dir);              // the statfs type of dir's file system, or -1
constexpr int WATCH_ABSENT = -1;            // no file of that name
constexpr int WATCH_FAILED = -2;            // any other reason (no room for a watch, no directory)
int watch_new();                            // a non-blocking inotify descriptor, or -1
// The file itself: appends, its name removed or replaced, the file gone or
// renamed away; a link is watched as the link. Its watch number, or
// WATCH_ABSENT / WATCH_FAILED. The same file watched twice gives one number.
int watch_add_file(int fd, const char* path);
// The names that appear in directory dir ("": the working directory), and
// the directory itself gone: its watch number, or WATCH_FAILED.
int watch_add_names(int fd, const char* dir);
void watch_rm(int fd, int wd);              // that watch no longer (its last event is IN_IGNORED)
long watch_read(int fd, void* buf, std::size_t n);   // the queued events' bytes; 0 when none are queued; -1 on error
void watch_free(int fd);
// Byte locks of a lock file (open-file-description locks, never waited
// for; the kernel drops them with the process).
enum : int { LOCK_NONE = 0, LOCK_SHARED = 1, LOCK_EXCL = 2 };
// create: the holder's open, read-write, the file made 0660 less the umask
// when missing; else the probe's, read only. -1 on failure.
int open_lockfile(const char* s, bool create);
bool lock_byte(int h, int type, long at, long len = 1);   // takes (or with LOCK_NONE gives up) bytes at..; false when refused
bool byte_held(int h, long at);                  // another open file description locks byte at, shared or exclusive
bool range_excl(int h, long at, long len);       // others hold write locks on every byte of at..at+len-1
bool sh_same(int h, const char* s);              // s still names h's file
// Rewrites the b.size() bytes at `at` of s under one writer's open: read
// (zeros past the end), change(b, ctx), written back. False when not
// written. Without create a missing s is left missing.
bool sh_rewrite(const char* s, long at, std::span<std::uint8_t> b, void (*change)(std::span<std::uint8_t>, const void*),
                const void* ctx, bool create = true);
int sh_truncate(int h, long len);           // a writer's handle: its file cut to len bytes; 0, or -1

// ---- log.cpp: the sysop's log, through syslog(3) (tag "kivrando",
// facility local0 unless log_use sets another): one line for every refusal
// at start, every failed open or write of a shared file, every door that
// leaves on the time limit or a hang-up. The only file that calls syslog.
// Every line names the instance; a text from a file or a caller may be
// put in as an argument, never as the format: bytes below 32 and 127 go
// into the log as "?", so an entry is one line whatever it quotes.
constexpr std::size_t LOG_LINE_SIZE = 512;
enum class Loglevel { error, warning, notice, info };
// The syslog facility for the lines to come, by name: "local0" to "local7",
// "user" or "daemon". False (and nothing changed) for any other name.
bool log_use(const char* facility);
void sysop_log(Loglevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Tests: the lines go to fn instead of syslog (nullptr: syslog again).
void log_capture(void (*fn)(Loglevel level, const char* line));
// A program other than the door (kivrando-mrcd): its own tag, and lines
// that name no instance.
void log_program(const char* tag);
void log_echo(bool on);                             // each line also to standard error (a program on a terminal)

// ---- names.cpp: file names in the host's case
// Set once at start (dir_lower of the data directory): the files that the
// door makes in the data and chat directories take lower-case names.
extern int lower_names;
// dir + name, the name lower-cased when lower_names is set.
void shared_name(char* fn, std::size_t n, const char* dir, const char* name);
// dir + name for a file the door reads: the upper-case name when that file
// exists (returns 1), else the lower-case one when that exists (2), else
// the upper-case name (0).
int pick_case(char* fn, std::size_t n, const char* dir, const char* name);
// 1 when dir's INSTANCE.DAT, or without one its USER.LST, exists only under
// its lower-case name.
int dir_lower(const char* dir);

// ---- dirs.cpp: directories as the start-up and the dry run see them
int is_dir(const char* path);                   // 1 when path ("": the working directory) is a directory
struct Dirfacts {
    bool exists = false;
    bool writable = false;   // this user may create and remove files in it
    bool sticky = false;     // only a file's owner may remove it
    int mode = 0;            // its permission bits (07777)
};
Dirfacts dir_facts(const char* dir);
int entry_mode(const char* path);               // the permission bits (07777) of path itself (a link not followed), or -1
enum class Entry { regular, link, other };
// Calls fn for each entry of the directory prefix dir (ending in "/", or
// ""): its name, its kind (a link not followed) and whether this user may
// read and write it.
void dir_entries(const char* dir, void (*fn)(const char* name, Entry kind, bool rw, void* ctx), void* ctx);
// One name as it lies (a link is not followed), for the dry run.
struct Filefacts {
    bool exists = false;
    Entry kind = Entry::other;
    long links = 0;          // names of the file
    unsigned mode = 0;       // its permission bits
    bool rw = false;         // a regular file this user may read and write
};
Filefacts file_facts(const char* path);
// The directory of a file-name prefix: up to its last "/" ("/bbs/chat" is
// the prefix of files in /bbs/), "" (the working directory) without one.
void prefix_dir(const char* prefix, char* out, std::size_t n);
int this_user();                                // the Unix user id, for messages
void full_path(const char* path, char* out, std::size_t n);   // path joined to the working directory unless absolute

// ---- rate.cpp: paces of the work that others can ask of a door
// A budget refilled at per_s a second up to burst: a stream of events,
// records or messages, however fast it comes, makes the door do at most
// so much. The time is passed in (clock_ms), so a pace can be tested.
struct Rate {
    long long left = 0;                     // in thousandths: per_s a second is per_s thousandths a millisecond
    long long at_ms = 0;
    bool started = false;                   // a fresh budget is full
};
long long clock_ms();                       // a steady clock in milliseconds
double rate_left(Rate& r, int per_s, int burst, long long now_ms);   // the budget at now_ms
bool rate_take(Rate& r, int per_s, int burst, long long now_ms);     // takes one when there is one
void rate_spend(Rate& r, int n);            // takes n, into debt if need be
// The milliseconds until rate_take can succeed: 0 now, -1 never (per_s 0).
int rate_wait_ms(Rate& r, int per_s, int burst, long long now_ms);

// ---- watch.cpp: word of changes to the door's own shared files
bool remote_fs(long f_type);                // statfs type whose changes inotify cannot see
// One door's watch: the one chat or channel file it is in, and the
// directory where its message files appear. The file is watched itself
// while it exists, so that a change to any other file of its directory
// never wakes the door, and by the names created in its directory while it
// does not; a file deleted or replaced is followed to the new one. New
// names in the arrivals' directory are handed to the caller one by one,
// to be filtered before anything is read. Where no watch can see every
// change (a network or FUSE file system, no inotify, the per-user limit)
// there is none: fd is -1, and the caller looks in periods of its own.
struct Watch {
    int fd = -1;                            // inotify, or -1
    std::array<char, PATH_SIZE> file{};     // the file watched by name ("": none)
    int file_wd = -1;                       // the file itself, while it exists
    int names_wd = -1;                      // the names of its directory, while it does not
    std::array<char, PATH_SIZE> arrivals{}; // the arrivals' directory ("": none)
    int arrivals_wd = -1;
};
// What the events taken said.
struct Heard {
    bool file = false;    // the file may have changed (a record, or created, deleted, replaced): look at it
    bool lost = false;    // names may have appeared unheard: look for every one
};
bool watch_start(Watch& w);                 // an inotify instance; false where none can be had
// Watches file, instead of the one before. False where it cannot be
// watched: the watch is then ended (fd -1).
bool watch_file(Watch& w, const char* file);
// Hears of the names that appear in the directory that holds file. False
// (the watch ended) where it cannot.
bool watch_arrivals(Watch& w, const char* file);
// Takes every queued event: arrival(name, ctx) for each name that appeared
// among the arrivals. A watch that can no longer hear everything is ended
// (fd -1) and says both file and lost.
Heard watch_take(Watch& w, void (*arrival)(const char* name, void* ctx) = nullptr, void* ctx = nullptr);
void watch_end(Watch& w);
const char* file_name(const char* file);    // the part after the last "/": the name events carry
// Reads of a watch: a burst, then a pace far above any chat's, so that a
// stream of events, whatever it names, wakes a door at most so often.
constexpr int WATCH_PER_S = 200;
constexpr int WATCH_BURST = 50;
// Waits as wait_input does for a key, word from the watch w, or
// timeout_ms (-1: for ever), but lets the watch end a wait at most at
// pace's rate (WATCH_PER_S): while the pace holds it back, only a key or
// the time ends the wait, and the events queue up for the next read.
Wake wait_watch(Watch& w, Rate& pace, int timeout_ms);

// ---- records.cpp: Instancerec and the location codes
constexpr std::size_t INSTANCEREC_SIZE = 100;
struct Instancerec {
    std::int16_t number = 0;
    std::int16_t user = 0;
    std::uint16_t flags = 0;        // the host's; written back as read
    std::uint16_t loc = 0;
    std::uint16_t subloc = 0;
    std::uint32_t last_update = 0;
    std::array<std::uint8_t, 86> extra{};   // the host's; written back as read
};
void encode(const Instancerec& r, std::array<std::uint8_t, INSTANCEREC_SIZE>& b);
void decode(const std::array<std::uint8_t, INSTANCEREC_SIZE>& b, Instancerec& r);
constexpr std::uint16_t LOC_KIVRANDO = 12;     // KIVRANDO's own location code
constexpr std::uint16_t SUBLOC_MENU = 0;
constexpr std::uint16_t SUBLOC_FOURWAY = 60;
constexpr std::uint16_t LOC_WAITING = 65535;   // waiting for a call
constexpr int CB_CHANNELS = 40;                // KIVRANDO's sub-locations 1 to 40: CB channels
bool loc_unavailable(std::uint16_t loc);       // no chat status, cannot be paged
// Writes the location text of (loc, subloc) into buf (NUL-terminated).
void loc_text(std::uint16_t loc, std::uint16_t subloc, std::span<char> buf);

// ---- settings.cpp: the settings lines of KIVRANDO.CFG, after its twelve
// lines read by position: `name = value`, names in any case, blanks around
// "=" and at the ends ignored, "#" starting a comment line, empty lines
// skipped. Every setting's default is the door's behaviour without it. An
// unknown name, a bad value or a line too long is ignored (the default
// holds) and kept as a problem for the dry run; a setting given twice
// holds with its last value, except the ones meant to be repeated.
constexpr std::size_t SETTING_LINE_SIZE = 256;      // a settings line: 254 characters, the line end, the NUL
constexpr std::size_t SETTING_TEXT_SIZE = 128;      // a text value (a host name, a board name, a list)
constexpr int MRC_CHANNELS_MAX = CB_CHANNELS;       // at most one room a channel
constexpr std::size_t MRC_ROOM_SIZE = 31;           // a room name: 30 characters and the NUL
enum class Chatlog { off, syslog, file };
enum class Screenmode { full, plain };
struct Mrcmap {
    int channel = 0;                                // 1 to 40
    std::array<char, MRC_ROOM_SIZE> room{};
};
struct Settings {
    int history = 0;                                // lines shown on joining a channel, 0 to 100
    int history_hours = 24;                         // older lines are not shown
    bool mentions = false;                          // highlight and ring on one's own name
    int mention_colour = 3;                         // a colour number as on the colour lines: bold yellow
    bool mention_bell = true;
    bool timestamps = false;
    bool letters = false;                           // CP437 letters 128 to 254 typed in CB and four-way
    int sysop_level = -1;                           // -1: nobody has the sysop's commands in the chat
    std::array<char, DIR_SIZE> sysop_dir{};         // "": no commands at all
    std::array<char, SETTING_TEXT_SIZE> sysop_uids{};   // accounts that may command ("": the configuration's owner)
    int flood_lines = 0, flood_seconds = 0;         // 0: no limit
    int repeat_lines = 0;                           // 0: no limit
    int flood_keys = 0;                             // four-way keys a second; 0: the built-in bound alone
    Chatlog log = Chatlog::off;
    std::array<char, PATH_SIZE> log_file{};         // with Chatlog::file: an absolute path
    bool log_private = false;
    std::array<char, 8> log_facility{"local0"};
    Screenmode screen = Screenmode::full;
    std::array<char, SETTING_TEXT_SIZE> mrc_host{};
    int mrc_port = 0;                               // 0: 5001 with TLS, 5000 without
    bool mrc_tls = true;
    std::array<char, PATH_SIZE> mrc_ca_file{};      // "": the system's certificate store
    std::array<char, SETTING_TEXT_SIZE> mrc_bbs_name{};
    int mrc_timeout = 300;                          // seconds the hub may be silent before the bridge reconnects
    std::array<Mrcmap, MRC_CHANNELS_MAX> mrc_channel{};
    int mrc_channels = 0;
};
extern Settings settings;
enum class Setfault { unknown, bad_value, too_long, not_a_setting, twice };
struct Setproblem {
    int line = 0;                                   // the line of KIVRANDO.CFG
    Setfault fault = Setfault::unknown;
    std::array<char, 32> name{};                    // as written, printable ASCII only, cut
    std::array<char, 80> why{};                     // for a bad value: what it must be
};
constexpr int SETPROBLEMS_MAX = 32;                 // the dry run lists the first 32
void settings_reset();                              // every setting back to its default, no problems
// One line of KIVRANDO.CFG from line 13 on; cut: it was longer than a line may be.
void settings_line(int line_no, const char* text, bool cut);
int settings_taken();                               // lines that set a setting
int settings_problem_count();                       // all of them, also those beyond the first 32
const Setproblem* settings_problem(int i);          // the i-th kept problem, or nullptr

// ---- user.cpp: Userrec and USER.LST
constexpr std::size_t USERREC_SIZE = 1024;
struct Userrec;                                 // full layout in user.h
// USER.LST opened once for a run of reads (at the first), closed with it.
struct Userlist {
    int h = -1;
    bool opened = false;
    Userlist() = default;
    Userlist(const Userlist&) = delete;
    Userlist& operator=(const Userlist&) = delete;
    ~Userlist();
};
void read_user(Userlist& l, std::uint16_t un, Userrec& u);   // one pread of the open list
void read_user(std::uint16_t un, Userrec& u);                // under its own open

// ---- instance.cpp: this instance's status and the last-user rule
void inst_path(char* fn, std::size_t n);        // datadir + "INSTANCE.DAT"
// INSTANCE.DAT opened for reading; when it cannot be, the text `missing`
// is written with its line end (nullptr: nothing) and -1 returned. len,
// when given, gets the file's length at the open.
int inst_open_r(const char* missing, long* len = nullptr);
constexpr long INST_RECORDS_MAX = 1000;         // instances 0 to 999: the chain file's name has three digits
long inst_records(int h);                       // the number of records: the length / 100, the rest dropped, at most INST_RECORDS_MAX
void read_inst(int h, long k, Instancerec& r);  // record k; bytes not in the file read as zeros
// Rewrites record k of the INSTANCE.DAT at fn: number k, user, loc,
// subloc, the time; flags and extra keep what the file held. The door's
// own status and the development host's records both go through it.
bool write_inst(const char* fn, long k, std::int16_t user, std::uint16_t loc, std::uint16_t subloc, bool create = true);
// INSTANCE.DAT as it was at one moment, taken in one read: `records` as
// inst_records counts them, bytes the file no longer had read as zeros.
struct Instsnap {
    std::vector<std::uint8_t> bytes;
    long records = 0;
};
bool inst_snapshot(Instsnap& s, const char* missing);   // false when the file cannot be opened (as inst_open_r)
void snap_inst(const Instsnap& s, long k, Instancerec& r);   // record k of the snapshot (zeros beyond it)
void save_inst_status(std::uint16_t loc, std::uint16_t subloc);
void save_inst_waiting();                       // our record back to "Waiting for Call", no caller
void closecf(const char* cf);
// Leaves the chat of file cf: closecf, then save_inst_status(loc, subloc),
// then deletes cf should no other instance be in that chat any more.
void leave_chat(const char* cf, std::uint16_t loc, std::uint16_t subloc);

// ---- whoson.cpp: the who's-on listing, and the four-way screen's geometry,
// which its window form shares with the four-way chat and paging
constexpr int FW_WINDOWS = 4;                   // the four-way screen has windows for instances 1 to 4
// Window n's rows: its title row (the frame's border above it), then its
// four text rows, top to bottom.
constexpr int fw_title_row(int n) { return 5 * n - 4; }
constexpr int fw_top_row(int n) { return fw_title_row(n) + 1; }
constexpr int fw_bottom_row(int n) { return fw_title_row(n) + 4; }
void print_inst_status(std::int16_t sw);        // 0: menu form; else the four-way window form
// Who holds each four-way window, as the window form shows it: with the
// door's own table the caller in seat k (a free seat reads as waiting for
// a call), else instance k.
struct Fwholders {
    Instancerec rec[FW_WINDOWS + 1];
    long inst[FW_WINDOWS + 1] = {};     // [window]: the instance whose record rec is, 0 for none
    bool placed[FW_WINDOWS + 1] = {};   // [window]: INSTANCE.DAT holds a record for it
};
constexpr const char* INST_MISSING = "Couldn't Find Instance data file.";   // the listing's word for no INSTANCE.DAT
// Reads INSTANCE.DAT once; false, after the text `missing` (nullptr:
// none), when it cannot be opened.
bool fw_holders(Fwholders& h, const char* missing);
bool fw_same_holders(const Fwholders& a, const Fwholders& b);   // the same callers, where they were
void print_holders(const Fwholders& h);         // the window form of h, into the title rows

// ---- presence.cpp: KIVRANDO.LIV, whose locks tell live doors from dead ones
void presence_path(char* fn, std::size_t n);    // datadir + "KIVRANDO.LIV"
// held: our instance's locks are ours for the run; in_use: another door
// holds them (at the start: the door must not run); failed: not all could
// be taken (logged; taken at a later look).
enum class Hold { held, in_use, failed };
Hold presence_hold();
// A look: when the presence file was replaced or our locks are not all
// ours, takes them (again). Cheap; does nothing before presence_hold.
void presence_look();
void presence_release();                        // tests: gives the presence file and every lock up
// Instance n's two locks taken through the presence file fd, as a door
// takes them: false when not both could be had. For the tests and the
// benchmarks, which stand in for many doors.
bool presence_take(int fd, long n);
long live_byte(long n);                         // the first of instance n's two lock bytes
// A reader's look at the locks, one open for a whole scan.
struct Liveprobe {
    int fd = -1;                                // -1: no presence file, nobody can be told dead
};
void live_open(Liveprobe& p);                   // after a look of our own (presence_look)
void live_open_at(Liveprobe& p, const char* dir);   // the dry run: dir's presence file, in either case
void live_refresh(Liveprobe& p);                // opened again when the name now gives another file
bool live_test(const Liveprobe& p, long i);     // instance i's door holds its locks (or nobody can tell)
// What holds instance i's locks: nothing, a door (both exclusive), or
// locks that are no door's (shared ones, or one byte alone).
enum class Livestate { free, door, stray };
Livestate live_state(const Liveprobe& p, long i);
void live_close(Liveprobe& p);
int seat_take();                                // the lowest free four-way seat, 1 to 4; 0 when all are taken
void seat_give();                               // gives our seat back (the kernel does when we die)
int seat_mine();                                // our seat, or 0
// The seat of instance n (0: none); hint, a seat it was seen in, is tried first.
int seat_of(const Liveprobe& p, long n, int hint = 0);

// ---- table.cpp: the door's own node table, where the host keeps none
bool host_table_at(const char* dir);            // dir holds the host's INSTANCE.DAT (not the door's own)
// Start-up: keeps the door's own table in own_dir when datadir holds no
// host's INSTANCE.DAT (datadir, own_table and self_deliver are set), takes
// the presence locks, then (unless another door holds the instance: in_use,
// and nothing is written) creates the own table and puts the caller's
// name into USER.LST.
Hold node_table_open(const char* own_dir);
// The door's own table at fn, marked, unless a file is there already.
void table_make(const char* fn);
void node_table_leave();                        // with the own table: our record back to waiting
// A record as readers take it: with the own table, one at KIVRANDO's
// location whose door holds no presence lock is waiting for a call.
void inst_seen(Instancerec& r, const Liveprobe& p, long i);
void seen_open(Liveprobe& p);                   // the probe inst_seen needs: opened with the own table only
// The four-way window of instance n: its seat with the own table, else
// its own number for 1 to 4; 0 for none.
int window_of(const Liveprobe& p, long n, int hint = 0);

// ---- message.cpp: Inst_msg_header, message files and paging
constexpr std::size_t INST_MSG_HEADER_SIZE = 22;
struct Inst_msg_header {
    std::uint16_t main = 0;
    std::uint16_t minor = 0;
    std::uint16_t from_inst = 0;
    std::uint16_t from_user = 0;
    std::uint16_t dest_inst = 0;
    std::uint32_t daten = 0;
    std::uint32_t msg_size = 0;
    std::uint32_t flags = 0;
};
void encode(const Inst_msg_header& h, std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b);
void decode(const std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b, Inst_msg_header& h);
constexpr int MSG_SEQUENCES = 1000;             // MSG00000 to MSG00999 per destination
// Both false when the message could not be written (no file could be
// made, the write failed, or every message name is taken): nothing of it
// is left behind, and the sender is to be told.
bool send_inst_msg(Inst_msg_header& ih, const char* msg);
bool send_inst_str(std::uint16_t whichinst, const char* sendstr);
void page_node();
// The message files addressed to this instance that are waiting to be
// shown, as the watch's arrivals and the looks find them, and the pace of
// their showing. A door that delivers its own messages shows at most
// DELIVER_BURST at once, then DELIVER_PER_S a second, and at most
// DELIVER_FILE_SHOWN of one file: a heap of files or of messages in one
// file is shown slowly, with the caller's keys read between the files.
constexpr int DELIVER_PER_S = 2;
constexpr int DELIVER_BURST = 8;
constexpr int DELIVER_FILE_SHOWN = 8;
struct Msgwait {
    std::array<std::uint8_t, MSG_SEQUENCES> seq{};   // [n]: MSGnnnnn found waiting (1: upper-case name, 2: lower-case)
    bool look = true;                                // every name to be looked for (a start, no watch, events lost)
    Rate pace;
};
void deliver_note(Msgwait& m, const char* name);     // a name that appeared in the data directory
void deliver_arrival(const char* name, void* m);     // deliver_note(*(Msgwait*)m, name): a watch's arrival
// With self_deliver: shows the messages of the first waiting file the pace
// allows, lowest number first, and deletes the file; `before` runs once
// before the first message shown. Returns the number of messages shown.
int deliver_messages(Msgwait& m, void (*before)() = nullptr);
// The milliseconds until deliver_messages has a file to show: 0 now, -1
// when none is known to wait (or the door does not deliver).
int deliver_due_ms(Msgwait& m);
