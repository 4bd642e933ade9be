// The costs of node coordination on a local file system: one writer's
// open-append-close (a chat record), one length poll (a chat reader's look
// for new records) and one who's-on listing of 250 instances.
#include "node/node.h"
#include "term/term.h"
#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A scratch data directory for one benchmark, removed afterwards.
struct Scratch {
    std::string dir;
    Scratch()
    {
        char tmpl[] = "/tmp/kivbench.XXXXXX";
        dir = mkdtemp(tmpl) ? std::string(tmpl) + "/" : "";
        std::snprintf(datadir.data(), datadir.size(), "%s", dir.c_str());
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return dir + name; }
};

void write_bytes(const std::string& fn, const void* p, std::size_t n)
{
    std::FILE* f = std::fopen(fn.c_str(), "ab");
    std::fwrite(p, 1, n, f);
    std::fclose(f);
}

void BM_WriterOpenAppendClose(benchmark::State& state)
{
    Scratch s;
    std::string fn = s.path("CHANEL07.CB");
    write_bytes(fn, "", 0);
    char rec[128] = "ALICE: a line of chat";
    long n = 0;
    for (auto _ : state) {
        int h = open_w_exist(fn.c_str(), ACCESS_APPEND);
        sh_write(h, rec, sizeof rec);
        sh_close(h);
        if (++n % 8192 == 0)
            truncate(fn.c_str(), 0);   // keep the file small; a rare, cheap step
    }
}
BENCHMARK(BM_WriterOpenAppendClose);

void BM_LengthPoll(benchmark::State& state)
{
    Scratch s;
    std::string fn = s.path("CHATFILE.FOR");
    std::string body(4096, 'x');
    write_bytes(fn, body.data(), body.size());
    for (auto _ : state) {
        int h = open_r(fn.c_str());
        benchmark::DoNotOptimize(sh_length(h));
        sh_close(h);
    }
}
BENCHMARK(BM_LengthPoll);

void BM_WhosOn250(benchmark::State& state)
{
    Scratch s;
    constexpr int INSTANCES = 250;
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    write_bytes(s.path("INSTANCE.DAT"), b.data(), b.size());
    for (int i = 1; i <= INSTANCES; ++i) {
        Instancerec r;
        r.number = static_cast<std::int16_t>(i);
        r.user = static_cast<std::int16_t>(i);
        r.loc = static_cast<std::uint16_t>(i % 4 == 0 ? LOC_WAITING : i % 4 == 1 ? LOC_KIVRANDO : 29);
        r.subloc = static_cast<std::uint16_t>(i % 41);
        encode(r, b);
        write_bytes(s.path("INSTANCE.DAT"), b.data(), b.size());
    }
    std::array<std::uint8_t, USERREC_SIZE> ub{};
    write_bytes(s.path("USER.LST"), ub.data(), ub.size());
    for (int i = 1; i <= INSTANCES; ++i) {
        Userrec u;
        char name[32];
        std::snprintf(name, sizeof name, "CALLER NUMBER %d", i);
        put_text(u.name, name);
        encode(u, ub);
        write_bytes(s.path("USER.LST"), ub.data(), ub.size());
    }
    ansi = 1;
    std::string sink;
    out_capture(&sink);
    for (auto _ : state) {
        sink.clear();
        print_inst_status(0);
    }
    out_capture(nullptr);
    state.counters["bytes"] = static_cast<double>(sink.size());
}
BENCHMARK(BM_WhosOn250);

}  // namespace
