// Idle cost and start-up. An idle instance must wait in the kernel, not
// spin: its processor time over the idle period is set beside that of a
// bare process blocked in poll(2) in a terminal of its own. Start-up is
// the time from the fork to the first byte of the menu, beside /bin/true
// started the same way (fork, pseudo-terminal, exec) up to its exit.
#include "harness/door.h"
#include "harness/figures.h"
#include "support/bbs.h"

#include <sys/wait.h>

namespace {

struct Idler {
    const char* name;
    Term t;
    bool ready = false;
    long long cpu0 = 0, runs0 = 0;
};

void first_read(void* ctx, Term&, const char*, std::size_t, long long t_ns)
{
    auto* at = static_cast<long long*>(ctx);
    if (*at == 0)
        *at = t_ns;
}

// Spawns l and returns the time from just before the fork to the first byte
// read (or, when want_exit, to the end of its output). The processor time is
// that of the whole run (for the door: start, menu, leaving on the hang-up),
// which the machine's load does not stretch as it stretches the wall clock.
double time_start(const Launch& l, bool want_exit, long& rss_kib, double& cpu_ms)
{
    Term t;
    std::vector<Term*> all{&t};
    long long first = 0;
    long long t0 = now_ns();
    if (!term_spawn(t, l))
        return -1;
    long long end = t0 + STEP_MS * 1000000LL;
    while (t.master >= 0 && now_ns() < end && (want_exit || first == 0))
        pump(all, 50, first_read, &first);
    long long t1 = want_exit ? now_ns() : first;
    if (!want_exit)
        at_menu(all, t);
    term_end(all, t, STEP_MS);
    rss_kib = t.maxrss_kib;
    cpu_ms = t.cpu_ms;
    return (t1 - t0) / 1e6;
}

}  // namespace

Json fig_idle(const Budget& b)
{
    Bbs cbbs(4), fbbs(4);
    Idler menu{"menu", {}}, cb{"cb", {}}, fw{"fourway", {}}, bare{"bare_poll", {}};
    std::vector<Term*> all{&menu.t, &cb.t, &fw.t, &bare.t};
    menu.ready = term_spawn(menu.t, cbbs.door(1, 1, 1)) && at_menu(all, menu.t);
    cb.ready = term_spawn(cb.t, cbbs.door(2, 2, 1)) && at_menu(all, cb.t) && menu_to_cb(all, cb.t, 1);
    fw.ready = term_spawn(fw.t, fbbs.door(1, 1, 1)) && at_menu(all, fw.t) && menu_to_fourway(all, fw.t);
    bare.ready = term_spawn(bare.t, bare_launch({"--bare-poll"}));
    settle(all, b.ms(300), 3000);
    Idler* idlers[] = {&menu, &cb, &fw, &bare};
    for (Idler* i : idlers) {
        i->cpu0 = cpu_ns(i->t.pid);
        i->runs0 = runs(i->t.pid);
    }
    long long t0 = now_ns();
    pump_for(all, static_cast<int>(b.idle_s * 1000));
    double secs = (now_ns() - t0) / 1e9;
    Json j;
    j.num("seconds", secs);
    for (Idler* i : idlers) {
        Json k;
        long long c = cpu_ns(i->t.pid), r = runs(i->t.pid);
        if (!i->ready || c < 0) {
            j.null(i->name);
            continue;
        }
        k.num("cpu_ms", (c - i->cpu0) / 1e6);
        k.num("core_fraction", (c - i->cpu0) / 1e9 / secs);
        k.num("wakeups_per_s", static_cast<double>(r - i->runs0) / secs);
        j.obj(i->name, k);
    }
    for (Term* t : all)
        term_end(all, *t, STEP_MS);
    return j;
}

Json fig_startup(const Budget& b)
{
    Bbs bbs(4);
    std::vector<double> door, bare, door_cpu, bare_cpu;
    long door_rss = 0, bare_rss = 0;
    Launch truth;
    truth.argv = {"/bin/true"};
    for (int i = 0; i < b.starts; ++i) {
        long rss = 0;
        double cpu = 0;
        double ms = time_start(bbs.door(1, 1, 1), false, rss, cpu);
        if (ms >= 0) {
            door.push_back(ms);
            door_cpu.push_back(cpu);
        }
        door_rss = std::max(door_rss, rss);
        ms = time_start(truth, true, rss, cpu);
        if (ms >= 0) {
            bare.push_back(ms);
            bare_cpu.push_back(cpu);
        }
        bare_rss = std::max(bare_rss, rss);
    }
    Json j;
    j.num("runs", static_cast<double>(door.size()));
    j.num("door_p50_ms", percentile(door, 50));
    j.num("door_p90_ms", percentile(door, 90));
    j.num("true_p50_ms", percentile(bare, 50));
    j.num("true_p90_ms", percentile(bare, 90));
    j.num("door_cpu_p50_ms", percentile(door_cpu, 50));
    j.num("true_cpu_p50_ms", percentile(bare_cpu, 50));
    j.num("door_maxrss_kib", static_cast<double>(door_rss));
    j.num("true_maxrss_kib", static_cast<double>(bare_rss));
    return j;
}
