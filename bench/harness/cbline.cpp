// CB line latency: one instance sends lines at uneven gaps; the time from
// its Enter to the line on the screens of the others on the channel. A
// reader shows what arrived when its interval (cb_delay x 100 ms) runs out,
// so the interval is the limit and the figure is a fraction of it.
#include "harness/door.h"
#include "harness/figures.h"
#include "support/bbs.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int CB_DELAY = 5;                    // tenths of a second: a 500 ms interval
constexpr int READERS = 2;
// Line k is typed as "zq" and k in three digits, and found by "q" and the
// digits: a line's first key that arrives just as the editor's interval runs
// out is dropped by the editor, as the design has it (counted apart).
constexpr std::string_view TOKEN = "q";

struct Lines {
    std::vector<Term*> readers;
    std::vector<std::size_t> scanned;          // [reader]: t.out scanned up to here
    std::vector<long long> sent;               // [k]: when line k's Enter went
    std::vector<std::vector<char>> seen;       // [reader][k]
    std::vector<double> lat_ms;
    long doubled = 0;
    long short_lines = 0;
};

void on_read(void* ctx, Term& t, const char*, std::size_t, long long t_ns)
{
    auto* ls = static_cast<Lines*>(ctx);
    for (std::size_t j = 0; j < ls->readers.size(); ++j) {
        if (ls->readers[j] != &t)
            continue;
        std::size_t& at = ls->scanned[j];
        for (std::size_t f; (f = t.out.find(TOKEN, at)) != std::string::npos && f + 4 <= t.out.size(); ) {
            int k = 0;
            bool ok = std::sscanf(t.out.c_str() + f + 1, "%3d", &k) == 1 && k >= 0 &&
                      static_cast<std::size_t>(k) < ls->sent.size();
            if (ok && ls->seen[j][k])
                ++ls->doubled;
            else if (ok) {
                ls->seen[j][k] = 1;
                ls->lat_ms.push_back((t_ns - ls->sent[k]) / 1e6);
                if (f == 0 || t.out[f - 1] != 'z')
                    ++ls->short_lines;
            }
            at = f + 4;
        }
    }
}

}  // namespace

Json fig_cbline(const Budget& b)
{
    Bbs bbs(4);
    for (int n = 1; n <= READERS + 1; ++n)
        bbs.write_cfg(n, CB_DELAY);
    Term sender;
    std::vector<Term> rs(READERS);
    std::vector<Term*> all{&sender};
    for (auto& r : rs)
        all.push_back(&r);
    for (int n = 0; n <= READERS; ++n) {
        Term& t = *all[static_cast<std::size_t>(n)];
        if (!term_spawn(t, bbs.door(n + 1, n + 1, 1)) || !at_menu(all, t) || !menu_to_cb(all, t, 1)) {
            Json none;
            none.str("error", "CB chat not reached");
            return none;
        }
    }
    settle(all, b.ms(1200), 5000);   // the arrival lines are shown at the readers' next polls
    Lines ls;
    for (auto& r : rs) {
        ls.readers.push_back(&r);
        ls.scanned.push_back(r.out.size());
    }
    ls.seen.assign(READERS, std::vector<char>(static_cast<std::size_t>(b.cb_lines), 0));
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> gap(200, 800);
    for (int k = 0; k < b.cb_lines; ++k) {
        pump_for(all, gap(rng), on_read, &ls);
        char line[16];
        std::snprintf(line, sizeof line, "zq%03d\r", k);
        ls.sent.push_back(now_ns());
        term_send(sender, line);
    }
    pump_for(all, b.ms(2 * CB_DELAY * 100 + 500), on_read, &ls);
    long missing = 0;
    for (auto& v : ls.seen)
        for (char s : v)
            missing += !s;
    double interval = CB_DELAY * 100.0;
    Json j;
    j.num("interval_ms", interval);
    j.num("samples", static_cast<double>(ls.lat_ms.size()));
    j.num("p50_ms", percentile(ls.lat_ms, 50));
    j.num("p99_ms", percentile(ls.lat_ms, 99));
    j.num("max_ms", ls.lat_ms.empty() ? 0 : ls.lat_ms.back());
    j.num("p50_fraction", percentile(ls.lat_ms, 50) / interval);
    j.num("max_fraction", (ls.lat_ms.empty() ? 0 : ls.lat_ms.back()) / interval);
    j.num("missing", static_cast<double>(missing));
    j.num("doubled", static_cast<double>(ls.doubled));
    j.num("first_key_dropped", static_cast<double>(ls.short_lines));
    for (Term* t : all)
        term_end(all, *t, STEP_MS);
    return j;
}
