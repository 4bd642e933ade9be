// Channel appends under contention: W writer processes call the real w_msg
// on one channel file for the same period, each timing every call. The
// file is then read back record by record: every record must be whole and
// every writer's sequence complete, in order, once. The limit is one
// process doing a bare open, lock, write, close per record.
#include "harness/figures.h"

#include "cb/cb.h"
#include "harness/drive.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int CHANNEL = 1;
constexpr std::size_t TEXT_MAX = 32;

// Where writer w leaves its count and waits.
std::string waits_path(const std::string& dir, int w)
{
    char fn[DIR_SIZE + 32];
    std::snprintf(fn, sizeof fn, "%s/waits.%d", dir.c_str(), w);
    return fn;
}

// One writer's run, in a child: appends until the period is over, then
// leaves its count and its waits (in microseconds) in its own file.
[[noreturn]] void writer(int w, int go_fd, double secs, const std::string& dir)
{
    std::snprintf(chatdir.data(), chatdir.size(), "%s/", dir.c_str());
    node = w + 1;
    usernum = w + 1;
    std::string said;
    out_capture(&said);   // a failed open's message would land here
    char c;
    if (read(go_fd, &c, 1) != 1)
        _exit(2);
    std::vector<float> waits;
    waits.reserve(1 << 20);
    long long end = now_ns() + static_cast<long long>(secs * 1e9);
    long seq = 0;
    for (long long t = now_ns(); t < end; ++seq) {
        char text[TEXT_MAX];
        std::snprintf(text, sizeof text, "W%03d %07ld", w, seq);
        w_msg(CHANNEL, 0, 0, text);
        long long t2 = now_ns();
        waits.push_back(static_cast<float>((t2 - t) / 1e3));
        t = t2;
    }
    std::FILE* f = std::fopen(waits_path(dir, w).c_str(), "wb");
    std::fwrite(&seq, sizeof seq, 1, f);
    std::fwrite(waits.data(), sizeof(float), waits.size(), f);
    std::fclose(f);
    _exit(said.empty() ? 0 : 1);
}

struct Check {
    long records = 0, lost = 0, doubled = 0, torn = 0;
};

// Reads the channel file back against each writer's count.
Check check_file(const std::string& fn, const std::vector<long>& counts)
{
    Check c;
    std::string all = read_file(fn);
    std::vector<long> next(counts.size(), 0);
    std::size_t at = 0;
    while (at + CB_CHATREC_SIZE <= all.size()) {
        std::array<std::uint8_t, CB_CHATREC_SIZE> h{};
        std::memcpy(h.data(), all.data() + at, h.size());
        CB_Chatrec r;
        decode(h, r);
        std::size_t len = static_cast<std::size_t>(r.msg_len);
        if (r.msg_len < 1 || at + CB_CHATREC_SIZE + len > all.size()) {
            ++c.torn;
            break;
        }
        std::string text(all.data() + at + CB_CHATREC_SIZE, len);
        at += CB_CHATREC_SIZE + len;
        int w = -1;
        long seq = -1;
        char tail = 0;
        if (text.back() != '\0' || std::strlen(text.c_str()) != len - 1 ||
            std::sscanf(text.c_str(), "W%3d %7ld%c", &w, &seq, &tail) != 2 || w < 0 ||
            static_cast<std::size_t>(w) >= counts.size() || r.fr_node != w + 1) {
            ++c.torn;
            continue;
        }
        ++c.records;
        if (seq < next[w])
            ++c.doubled;
        else
            c.lost += seq - next[w];
        next[w] = seq + 1;
    }
    if (at != all.size())
        ++c.torn;
    for (std::size_t w = 0; w < counts.size(); ++w)
        if (counts[w] > next[w])
            c.lost += counts[w] - next[w];
    return c;
}

Json run_writers(int writers, double secs)
{
    TempDir dir;
    char cf[PATH_SIZE];
    std::snprintf(cf, sizeof cf, "%s/CHANEL%2.2d.CB", dir.path.c_str(), CHANNEL);
    write_file(cf, "");
    int go[2];
    if (pipe(go) != 0)
        return {};
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            writer(w, go[0], secs, dir.path);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    std::string bytes(static_cast<std::size_t>(writers), 'g');
    if (write(go[1], bytes.data(), bytes.size()) < 0) {
    }
    close(go[1]);
    int failed = 0;
    for (pid_t k : kids) {
        int st = 0;
        waitpid(k, &st, 0);
        failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::vector<long> counts;
    std::vector<double> waits;
    for (int w = 0; w < writers; ++w) {
        std::string s = read_file(waits_path(dir.path, w));
        long n = 0;
        if (s.size() >= sizeof n)
            std::memcpy(&n, s.data(), sizeof n);
        counts.push_back(n);
        for (std::size_t at = sizeof n; at + sizeof(float) <= s.size(); at += sizeof(float)) {
            float f;
            std::memcpy(&f, s.data() + at, sizeof f);
            waits.push_back(f);
        }
    }
    Check c = check_file(cf, counts);
    long total = 0;
    for (long n : counts)
        total += n;
    Json j;
    j.num("writers", writers);
    j.num("appends", static_cast<double>(total));
    j.num("per_s", total / secs);
    j.num("wait_p50_us", percentile(waits, 50));
    j.num("wait_p99_us", percentile(waits, 99));
    j.num("wait_max_us", waits.empty() ? 0 : waits.back());
    j.num("records", static_cast<double>(c.records));
    j.num("lost", static_cast<double>(c.lost));
    j.num("doubled", static_cast<double>(c.doubled));
    j.num("torn", static_cast<double>(c.torn));
    j.num("writers_failed", failed);
    return j;
}

// How a bare writer meets a held lock; `calls` also makes the door's other
// calls and flags: an open that would create the file and follows no link,
// and under the lock the fstat (type, links, inode, length) and the lstat
// that the path still names the locked file.
enum class Held { fail, retry, wait, calls };

// Bare appends for secs: open, lock, write, close, nothing else. A refused
// lock is counted (fail), tried again after the shared-file layer's gap
// (retry), or waited for in the kernel (wait). Returns the count.
long bare_appends(const std::string& fn, double secs, Held held)
{
    char rec[CB_CHATREC_SIZE + 13] = {1, 0, 1, 0, 0, 0, 0, 0, 13, 0, 'W', '0', '0', '0', ' ', '0', '0', '0', '0', '0', '0', '0', 0};
    long n = 0;
    long long end = now_ns() + static_cast<long long>(secs * 1e9);
    bool calls = held == Held::calls;
    struct stat st {}, held_st {};
    while (now_ns() < end) {
        int fd = open(fn.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | (calls ? O_CREAT | O_NOFOLLOW | O_NONBLOCK : 0), 0666);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int r = fcntl(fd, held == Held::wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
        if (r == 0 && calls && (fstat(fd, &held_st) != 0 || lstat(fn.c_str(), &st) != 0))
            r = -1;
        if (r == 0 && write(fd, rec, sizeof rec) == static_cast<ssize_t>(sizeof rec))
            ++n;
        close(fd);
        if (r != 0 && held != Held::fail)
            usleep(WRITE_TRY_GAP_US);
    }
    return n;
}

// W bare writer processes at once; appends per second of them all.
double bare_writers(int writers, double secs, Held held)
{
    TempDir dir;
    std::string fn = dir.path + "/BARE.CB";
    write_file(fn, "");
    if (writers == 1)
        return bare_appends(fn, secs, held) / secs;
    int go[2], res[2];
    if (pipe(go) != 0 || pipe(res) != 0)
        return 0;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1)
                _exit(2);
            long n = bare_appends(fn, secs, held);
            _exit(write(res[1], &n, sizeof n) == sizeof n ? 0 : 1);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(res[1]);
    std::string bytes(static_cast<std::size_t>(writers), 'g');
    if (write(go[1], bytes.data(), bytes.size()) < 0) {
    }
    close(go[1]);
    long total = 0, n = 0;
    while (read(res[0], &n, sizeof n) == sizeof n)
        total += n;
    close(res[0]);
    for (pid_t k : kids)
        waitpid(k, nullptr, 0);
    return total / secs;
}

}  // namespace

Json fig_appends(const Budget& b)
{
    Json j, bare;
    bare.num("per_s", bare_writers(1, b.append_s, Held::fail));
    // Beside it, what the same 8 writers reach bare: with the shared-file
    // layer's gap between attempts, and with a lock waited for in the kernel.
    bare.num("w8_retry_per_s", bare_writers(8, b.append_s, Held::retry));
    bare.num("w8_wait_per_s", bare_writers(8, b.append_s, Held::wait));
    bare.num("calls_per_s", bare_writers(1, b.append_s, Held::calls));
    bare.num("w8_calls_per_s", bare_writers(8, b.append_s, Held::calls));
    j.obj("bare", bare);
    for (int w : {1, 8, 32}) {
        char key[8];
        std::snprintf(key, sizeof key, "w%d", w);
        j.obj(key, run_writers(w, b.append_s));
    }
    return j;
}
