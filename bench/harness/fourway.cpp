// Four-way keystroke latency: P participants each type their own letter at
// 10 keys a second; the time from a key written into one participant's
// terminal to that letter read from each other participant's terminal.
// Letters are chosen that no escape sequence of the door contains, so the
// k-th letter of participant i on any screen is i's k-th key. The limit is
// the same road with nothing else on it: a bare writer that appends each
// key to a file, and a bare reader woken by inotify that redraws it with
// one write; and that road under the same load, as many bare participants
// typing and redrawing as there are doors, in turns with the doors. Below
// all of them the machine's floor: two bare processes relaying each key
// through a pipe from one terminal to the other, with no file on the way.
#include "harness/door.h"
#include "harness/figures.h"
#include "support/bbs.h"

#include <cstring>
#include <sys/stat.h>
#include <random>

namespace {

constexpr long long KEY_GAP_NS = 100000000;   // 10 keys a second
constexpr char LETTERS[] = "abce";             // in no sequence of the door (SGR ends in m, cursor moves in H)
constexpr int DRAIN_MS = 500;                  // for keys still on their way when typing stops

struct Typing {
    std::vector<Term*> typists;                  // participant i types LETTERS[i]
    std::vector<Term*> readers;                  // whose screens are watched
    std::vector<std::vector<long long>> sent;    // [i]: when each key went
    std::vector<std::vector<long>> got;          // [reader][i]: letters of i seen
    std::vector<double> lat_us;                  // over every period typed
    long expected = 0, seen = 0;
};

void on_read(void* ctx, Term& t, const char* p, std::size_t n, long long t_ns)
{
    auto* ty = static_cast<Typing*>(ctx);
    std::size_t j = 0;
    while (j < ty->readers.size() && ty->readers[j] != &t)
        ++j;
    if (j == ty->readers.size())
        return;
    for (std::size_t k = 0; k < n; ++k) {
        const char* at = std::strchr(LETTERS, p[k]);
        if (!at || p[k] == 0)
            continue;
        std::size_t i = static_cast<std::size_t>(at - LETTERS);
        if (i >= ty->typists.size() || ty->typists[i] == &t)
            continue;
        long idx = ty->got[j][i]++;
        if (static_cast<std::size_t>(idx) < ty->sent[i].size())
            ty->lat_us.push_back((t_ns - ty->sent[i][idx]) / 1e3);
    }
}

// Every typist types for secs, while every terminal of `all` is read; the
// latencies and the keys missing are added to ty's.
void type_for(std::vector<Term*>& all, Typing& ty, double secs, unsigned seed, int drain_ms)
{
    std::size_t P = ty.typists.size();
    ty.sent.assign(P, {});
    ty.got.assign(ty.readers.size(), std::vector<long>(P, 0));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long long> jitter(-20000000, 20000000);
    long long start = now_ns();
    long long end = start + static_cast<long long>(secs * 1e9);
    std::vector<long long> next(P);
    for (std::size_t i = 0; i < P; ++i)
        next[i] = start + static_cast<long long>(i) * KEY_GAP_NS / static_cast<long long>(P);
    for (;;) {
        std::size_t i = 0;
        for (std::size_t k = 1; k < P; ++k)
            if (next[k] < next[i])
                i = k;
        if (next[i] >= end)
            break;
        long long now = now_ns();
        if (now < next[i]) {
            pump(all, static_cast<int>((next[i] - now + 999999) / 1000000), on_read, &ty);   // rounded up: no spin
            continue;
        }
        char key = LETTERS[i];
        ty.sent[i].push_back(now_ns());
        term_send(*ty.typists[i], std::string_view(&key, 1));
        next[i] += KEY_GAP_NS + jitter(rng);
    }
    pump_for(all, drain_ms, on_read, &ty);
    for (std::size_t j = 0; j < ty.readers.size(); ++j)
        for (std::size_t i = 0; i < P; ++i) {
            if (ty.typists[i] == ty.readers[j])
                continue;
            ty.expected += static_cast<long>(ty.sent[i].size());
            ty.seen += std::min<long>(ty.got[j][i], static_cast<long>(ty.sent[i].size()));
        }
}

// p50, p99, max and the keys missing.
Json summary(Typing& ty)
{
    Json j;
    j.num("samples", static_cast<double>(ty.lat_us.size()));
    j.num("p50_us", percentile(ty.lat_us, 50));
    j.num("p99_us", percentile(ty.lat_us, 99));
    j.num("max_us", ty.lat_us.empty() ? 0 : ty.lat_us.back());
    j.num("missing", static_cast<double>(ty.expected - ty.seen));
    return j;
}

// One group of P participants, each typing its own letter and watching
// every screen.
void all_type(Typing& ty, std::vector<Term>& terms)
{
    for (auto& t : terms) {
        ty.typists.push_back(&t);
        ty.readers.push_back(&t);
    }
}

// The door's participants (instances 1 to P in four-way chat) beside the
// same road under the same load: P bare participants, each typing its
// letter and redrawing every record (its own too, as the door does) with
// one write per wake-up. The two groups type in turns of a fifth of the
// time each, so that the load of a shared machine falls on both alike.
void participants(int P, const Budget& b, Json& door_out, Json& bare_out)
{
    constexpr int TURNS = 5;
    Bbs bbs(4);
    TempDir dir;
    std::string fn = dir.path + "/CHATFILE.FOR";
    write_file(fn, "");
    std::vector<Term> doors(static_cast<std::size_t>(P)), bares(static_cast<std::size_t>(P));
    std::vector<Term*> all;
    for (auto& t : doors)
        all.push_back(&t);
    for (auto& t : bares)
        all.push_back(&t);
    for (int i = 0; i < P; ++i) {
        Term& t = doors[static_cast<std::size_t>(i)];
        if (!term_spawn(t, bbs.door(i + 1, i + 1, 1)) || !at_menu(all, t) || !menu_to_fourway(all, t)) {
            door_out.str("error", "four-way chat not reached");
            return;
        }
        if (!term_spawn(bares[static_cast<std::size_t>(i)], bare_launch({"--bare-peer", dir.path, fn, std::to_string(i + 1)})))
            return;
    }
    settle(all, b.ms(300), 3000);
    Typing door_ty, bare_ty;
    all_type(door_ty, doors);
    all_type(bare_ty, bares);
    for (int k = 0; k < TURNS; ++k) {
        type_for(all, bare_ty, b.fourway_s / TURNS, 7 + static_cast<unsigned>(k), b.ms(DRAIN_MS));
        type_for(all, door_ty, b.fourway_s / TURNS, 7 + static_cast<unsigned>(k), b.ms(DRAIN_MS));
    }
    door_out = summary(door_ty);
    bare_out = summary(bare_ty);
    for (Term* t : all)
        term_end(all, *t, STEP_MS);
}

// One bare writer and one bare reader: the road alone.
Json bare_pair(const Budget& b)
{
    TempDir dir;
    std::string fn = dir.path + "/CHATFILE.FOR";
    write_file(fn, "");
    Term w, r;
    std::vector<Term*> all{&w, &r};
    if (!term_spawn(r, bare_launch({"--bare-reader", dir.path, fn})) || !term_spawn(w, bare_launch({"--bare-writer", fn})))
        return {};
    settle(all, b.ms(300), 1000);
    Typing ty;
    ty.typists = {&w};
    ty.readers = {&r};
    type_for(all, ty, b.fourway_s, 7, b.ms(DRAIN_MS));
    Json j = summary(ty);
    for (Term* t : all)
        term_end(all, *t, STEP_MS);
    return j;
}

// The machine's floor: a key from one terminal to another through two
// bare processes and a pipe between them, no file at all.
Json floor_pair(const Budget& b)
{
    TempDir dir;
    std::string fifo = dir.path + "/relay";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        return {};
    Term in, out;
    std::vector<Term*> all{&in, &out};
    if (!term_spawn(out, bare_launch({"--bare-relay-out", fifo})) || !term_spawn(in, bare_launch({"--bare-relay-in", fifo})))
        return {};
    settle(all, b.ms(300), 1000);
    Typing ty;
    ty.typists = {&in};
    ty.readers = {&out};
    type_for(all, ty, b.fourway_s, 7, b.ms(DRAIN_MS));
    Json j = summary(ty);
    for (Term* t : all)
        term_end(all, *t, STEP_MS);
    return j;
}

}  // namespace

Json fig_fourway(const Budget& b)
{
    Json j;
    j.obj("floor", floor_pair(b));
    j.obj("bare", bare_pair(b));
    struct Run { int P; const char* bare; const char* door; };
    for (const Run& r : {Run{2, "bare2", "p2"}, Run{4, "bare4", "p4"}}) {
        Json door, bare;
        participants(r.P, b, door, bare);
        j.obj(r.bare, bare);
        j.obj(r.door, door);
    }
    return j;
}
