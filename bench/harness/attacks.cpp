// Cheap loops against expensive doors: another local user's stream of
// changes to the shared directories, each run for a period beside real
// doors waiting in the menu (delivering their own messages), on a CB
// channel and in four-way chat, all in one chat directory of 100,000
// names (the doors keep their own table there, so their message files
// come there too). The processor time of each door over the period is set
// beside the attacker's, measured in the same run from the kernel's
// per-task statistics: the goal is a door spending at most twice what the
// attacker spends, and under 5% of a core, whatever the rate.
#include "harness/door.h"
#include "harness/figures.h"
#include "support/bbs.h"

#include "fourway/fourway.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int NAMES = 100000;                 // the directory's size before the attacks
constexpr int SMOKE_NAMES = 200;
constexpr int PACKED = 1000;                  // message files packed with messages
constexpr int SMOKE_PACKED = 5;
constexpr int PASTE_PER_S = 1000;             // keys a second a pasting caller sends
constexpr const char* FLOOD_RECORD = "02006b00000000";   // a four-way record of instance 2: "k"

struct Doors {
    Bbs bbs{4};
    Term menu, cb, fw, fw2;
    std::vector<Term*> all{&menu, &cb, &fw, &fw2};
    std::string error;
};

// The doors at their places: 1 at the menu, 2 on channel 7, 3 and 4 in
// four-way chat (4 only for the paste).
bool seat(Doors& d)
{
    d.bbs.no_wwiv_files();
    bool ok = term_spawn(d.menu, d.bbs.door(1, 1)) && at_menu(d.all, d.menu) &&
              term_spawn(d.cb, d.bbs.door(2, 2)) && at_menu(d.all, d.cb) && menu_to_cb(d.all, d.cb, 7) &&
              term_spawn(d.fw, d.bbs.door(3, 3)) && at_menu(d.all, d.fw) && menu_to_fourway(d.all, d.fw);
    if (!ok)
        d.error = "doors not at their places";
    return ok;
}

void fill_names(const std::string& dir, int n)
{
    for (int i = 0; i < n; ++i) {
        char fn[4096];
        std::snprintf(fn, sizeof fn, "%sname%06d", dir.c_str(), i);
        int fd = open(fn, O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
        if (fd >= 0)
            close(fd);
    }
}

struct Watched {
    const char* name;
    Term* t;
    long long cpu0 = 0, runs0 = 0;
    std::size_t out0 = 0;
};

// One attack: the attacker started, the doors' and its processor time
// over secs, and what each door wrote to its caller meanwhile.
Json run_attack(Doors& d, std::vector<std::string> args, double secs, std::vector<Watched> doors)
{
    Term attacker;
    std::vector<Term*> all = d.all;
    for (Watched& w : doors) {
        w.cpu0 = cpu_ns(w.t->pid);
        w.runs0 = runs(w.t->pid);
        w.out0 = w.t->out.size();
    }
    long long t0 = now_ns();
    if (!term_spawn(attacker, bare_launch(std::move(args)))) {
        Json none;
        none.str("error", "attacker not started");
        return none;
    }
    all.push_back(&attacker);
    pump_for(all, static_cast<int>(secs * 1000));
    double s = (now_ns() - t0) / 1e9;
    long long a = cpu_ns(attacker.pid);
    Json j;
    j.num("seconds", s);
    j.num("attacker_cpu_ms", a / 1e6);
    j.num("attacker_core_fraction", a / 1e9 / s);
    for (Watched& w : doors) {
        Json k;
        long long c = cpu_ns(w.t->pid) - w.cpu0;
        k.num("cpu_ms", c / 1e6);
        k.num("core_fraction", c / 1e9 / s);
        k.num("of_attacker", a > 0 ? static_cast<double>(c) / static_cast<double>(a) : 0);
        k.num("wakeups", static_cast<double>(runs(w.t->pid) - w.runs0));
        k.num("bytes_to_caller", static_cast<double>(w.t->out.size() - w.out0));
        j.obj(w.name, k);
    }
    term_end(all, attacker, STEP_MS);
    settle(d.all, 300, 5000);
    return j;
}

// A caller pasting into four-way chat: PASTE_PER_S keys a second into
// door 4's terminal for secs; door 3 is the other participant. The
// "attacker" here is door 4, which does the paster's work.
Json run_paste(Doors& d, double secs)
{
    if (!(term_spawn(d.fw2, d.bbs.door(4, 4)) && at_menu(d.all, d.fw2) && menu_to_fourway(d.all, d.fw2))) {
        Json none;
        none.str("error", "second four-way door not reached");
        return none;
    }
    settle(d.all, 300, 5000);
    std::string cf = d.bbs.chat + "CHATFILE.FOR";
    long long len0 = static_cast<long long>(read_file(cf).size());
    long long o0 = cpu_ns(d.fw.pid), p0 = cpu_ns(d.fw2.pid);
    long long t0 = now_ns(), end = t0 + static_cast<long long>(secs * 1e9);
    constexpr int CHUNK = 10;
    std::string keys(CHUNK, 'p');
    while (now_ns() < end) {
        term_send(d.fw2, keys);
        pump(d.all, CHUNK * 1000 / PASTE_PER_S);
    }
    double s = (now_ns() - t0) / 1e9;
    settle(d.all, 300, 5000);
    long long other = cpu_ns(d.fw.pid) - o0, paster = cpu_ns(d.fw2.pid) - p0;
    long long grown = static_cast<long long>(read_file(cf).size()) - len0;
    Json j;
    j.num("seconds", s);
    j.num("keys_pasted", PASTE_PER_S * s);
    j.num("paster_door_cpu_ms", paster / 1e6);
    j.num("other_door_cpu_ms", other / 1e6);
    j.num("other_core_fraction", other / 1e9 / s);
    j.num("other_of_paster", paster > 0 ? static_cast<double>(other) / static_cast<double>(paster) : 0);
    j.num("chat_file_bytes_per_hour", grown / s * 3600);
    return j;
}

}  // namespace

Json fig_attacks(const Budget& b)
{
    Doors d;
    Json j;
    if (!seat(d)) {
        j.str("error", d.error);
        end_all(d.all, STEP_MS);
        return j;
    }
    std::string dir = d.bbs.chat;   // the chat directory, and with the doors' own table the data directory
    int names = b.smoke ? SMOKE_NAMES : NAMES;
    fill_names(dir, names);
    j.num("names_in_directory", names);
    settle(d.all, 500, 10000);
    std::vector<Watched> waiting = {{"menu", &d.menu}, {"cb", &d.cb}, {"fourway", &d.fw}};
    std::string sdir = dir.substr(0, dir.size() - 1);
    struct Run { const char* name; std::vector<std::string> args; };
    const Run runs_[] = {
        {"names_1ms", {"--attack-names", sdir, "1000"}},
        {"names_flat", {"--attack-names", sdir, "0"}},
        {"append_1ms", {"--attack-append", dir + "CHANEL09.CB", "30313233343536373839", "1000"}},
        {"append_flat", {"--attack-append", dir + "CHANEL09.CB", "30313233343536373839", "0"}},
        {"flood_1ms", {"--attack-append", dir + "CHATFILE.FOR", FLOOD_RECORD, "1000"}},
        {"flood_flat", {"--attack-append", dir + "CHATFILE.FOR", FLOOD_RECORD, "0"}},
    };
    for (const Run& r : runs_) {
        std::fprintf(stderr, "kivbench: attacks: %s\n", r.name);
        j.obj(r.name, run_attack(d, r.args, b.attack_s, waiting));
    }
    std::fprintf(stderr, "kivbench: attacks: packed\n");
    int packed = b.smoke ? SMOKE_PACKED : PACKED;
    j.obj("packed", run_attack(d, {"--attack-packed", sdir, "1", std::to_string(packed)}, b.attack_s, {{"menu", &d.menu}}));
    j.num("packed_files", packed);
    std::fprintf(stderr, "kivbench: attacks: paste\n");
    j.obj("paste", run_paste(d, b.attack_s));
    end_all(d.all, STEP_MS);
    return j;
}
