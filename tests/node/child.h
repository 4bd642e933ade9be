// Helpers of the node tests: running a step in a child process with its
// output collected (instances are processes, and a writer's lock only
// conflicts with another open), and pointing the globals at a fixture.
#pragma once

#include "node/node.h"
#include "term/term.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

struct Child {
    std::string out;   // what the child wrote to its standard output
    int rc = -1;       // its exit code, or 128 + signal
};

// A child started by start_child and not yet waited for.
struct Running {
    pid_t pid = -1;
    int out = -1;      // read end of its standard output
};

// Runs f in a forked child whose standard output is a pipe, and returns at
// once. The child reads `keys` (at most a pipe's worth) from its standard
// input, then the end of input; its exit code is f's.
inline Running start_child(const std::function<int()>& f, const std::string& keys = "")
{
    Running r;
    int p[2], in[2];
    if (pipe(p) != 0)
        return r;
    if (pipe(in) != 0) {
        close(p[0]);
        close(p[1]);
        return r;
    }
    bool fed = write(in[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    close(in[1]);
    std::fflush(nullptr);
    pid_t pid = fed ? fork() : -1;
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
        dup2(in[0], 0);
        close(in[0]);
        int rc = f();
        std::fflush(nullptr);
        _exit(rc);
    }
    close(p[1]);
    close(in[0]);
    if (pid < 0) {
        close(p[0]);
        return r;
    }
    r.pid = pid;
    r.out = p[0];
    return r;
}

// Reads the child's output to its end and waits for it.
inline Child finish_child(Running& r)
{
    Child c;
    if (r.pid < 0)
        return c;
    char buf[4096];
    ssize_t n;
    while ((n = read(r.out, buf, sizeof buf)) > 0)
        c.out.append(buf, static_cast<std::size_t>(n));
    close(r.out);
    int st = 0;
    waitpid(r.pid, &st, 0);
    c.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r = Running{};
    return c;
}

// start_child and finish_child at once.
inline Child run_child(const std::function<int()>& f, const std::string& keys = "")
{
    Running r = start_child(f, keys);
    return finish_child(r);
}

// The globals as start-up would set them for instance n, caller user u.
inline void set_node(const std::string& data, int n, int u = 1)
{
    std::snprintf(datadir.data(), datadir.size(), "%s", data.c_str());
    node = n;
    usernum = u;
}

inline std::string bytes_of(const std::array<std::uint8_t, INSTANCEREC_SIZE>& b)
{
    return std::string(b.begin(), b.end());
}

// The names in a directory, sorted.
inline std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}
