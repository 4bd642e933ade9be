// The who's-on listing of 250 and of 999 instances, beside a bare program
// that reads the same files and writes the same bytes, beside the bare reads
// alone that the same listing needs: one open, read and close of INSTANCE.DAT,
// and for the instances with a caller one open of USER.LST, one pread per
// user record and its close; and beside the bare open/read/close pairs of
// one open per record. Each size is measured with every instance waiting
// for a call (no user record read) and with a caller on every instance.
// And the listing of 250 live doors in KIVRANDO with the door's own
// table, with and without the liveness test of each record against the
// presence file's locks.
#include "host/fixture.h"
#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A data directory with INSTANCE.DAT of n instances and USER.LST of n
// callers, removed afterwards.
struct Listing {
    std::string dir;
    Listing(int n, bool callers, std::uint16_t loc = 0)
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
            r.loc = loc != 0 ? loc : callers ? (i % 3 == 0 ? LOC_KIVRANDO : 29) : LOC_WAITING;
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

// The menu form of the listing, over and over, into a sink.
void list_all(benchmark::State& state)
{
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

void BM_WhosOn(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    Listing fx(n, state.range(1) != 0);
    list_all(state);
}
BENCHMARK(BM_WhosOn)->ArgNames({"instances", "callers"})->Args({250, 0})->Args({250, 1})->Args({999, 0})->Args({999, 1})->Unit(benchmark::kMicrosecond);

// The limit: the listing's own reads with nothing around them.
void BM_BareReads(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    bool callers = state.range(1) != 0;
    Listing fx(n, callers);
    std::string inst = fx.dir + "INSTANCE.DAT", users = fx.dir + "USER.LST";
    std::vector<char> all(static_cast<std::size_t>(INST_RECORDS_MAX) * INSTANCEREC_SIZE);
    char b[USERREC_SIZE];
    for (auto _ : state) {
        int fd = open(inst.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(pread(fd, all.data(), all.size(), 0));
        close(fd);
        if (!callers)
            continue;
        fd = open(users.c_str(), O_RDONLY | O_CLOEXEC);
        for (int i = 1; i <= n; ++i)
            benchmark::DoNotOptimize(pread(fd, b, USERREC_SIZE, static_cast<off_t>(i) * USERREC_SIZE));
        close(fd);
    }
}
BENCHMARK(BM_BareReads)->ArgNames({"instances", "callers"})->Args({250, 0})->Args({250, 1})->Args({999, 0})->Args({999, 1})->Unit(benchmark::kMicrosecond);

// The listing's limit with its text: a bare program that makes the same
// reads and writes the same bytes into the same kind of sink, the bytes
// taken once from the listing itself. What the listing spends beyond it
// is the forming of its rows.
void BM_BareListing(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    bool callers = state.range(1) != 0;
    Listing fx(n, callers);
    ansi = 1;
    std::string text;
    out_capture(&text);
    print_inst_status(0);
    out_capture(nullptr);
    std::string inst = fx.dir + "INSTANCE.DAT", users = fx.dir + "USER.LST";
    std::vector<char> all(static_cast<std::size_t>(INST_RECORDS_MAX) * INSTANCEREC_SIZE);
    char b[USERREC_SIZE];
    std::string sink;
    for (auto _ : state) {
        sink.clear();
        int fd = open(inst.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(pread(fd, all.data(), all.size(), 0));
        close(fd);
        if (callers) {
            fd = open(users.c_str(), O_RDONLY | O_CLOEXEC);
            for (int i = 1; i <= n; ++i)
                benchmark::DoNotOptimize(pread(fd, b, USERREC_SIZE, static_cast<off_t>(i) * USERREC_SIZE));
            close(fd);
        }
        sink.append(text);
        benchmark::DoNotOptimize(sink.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BareListing)->ArgNames({"instances", "callers"})->Args({250, 0})->Args({250, 1})->Args({999, 0})->Args({999, 1})->Unit(benchmark::kMicrosecond);

// The same reads as one open, read and close per record.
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

// n doors, as n open file descriptions of the presence file each holding
// its instance's locks, in a child process (a process's own locks would not
// show to its own probe as they do to another door's).
pid_t hold_presence(const std::string& dir, int n)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        std::string fn = dir + "KIVRANDO.LIV";
        for (int i = 1; i <= n; ++i) {
            int fd = open(fn.c_str(), O_RDWR | O_CREAT, 0660);
            presence_take(fd, i);
        }
        char c = 1;
        benchmark::DoNotOptimize(write(ready[1], &c, 1));
        pause();
        _exit(0);
    }
    char c;
    benchmark::DoNotOptimize(read(ready[0], &c, 1));
    close(ready[0]);
    close(ready[1]);
    return pid;
}

// 250 callers, all in KIVRANDO and alive: with the liveness test every row
// also costs one F_OFD_GETLK (both of a door's locks are one lock to the
// kernel; and the listing one open of the presence file); the rows shown
// are the same either way.
void BM_WhosOnLiveness(benchmark::State& state)
{
    int n = static_cast<int>(state.range(0));
    Listing fx(n, true, LOC_KIVRANDO);
    pid_t holder = hold_presence(fx.dir, n);
    own_table = static_cast<int>(state.range(1));
    list_all(state);
    own_table = 0;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}
BENCHMARK(BM_WhosOnLiveness)->ArgNames({"instances", "liveness"})->Args({250, 0})->Args({250, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
