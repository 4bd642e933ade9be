// The who's-on listing of 250 and of 999 instances, beside the bare
// open/read/close pairs that the same listing needs: one per instance
// record, and one per user record for every instance with a caller. Each
// size is measured with every instance waiting for a call (no user record
// read) and with a caller on every instance.
#include "host/fixture.h"
#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A data directory with INSTANCE.DAT of n instances and USER.LST of n
// callers, removed afterwards.
struct Listing {
    std::string dir;
    Listing(int n, bool callers)
    {
        char tmpl[] = "/tmp/kivlisting.XXXXXX";
        dir = mkdtemp(tmpl) ? std::string(tmpl) + "/" : "";
        std::snprintf(datadir.data(), datadir.size(), "%s", dir.c_str());
        std::vector<Instancerec> records(static_cast<std::size_t>(n) + 1);
        std::vector<std::string> names;
        for (int i = 0; i <= n; ++i) {
            Instancerec& r = records[static_cast<std::size_t>(i)];
            r.number = static_cast<std::int16_t>(i);
            r.user = static_cast<std::int16_t>(callers && i > 0 ? i : 0);
            r.loc = callers ? (i % 3 == 0 ? LOC_KIVRANDO : 29) : LOC_WAITING;
            r.subloc = static_cast<std::uint16_t>(i % 41);
            if (i > 0)
                names.push_back("CALLER NUMBER " + std::to_string(i));
        }
        write_all(dir + "INSTANCE.DAT", instance_file(records));
        write_all(dir + "USER.LST", user_file(names));
    }
    ~Listing() { std::filesystem::remove_all(dir); }
    static void write_all(const std::string& fn, const std::string& s)
    {
        std::FILE* f = std::fopen(fn.c_str(), "wb");
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
};

void BM_WhosOn(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    Listing fx(n, state.range(1) != 0);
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
BENCHMARK(BM_WhosOn)->ArgNames({"instances", "callers"})->Args({250, 0})->Args({250, 1})->Args({999, 0})->Args({999, 1})->Unit(benchmark::kMicrosecond);

// The limit: the same reads with nothing around them.
void BM_BarePairs(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    bool callers = state.range(1) != 0;
    Listing fx(n, callers);
    std::string inst = fx.dir + "INSTANCE.DAT", users = fx.dir + "USER.LST";
    char b[USERREC_SIZE];
    for (auto _ : state) {
        for (int i = 1; i <= n; ++i) {
            int fd = open(inst.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(pread(fd, b, INSTANCEREC_SIZE, static_cast<off_t>(i) * INSTANCEREC_SIZE));
            close(fd);
            if (!callers)
                continue;
            fd = open(users.c_str(), O_RDONLY | O_CLOEXEC);
            benchmark::DoNotOptimize(pread(fd, b, USERREC_SIZE, static_cast<off_t>(i) * USERREC_SIZE));
            close(fd);
        }
    }
}
BENCHMARK(BM_BarePairs)->ArgNames({"instances", "callers"})->Args({250, 0})->Args({250, 1})->Args({999, 0})->Args({999, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
