// Starting real programs in pseudo-terminals for end-to-end tests: spawn,
// type, read what they write, hang up, wait for the exit code. Every
// process started here is ended by its id when its Proc goes away.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct Launch {
    std::vector<std::string> argv;
    std::string cwd;                      // empty: the test's own
    std::vector<std::string> env;         // "NAME=value" added to (or replacing in) the environment
    bool raw = false;                     // put the terminal in raw mode before exec (byte-exact output)
    int rows = 24, cols = 80;
    long fsize = -1;                      // RLIMIT_FSIZE in bytes for the program, as a full disk (-1: none)
    bool no_inotify = false;              // the kernel refuses the program every inotify instance (EMFILE), as at the per-user limit
    // Another Unix user (support/users.h): the program runs with these ids
    // and supplementary groups (-1: the test's own). Only root can.
    int uid = -1, gid = -1;
    std::vector<int> groups;
    int umask = -1;                       // the program's umask (-1: the test's)
};

struct Proc {
    pid_t pid = -1;
    int master = -1;
    std::string out;                      // everything read from the terminal so far
    std::size_t seen = 0;                 // read_until searches from here
    int status = -1;                      // raw wait status once reaped
    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc();
};

bool spawn(Proc& p, const Launch& l);
// The process behind spawn: starts l in a new pseudo-terminal whose master
// side (closed on exec) is left in master. Returns its id, or -1.
pid_t spawn_pty(const Launch& l, int& master);
void send(Proc& p, std::string_view keys);
// Reads until `needle` appears after p.seen (then p.seen moves past it) or
// timeout_ms passes. Returns whether it appeared.
bool read_until(Proc& p, std::string_view needle, int timeout_ms = 5000);
// Reads whatever arrives during ms milliseconds (or until the end of output).
void read_for(Proc& p, int ms);
// Reads until no byte has arrived for quiet_ms (at most limit_ms in all).
void read_quiet(Proc& p, int quiet_ms = 150, int limit_ms = 5000);
// Waits for the process to end, reading its output meanwhile. Returns its
// exit code, 128 + signal when killed, or -1 when it is still running.
int wait_exit(Proc& p, int timeout_ms = 5000);
void hangup(Proc& p);                     // closes the terminal's master side: the caller is gone
int inotify_instances(pid_t pid);         // the inotify descriptors process pid holds (from /proc)
// The times process pid has been put on a processor (its wake-ups), from
// the kernel's scheduler statistics (/proc/PID/schedstat); -1 when gone.
long long wakeups(pid_t pid);
bool running(Proc& p);

// A scratch directory removed with everything in it when it goes away.
struct TempDir {
    std::string path;                     // without a trailing "/"
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool file_exists(const std::string& path);
