// The costs of node coordination on a local file system: one writer's
// open-append-close (a chat record), one length poll (a chat reader's look
// for new records). The who's-on listing has its own program (listing_bench).
#include "node/node.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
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

}  // namespace
