// Scale: N instances at once (999: CHAIN.999 is the last chain-file name),
// 25 on each CB channel, idle, then each sending one line. The idle figure
// is the processor time of all of them together, beside N bare processes
// blocked in poll(2); then every line must reach every other instance on
// its channel exactly once and no instance elsewhere. Between the two, ten
// lines a second on channel 1: the wake-ups and processor time they cost
// the doors of the other 39 channels (none, if a line wakes only its own
// channel), and the time from each line's Enter to the channel-1 screens.
#include "harness/door.h"
#include "harness/figures.h"
#include "support/bbs.h"

#include <cstdio>
#include <fstream>

namespace {

constexpr int PER_CHANNEL = 25;
constexpr int WAVE = 50;                // instances started together
constexpr int LINES_MS = 30000;         // for every line to arrive everywhere

int channel_of(int n) { return (n - 1) / PER_CHANNEL + 1; }

long long total_cpu(const std::vector<Term*>& ts)
{
    long long sum = 0;
    for (const Term* t : ts) {
        long long c = cpu_ns(t->pid);
        sum += c > 0 ? c : 0;
    }
    return sum;
}

long long total_runs(const std::vector<Term*>& ts)
{
    long long sum = 0;
    for (const Term* t : ts) {
        long long r = runs(t->pid);
        sum += r > 0 ? r : 0;
    }
    return sum;
}

// Instance n's count of each sender's line, own echo left out. Line k is
// typed as "zq" and k in three digits; it is found by "q" and the digits,
// since a line's first key that arrives just as the editor's interval runs
// out is dropped by the editor (as the design has it): `short_lines`
// counts the lines that came without their "z".
std::vector<int> tokens(const Term& t, int n, int count, long* short_lines = nullptr)
{
    std::vector<int> got(static_cast<std::size_t>(count + 1), 0);
    for (std::size_t f = 0; (f = t.out.find('q', f)) != std::string::npos; ++f) {
        int k = 0;
        if (f + 4 <= t.out.size() && std::sscanf(t.out.c_str() + f + 1, "%3d", &k) == 1 && k >= 1 && k <= count && k != n) {
            ++got[static_cast<std::size_t>(k)];
            if (short_lines && (f == 0 || t.out[f - 1] != 'z'))
                ++*short_lines;
        }
    }
    return got;
}

// Whether every instance shows each line of its channel once, none twice
// and none from elsewhere; `wrong` counts the deviations.
bool all_delivered(const std::vector<Term*>& ts, long& wrong, long& missing, long* short_lines = nullptr)
{
    int count = static_cast<int>(ts.size());
    wrong = missing = 0;
    if (short_lines)
        *short_lines = 0;
    for (int n = 1; n <= count; ++n) {
        std::vector<int> got = tokens(*ts[static_cast<std::size_t>(n - 1)], n, count, short_lines);
        for (int k = 1; k <= count; ++k) {
            int want = k != n && channel_of(k) == channel_of(n) ? 1 : 0;
            int g = got[static_cast<std::size_t>(k)];
            if (g < want)
                missing += want - g;
            else if (g > want)
                wrong += g - want;
        }
    }
    return missing == 0;
}

constexpr int STREAM_GAP_MS = 100;      // ten lines a second
constexpr int STREAM_CHANNEL = 1;

// The line stream's latencies: line k is typed as "zw" and k in four
// digits by instance 1, and found on each other channel-1 screen.
struct Stream {
    std::vector<Term*> readers;
    std::vector<std::size_t> scanned;
    std::vector<long long> sent;
    std::vector<std::vector<char>> seen;   // [reader][k]
    std::vector<double> lat_ms;
    long doubled = 0;
};

void on_stream(void* ctx, Term& t, const char*, std::size_t, long long t_ns)
{
    auto* st = static_cast<Stream*>(ctx);
    for (std::size_t j = 0; j < st->readers.size(); ++j) {
        if (st->readers[j] != &t)
            continue;
        std::size_t& at = st->scanned[j];
        for (std::size_t f; (f = t.out.find("zw", at)) != std::string::npos && f + 6 <= t.out.size();) {
            int k = -1;
            if (std::sscanf(t.out.c_str() + f + 2, "%4d", &k) == 1 && k >= 0 && static_cast<std::size_t>(k) < st->sent.size()) {
                if (st->seen[j][static_cast<std::size_t>(k)])
                    ++st->doubled;
                else {
                    st->seen[j][static_cast<std::size_t>(k)] = 1;
                    st->lat_ms.push_back((t_ns - st->sent[static_cast<std::size_t>(k)]) / 1e6);
                }
            }
            at = f + 6;
        }
        return;
    }
}

// Ten lines a second on channel 1 for secs, every door on: what they cost
// the doors of the other channels, and their road to the channel-1 screens.
void line_stream(std::vector<Term*>& all, double secs, Json& j)
{
    Stream st;
    std::vector<Term*> others, ours;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool here = channel_of(static_cast<int>(i + 1)) == STREAM_CHANNEL;
        (here ? ours : others).push_back(all[i]);
        if (here && i > 0) {
            st.readers.push_back(all[i]);
            st.scanned.push_back(all[i]->out.size());
        }
    }
    int lines = std::max(1, static_cast<int>(secs * 1000 / STREAM_GAP_MS));
    st.seen.assign(st.readers.size(), std::vector<char>(static_cast<std::size_t>(lines), 0));
    long long c0 = total_cpu(others), r0 = total_runs(others), o0 = total_runs(ours), t0 = now_ns();
    for (int k = 0; k < lines; ++k) {
        long long due = t0 + static_cast<long long>(k) * STREAM_GAP_MS * 1000000LL;
        while (now_ns() < due)
            pump(all, static_cast<int>((due - now_ns()) / 1000000 + 1), on_stream, &st);
        char line[16];
        std::snprintf(line, sizeof line, "zw%04d\r", k);
        st.sent.push_back(now_ns());
        term_send(*all[0], line);
    }
    pump_for(all, 1000, on_stream, &st);   // the last lines on their way
    double s = (now_ns() - t0) / 1e9;
    long long c1 = total_cpu(others), r1 = total_runs(others), o1 = total_runs(ours);
    long missing = 0;
    for (const auto& v : st.seen)
        for (char c : v)
            missing += !c;
    Json k;
    k.num("lines", lines);
    k.num("seconds", s);
    k.num("readers", static_cast<double>(st.readers.size()));
    k.num("other_doors", static_cast<double>(others.size()));
    k.num("others_wakeups_per_line", static_cast<double>(r1 - r0) / lines);
    k.num("others_core_fraction", (c1 - c0) / 1e9 / s);
    k.num("channel_wakeups_per_line", static_cast<double>(o1 - o0) / lines);
    k.num("samples", static_cast<double>(st.lat_ms.size()));
    k.num("p50_ms", percentile(st.lat_ms, 50));
    k.num("p99_ms", percentile(st.lat_ms, 99));
    k.num("max_ms", st.lat_ms.empty() ? 0 : st.lat_ms.back());
    k.num("missing", static_cast<double>(missing));
    k.num("doubled", static_cast<double>(st.doubled));
    j.obj("stream", k);
}

int read_int(const char* path)
{
    std::ifstream f(path);
    int v = -1;
    f >> v;
    return v;
}

}  // namespace

Json fig_scale(const Budget& b)
{
    int want = b.scale_n;
    std::vector<std::string> names;
    for (int n = 1; n <= want; ++n) {
        char s[32];
        std::snprintf(s, sizeof s, "CALLER %03d", n);
        names.push_back(s);
    }
    Json j;
    j.num("wanted", want);
    j.num("pty_max", read_int("/proc/sys/kernel/pty/max"));
    j.num("pty_in_use_before", read_int("/proc/sys/kernel/pty/nr"));
    Bbs bbs(want, names);
    std::vector<Term> terms(static_cast<std::size_t>(want));
    std::vector<Term*> all;
    std::string stopped;
    long long t_start = now_ns();
    for (int first = 1; first <= want && stopped.empty(); first += WAVE) {
        int last = std::min(want, first + WAVE - 1);
        std::vector<Term*> wave;
        for (int n = first; n <= last; ++n) {
            Term& t = terms[static_cast<std::size_t>(n - 1)];
            if (!term_spawn(t, bbs.door(n, n, 1))) {
                stopped = "no pseudo-terminal or process left at instance " + std::to_string(n);
                break;
            }
            all.push_back(&t);
            wave.push_back(&t);
        }
        for (std::size_t w = 0; w < wave.size(); ++w) {
            int n = first + static_cast<int>(w);
            if (!at_menu(all, *wave[w]) || !menu_to_cb(all, *wave[w], channel_of(n))) {
                stopped = "instance " + std::to_string(n) + " did not reach its channel";
                break;
            }
        }
    }
    if (!stopped.empty()) {
        j.str("stopped", stopped);
        end_all(all, STEP_MS);
        return j;
    }
    j.num("instances", static_cast<double>(all.size()));
    j.num("start_s", (now_ns() - t_start) / 1e9);
    settle(all, b.ms(1500), 60000);   // every arrival line shown
    // Each door on a channel holds one inotify instance, until the user's
    // limit is reached; those beyond it wait by their interval.
    int watched = 0;
    for (const Term* t : all)
        watched += inotify_instances(t->pid) > 0 ? 1 : 0;
    j.num("watched", watched);
    j.num("inotify_max_user_instances", read_int("/proc/sys/fs/inotify/max_user_instances"));

    long long c0 = total_cpu(all), r0 = total_runs(all), t0 = now_ns();
    pump_for(all, static_cast<int>(b.scale_idle_s * 1000));
    double secs = (now_ns() - t0) / 1e9;
    long long c1 = total_cpu(all), r1 = total_runs(all);
    j.num("idle_s", secs);
    j.num("idle_core_fraction", (c1 - c0) / 1e9 / secs);
    j.num("idle_wakeups_per_s", static_cast<double>(r1 - r0) / secs);

    line_stream(all, b.stream_s, j);
    settle(all, b.ms(1500), 20000);
    for (Term* t : all)
        term_clear(*t);
    long long l0 = now_ns();
    for (std::size_t i = 0; i < all.size(); ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "zq%03d\r", static_cast<int>(i + 1));
        term_send(*all[i], line);
    }
    long wrong = 0, missing = 0;
    long long end = l0 + LINES_MS * 1000000LL;
    bool done = false;
    while (!(done = all_delivered(all, wrong, missing)) && now_ns() < end)
        pump_for(all, 200);
    j.num("lines_delivered_s", done ? (now_ns() - l0) / 1e9 : -1);
    pump_for(all, b.ms(1200));   // a doubled line would show by the next poll
    long short_lines = 0;
    all_delivered(all, wrong, missing, &short_lines);
    j.num("lines_missing", static_cast<double>(missing));
    j.num("lines_first_key_dropped", static_cast<double>(short_lines));
    j.num("lines_wrong", static_cast<double>(wrong));
    end_all(all, STEP_MS);

    // The limit: as many bare processes, blocked in poll(2).
    std::vector<Term> bares(all.size());
    std::vector<Term*> ball;
    for (auto& t : bares)
        if (term_spawn(t, bare_launch({"--bare-poll"})))
            ball.push_back(&t);
    settle(ball, b.ms(300), 5000);
    c0 = total_cpu(ball);
    t0 = now_ns();
    pump_for(ball, static_cast<int>(b.scale_limit_s * 1000));
    secs = (now_ns() - t0) / 1e9;
    j.num("bare_processes", static_cast<double>(ball.size()));
    j.num("bare_core_fraction", (total_cpu(ball) - c0) / 1e9 / secs);
    end_all(ball, STEP_MS);
    return j;
}
