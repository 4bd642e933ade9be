// Helpers of the node tests: running a step in a child process with its
// output collected (instances are processes, and a writer's lock only
// conflicts with another open), and pointing the globals at a fixture.
#pragma once

#include "node/node.h"
#include "term/term.h"
#include "node/node.h"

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

// Runs f in a forked child whose standard output is a pipe, and waits for
// it. The child reads `keys` (at most a pipe's worth) from its standard
// input, then the end of input.
inline Child run_child(const std::function<int()>& f, const std::string& keys = "")
{
    Child c;
    int p[2], in[2];
    if (pipe(p) != 0 || pipe(in) != 0)
        return c;
    if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        return c;
    close(in[1]);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
        dup2(in[0], 0);
        close(in[0]);
        int rc = f();
        _exit(rc);
    }
    close(p[1]);
    close(in[0]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        c.out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    c.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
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
