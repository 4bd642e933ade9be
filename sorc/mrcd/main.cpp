// kivrando-mrcd's start: the command line, the doors' configuration read
// as the doors read it (--config, --data), the one bridge of a BBS held by
// its lock, and the sysop's two looks: --check (the settings, the hub
// reached and its certificate verified, the map) and --status (what the
// running bridge last wrote).
#include "mrcd/mrcd.h"

#include "control/control.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Turns the command line into one of three runs: a check, a status report, or the bridge itself.
// All three go through load, which sets the global directories the later calls work from, so it
// comes before any of them. The two looks return before the lock is taken and can run beside a
// live bridge. A start passes the settings, the lock and the TLS set-up in turn, and a failure at
// any of them ends in refuse. What is left fills one Bridge and hands it to bridge_run, whose
// result is the exit code.
struct Args {
    const char* config = nullptr;
    const char* data = nullptr;
    bool foreground = false;
    bool check = false;
    bool status = false;
    bool help = false;
    bool version = false;
};

constexpr int EXIT_TAKEN = 1;      // another bridge runs (and --check found problems)
constexpr int EXIT_CANNOT = 2;     // the bridge cannot start: the message says why
constexpr int PROBE_MS = 15000;    // --check waits so long for the hub
constexpr std::size_t TEXT_SIZE = 512;   // one message of ours

void print_usage()
{
    std::puts("Usage: kivrando-mrcd --config=DIR [--data=DIR] [--foreground | --check | --status]\n"
              "The bridge of one BBS to the MRC chat network: the CB channels that KIVRANDO.CFG\n"
              "maps to rooms (mrc_channel = CHANNEL ROOM) meet those rooms on the hub.\n"
              "\n"
              "  -c, --config=DIR   where the doors' KIVRANDO.CFG is\n"
              "      --data=DIR     the doors' --data directory (the BBS's INSTANCE.DAT, or the\n"
              "                     doors' own table); without it, the chat directory\n"
              "      --foreground   stay on the terminal (and log there too, as to syslog)\n"
              "      --check        check the settings, reach the hub, verify its certificate,\n"
              "                     list the map; nothing is written or sent\n"
              "      --status       what the running bridge last wrote: its state, each room\n"
              "      --help, --version\n"
              "\n"
              "Exit codes: 0 stopped on a signal, or --check found nothing; 1 another\n"
              "kivrando-mrcd runs on these directories, or --check found problems; 2 it cannot\n"
              "start (the message says why); 3 the hub said the client is too old.");
}

// "--opt=V", "--opt V", "-c V" or "-cV". 1 taken, 0 not this option, -1 no value.
int valued(const char* name, char shorthand, int argc, char** argv, int& i, const char*& out)
{
    // With name "--config" and shorthand 'c', the forms "--config=/bbs", "--config /bbs", "-c
    // /bbs" and "-c/bbs" all give "/bbs". A shorthand of 0 switches the short forms off.
    // "--configs" matches none of them and gives 0, so the caller can try its next option.
    const char* a = argv[i];
    std::size_t n = std::strlen(name);
    const char* v = nullptr;
    if (std::strncmp(a, name, n) == 0 && a[n] == '=')
        v = a + n + 1;
    else if (std::strcmp(a, name) == 0 || (shorthand && a[0] == '-' && a[1] == shorthand && !a[2]))
        v = i + 1 < argc ? argv[++i] : nullptr;
    else if (shorthand && a[0] == '-' && a[1] == shorthand)
        v = a + 2;
    else
        return 0;
    // A missing value and an empty one, as in "--config=", both count as no value, and out keeps
    // what it had.
    if (!v || !*v)
        return -1;
    // The value points into argv and is not copied, which is enough because argv lasts as long as
    // the process.
    out = v;
    return 1;
}

bool parse(int argc, char** argv, Args& a)
{
    // valued may move i on when the value is an argument of its own, so the loop's ++i then steps
    // past both. An option given twice keeps its last value.
    for (int i = 1; i < argc; ++i) {
        int r = valued("--config", 'c', argc, argv, i, a.config);
        if (r == 0)
            r = valued("--data", 0, argc, argv, i, a.data);
        if (r < 0) {
            std::fprintf(stderr, "kivrando-mrcd: %s needs a value\n", argv[i]);
            return false;
        }
        if (r > 0)
            continue;
        // Each switch is a name and the Args member it sets. A new one needs a member and a row
        // here, and no new branch below.
        struct Flag {
            const char* name;
            bool Args::*field;
        };
        static constexpr Flag FLAGS[] = {{"--foreground", &Args::foreground}, {"--check", &Args::check},
                                         {"--status", &Args::status},         {"--help", &Args::help},
                                         {"--version", &Args::version}};
        bool known = false;
        for (const Flag& f : FLAGS)
            if (std::strcmp(argv[i], f.name) == 0) {
                a.*f.field = true;
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "kivrando-mrcd: unknown option '%.60s' (see --help)\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Counts what problem() has printed. check() makes its closing line and its exit code from it, so
// a finding printed any other way would not count.
int problems = 0;

void problem(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void problem(const char* fmt, ...)
{
    char buf[TEXT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::printf("  problem: %s\n", buf);
    ++problems;
}

// A start refused: the words to standard error and the sysop's log.
[[noreturn]] void refuse(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void refuse(int code, const char* fmt, ...)
{
    // A message longer than the buffer is cut, not overrun. The same finished text goes to both
    // places, so the terminal and the log cannot differ.
    char buf[TEXT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "kivrando-mrcd: %s\n", buf);
    sysop_log(Loglevel::error, "refused to start: %s", buf);
    // Ends the process here, which is why callers go on after a refuse without an else or a
    // return.
    std::exit(code);
}

// A directory as a prefix, made absolute: the bridge may leave its
// working directory for the background.
bool absolute_prefix(std::array<char, DIR_SIZE>& field, const char* dir)
{
    char full[PATH_SIZE];
    full_path(dir, full, sizeof full);
    std::size_t n = std::strlen(full);
    // The slash is added only where it is missing: "/bbs" becomes "/bbs/", while "/" stays as it
    // is. The limit lies 16 bytes under the field's size, so a prefix that passes leaves that much
    // of the field free.
    int w = std::snprintf(field.data(), DIR_SIZE - 16, "%s%s", full, n && full[n - 1] == '/' ? "" : "/");
    // snprintf returns the length it wanted, so a path too long for the field is refused here
    // instead of being used cut short, as the name of some other directory.
    return w > 0 && static_cast<std::size_t>(w) < DIR_SIZE - 16;
}

// The doors' configuration as they read it; the words of what is wrong,
// or nullptr.
const char* load(const Args& a, char* why, std::size_t n)
{
    // Each step needs the one before: the configuration directory leads to KIVRANDO.CFG, that to
    // the chat directory, and that to the data directory when --data is absent. The globals are
    // filled on the way, so after a failure some are already set and the caller has to stop.
    if (!a.config) {
        std::snprintf(why, n, "--config=DIR is needed: the directory of the doors' KIVRANDO.CFG");
        return why;
    }
    if (!absolute_prefix(cfgdir, a.config) || !is_dir(cfgdir.data())) {
        std::snprintf(why, n, "the configuration directory %.200s does not exist", a.config);
        return why;
    }
    char fn[PATH_SIZE];
    // When the name is not found, f stays null without an open being tried, so a missing file and
    // an unreadable one share the message below.
    std::FILE* f = pick_case(fn, sizeof fn, cfgdir.data(), "KIVRANDO.CFG") ? fopen_local(fn) : nullptr;
    if (!f) {
        std::snprintf(why, n, "KIVRANDO.CFG not found or not readable in %.200s", cfgdir.data());
        return why;
    }
    read_cfg(f);
    std::fclose(f);
    // A relative chat directory counts from the configuration directory, not from where the
    // program was started: "chat" with "/bbs/doors/" becomes "/bbs/doors/chat".
    if (chatdir[0] && chatdir[0] != '/') {
        // The copy is needed because snprintf may not read from the buffer it is writing to.
        std::array<char, DIR_SIZE> rel = chatdir;
        int w = std::snprintf(chatdir.data(), DIR_SIZE - 16, "%s%s", cfgdir.data(), rel.data());
        if (w < 0 || static_cast<std::size_t>(w) >= DIR_SIZE - 16) {
            std::snprintf(why, n, "the chat directory %.100s%.100s is too long", cfgdir.data(), rel.data());
            return why;
        }
    }
    char dir[DIR_SIZE];
    prefix_dir(chatdir.data(), dir, sizeof dir);
    if (!chatdir[0] || !is_dir(dir)) {
        std::snprintf(why, n, "the chat directory '%.200s' (line 3 of KIVRANDO.CFG) does not exist", chatdir.data());
        return why;
    }
    // The node table and the presence file: in the --data directory (the
    // host's table, or the doors' own kept there), else in the chat
    // directory, as the doors keep their own.
    if (!absolute_prefix(datadir, a.data ? a.data : dir) || !is_dir(datadir.data())) {
        std::snprintf(why, n, "the data directory %.200s does not exist", a.data ? a.data : dir);
        return why;
    }
    // An INSTANCE.DAT that is there settles lower_names, with 2 from pick_case meaning true.
    // Without one, dir_lower answers for the directory as a whole.
    char probe[PATH_SIZE];
    if (int found = pick_case(probe, sizeof probe, datadir.data(), "INSTANCE.DAT"))
        lower_names = found == 2;
    else
        lower_names = dir_lower(datadir.data());
    return nullptr;
}

// What the settings give the bridge; the words of what is missing, or nullptr.
const char* settings_fault()
{
    // Only the first gap is named, so a sysop with several meets them one by one. A start refuses
    // on it, while --check counts it as a problem and goes on.
    if (!settings.mrc_host[0])
        return "no mrc_host in KIVRANDO.CFG: the hub's host name";
    if (!settings.mrc_bbs_name[0])
        return "no mrc_bbs_name in KIVRANDO.CFG: this board's name on the network";
    if (settings.mrc_channels == 0)
        return "no mrc_channel line in KIVRANDO.CFG: no CB channel is a room";
    return nullptr;
}

int hub_port()
{
    // A port in the settings wins. With mrc_port at 0 it is 5001 under TLS and 5000 without.
    return settings.mrc_port ? settings.mrc_port : settings.mrc_tls ? 5001 : 5000;
}

// Reaches the hub as the bridge would (TLS verified), and says nothing to
// it: the hub does not welcome a second connection of the board's.
bool probe_hub(char* what, std::size_t n)
{
    // The buffer what serves both outcomes: the reason on false, and on true the TLS version or
    // "plain TCP".
    Conn c;
    if (!net_connect(c, settings.mrc_host.data(), hub_port(), settings.mrc_tls, what, n))
        return false;
    long long end = net_ms() + PROBE_MS;
    int r = 0;
    // The connection is moved on before the clock is looked at, so it gets at least one try.
    // Waiting at most 100 ms a turn keeps the end close to PROBE_MS even when the hub stays
    // silent.
    while ((r = net_progress(c, what, n)) == 0 && net_ms() < end)
        net_wait(c, false, -1, 100);
    // Zero here means the time ran out. A negative r adds no text, because net_progress was given
    // the same buffer for its own reason.
    if (r == 0)
        std::snprintf(what, n, "no answer within %d s", PROBE_MS / 1000);
    else if (r > 0)
        std::snprintf(what, n, "%s", settings.mrc_tls ? net_tls_version(c) : "plain TCP");
    net_close(c);
    return r > 0;
}

void check_settings()
{
    // settings_problem is asked by index until it returns null. The list covers the whole
    // configuration, so names that do not begin with mrc_, in either case, are passed over.
    for (int i = 0; const Setproblem* p = settings_problem(i); ++i)
        if (strncasecmp(p->name.data(), "mrc_", 4) == 0)
            problem("line %d of KIVRANDO.CFG, %s: %s", p->line, p->name.data(),
                    p->fault == Setfault::bad_value ? p->why.data()
                    : p->fault == Setfault::twice   ? "given again, the last value holds"
                                                    : "not taken");
}

int check(const Args& a)
{
    std::puts("Checking the bridge's set-up; nothing is written and nothing is said to the hub.");
    char why[TEXT_SIZE];
    // Without the directories and settings nothing further can be looked at, so this ends the
    // check. It is the first problem counted, hence the fixed "1 problem found."
    if (const char* fault = load(a, why, sizeof why)) {
        problem("%s", fault);
        std::puts("1 problem found.");
        return EXIT_TAKEN;
    }
    std::printf("  configuration:  %sKIVRANDO.CFG\n", cfgdir.data());
    std::printf("  chat directory: %s\n", chatdir.data());
    char fn[PATH_SIZE];
    inst_path(fn, sizeof fn);
    if (exist(fn))
        std::printf("  node table:     %s\n", fn);
    else
        problem("no %s: the bridge would see no local caller (give it the doors' --data)", fn);
    check_settings();
    if (const char* fault = settings_fault())
        problem("%s", fault);
    // The name is cleaned as main cleans it for the bridge, so the sysop sees the form the hub
    // will be given, which may differ from the one in KIVRANDO.CFG.
    std::array<char, MRC_NAME_SIZE> bbs{};
    mrc_clean_name(settings.mrc_bbs_name.data(), bbs);
    if (bbs[0])
        std::printf("  board name:     %s\n", bbs.data());
    for (int i = 0; i < settings.mrc_channels; ++i)
        std::printf("  channel %-2d      room %s\n", settings.mrc_channel[i].channel, settings.mrc_channel[i].room.data());
    // A running bridge is told but not counted as a problem, since a check beside it is an
    // ordinary use.
    if (mrc_bridge_running())
        std::printf("  bridge:         a kivrando-mrcd runs on this chat directory\n");
    // Without a host there is nothing to reach, and settings_fault has already reported the gap.
    if (settings.mrc_host[0]) {
        std::printf("  hub:            %s port %d, %s\n", settings.mrc_host.data(), hub_port(),
                    !settings.mrc_tls          ? "plain TCP (mrc_tls = off): nothing is encrypted"
                    : settings.mrc_ca_file[0] ? "TLS, verified against mrc_ca_file"
                                              : "TLS, verified against the system's certificates");
        // The TLS set-up comes before the probe, and its failure skips the probe, so one bad
        // certificate file gives one problem and not two. With TLS off the set-up is not called at
        // all.
        if (settings.mrc_tls && !net_tls_setup(settings.mrc_ca_file.data(), why, sizeof why))
            problem("%s", why);
        else if (probe_hub(why, sizeof why))
            std::printf("  hub reached:    %s%s\n", why, settings.mrc_tls ? ", certificate verified" : "");
        else
            problem("the hub %s:%d: %s", settings.mrc_host.data(), hub_port(), why);
    }
    if (problems)
        std::printf("%d problem%s found.\n", problems, problems == 1 ? "" : "s");
    else
        std::puts("No problems found.");
    return problems ? EXIT_TAKEN : 0;
}

const char* state_words(Mrcstate s)
{
    // There is no default, so a compiler that warns about switches can point out a state added
    // later. off, and a value outside the enum, reach the last return.
    switch (s) {
    case Mrcstate::up: return "connected";
    case Mrcstate::connecting: return "running, not connected to the hub";
    case Mrcstate::stopped: return "stopped: the hub said the client is too old";
    case Mrcstate::off: break;
    }
    return "not running";
}

int status(const Args& a)
{
    char why[TEXT_SIZE];
    // Only load has to succeed. settings_fault is not asked, so a board whose hub settings are
    // incomplete can still look at its status.
    if (const char* fault = load(a, why, sizeof why)) {
        std::fprintf(stderr, "kivrando-mrcd: %s\n", fault);
        return EXIT_CANNOT;
    }
    Mrc_statrec st;
    // The state comes from mrc_state and not from the record, which supplies only the time and the
    // hub's name.
    Mrcstate s = mrc_state();
    bool known = mrc_get_status(st);
    char since[32] = "";
    // The time stays empty when there is no record or its time is 0, and the line is then printed
    // without "since".
    if (known && st.since) {
        std::time_t t = st.since;
        std::strftime(since, sizeof since, " since %Y-%m-%d %H:%M:%S", std::localtime(&t));
    }
    std::array<char, 100> hub{};
    mrc_plain(st.hub.data(), hub);   // the file is anybody's in the group: plain text only
    std::printf("bridge: %s%s%s%s\n", state_words(s), s == Mrcstate::up ? " to " : "", s == Mrcstate::up ? hub.data() : "",
                s != Mrcstate::off ? since : "");
    for (int i = 0; i < settings.mrc_channels; ++i) {
        auto c = static_cast<std::int16_t>(settings.mrc_channel[i].channel);
        Mrc_roomrec r;
        // A room without a record gets its own line and the loop goes on, so every mapped channel
        // appears in the list.
        if (!mrc_room_info(c, r)) {
            std::printf("channel %d, room %s: nothing known\n", c, settings.mrc_channel[i].room.data());
            continue;
        }
        std::printf("channel %d, room %s: %u user%s%s%s\n", c, r.room.data(), r.users, r.users == 1 ? "" : "s",
                    r.names[0] ? ": " : "", r.names.data());
        if (r.topic[0])
            std::printf("  topic: %s\n", r.topic.data());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    log_program("kivrando-mrcd");
    Args a;
    // The order below decides between options given together: --help comes before --version, then
    // --check, then --status, and any of them keeps the bridge from starting.
    if (!parse(argc, argv, a))
        return EXIT_CANNOT;
    if (a.help) {
        print_usage();
        return 0;
    }
    if (a.version) {
        std::printf("kivrando-mrcd %s (MRC protocol %s)\n", PROGRAM_VERSION, MRC_PROTOCOL);
        return 0;
    }
    if (a.check)
        return check(a);
    if (a.status)
        return status(a);
    char why[TEXT_SIZE];
    if (const char* fault = load(a, why, sizeof why))
        refuse(EXIT_CANNOT, "%s", fault);
    if (const char* fault = settings_fault())
        refuse(EXIT_CANNOT, "%s", fault);
    // Taken while the program is still in the foreground, so a refusal can reach the terminal and
    // the caller's exit code. The lock stays open for the rest of the run.
    int lock = mrc_lock();
    char lock_fn[PATH_SIZE];
    mrc_path("MRCD.LCK", lock_fn, sizeof lock_fn);
    if (lock == MRC_LOCK_TAKEN)
        refuse(EXIT_TAKEN, "another kivrando-mrcd runs on the chat directory %s (it holds %s); one bridge a BBS",
               chatdir.data(), lock_fn);
    if (lock < 0)
        refuse(EXIT_CANNOT, "cannot open its lock file %s (a link, no regular file, or not writable by this user)",
               lock_fn);
    if (settings.mrc_tls && !net_tls_setup(settings.mrc_ca_file.data(), why, sizeof why))
        refuse(EXIT_CANNOT, "%s", why);

    // Static, so the whole record with its tables stays off the stack and lasts until the process
    // ends.
    static Bridge b;
    mrc_clean_name(settings.mrc_bbs_name.data(), b.bbs);
    b.host = settings.mrc_host;
    b.port = hub_port();
    b.tls = settings.mrc_tls;
    // The setting is in seconds and the bridge's clock in milliseconds: 120 becomes 120000.
    b.silence_ms = settings.mrc_timeout * 1000L;
    if (a.foreground)
        log_echo(net_stderr_tty());
    else if (!net_background(why, sizeof why))
        refuse(EXIT_CANNOT, "%s", why);
    net_signals();
    net_stderr_out();
    // The lock file says which process holds it, for the sysop's kill.
    char pid[24];
    // The number is asked for after net_background, because a process that forks into the
    // background goes on under a new one.
    int n = std::snprintf(pid, sizeof pid, "%ld\n", net_pid());
    // The file is emptied first, since "987" written over "12345" would leave the old last digit
    // behind on a line of its own. If this fails the bridge still starts, as the number is only
    // for the sysop.
    if (sh_seek(lock, 0) == 0 && sh_truncate(lock, 0) == 0)
        sh_write(lock, pid, static_cast<std::size_t>(n));
    char map[TEXT_SIZE] = "";
    // Builds text such as "1=lobby, 7=games" for the log. w adds up the lengths wanted, so it
    // passes the buffer's size as soon as an entry is cut. The loop then stops, before the size
    // left could wrap below zero.
    for (int i = 0, w = 0; i < settings.mrc_channels && w >= 0 && static_cast<std::size_t>(w) < sizeof map; ++i)
        w += std::snprintf(map + w, sizeof map - static_cast<std::size_t>(w), "%s%d=%s", i ? ", " : "",
                           settings.mrc_channel[i].channel, settings.mrc_channel[i].room.data());
    sysop_log(Loglevel::notice, "started as %s for the hub %s:%d (%s); channels %s; chat directory %s", b.bbs.data(),
              b.host.data(), b.port, b.tls ? "TLS" : "plain TCP", map, chatdir.data());
    // Returns 0 after a stop on a signal and 3 when the hub called the client too old, the codes
    // that --help lists.
    return bridge_run(b);
}
