// The multi-process harness: real programs in pseudo-terminals, many at a
// time, read through one poll(2) over every terminal so that none of them
// ever blocks on a full terminal buffer, with the arrival time of every
// read. Processor time is taken from the kernel's per-task scheduler
// statistics (nanoseconds), not from clock ticks.
#pragma once

#include "support/pty.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The test support's process in its terminal (out: everything read since
// the last clear; seen: where expect() searches from; killed by its id and
// reaped when still running at the end), with what its reaping tells.
struct Term : Proc {
    long maxrss_kib = 0;      // peak resident memory, once reaped
    double cpu_ms = 0;        // processor time (user and system), once reaped
};

long long now_ns();
bool term_spawn(Term& t, const Launch& l);
void term_send(Term& t, std::string_view keys);
void term_clear(Term& t);     // forgets what was read so far

// Called for every chunk read, with the time it was read.
using OnRead = void (*)(void* ctx, Term& t, const char* p, std::size_t n, long long t_ns);

// Reads from every terminal for at most wait_ms (0: what is there now).
// Returns how many chunks were read.
int pump(std::vector<Term*>& ts, int wait_ms, OnRead cb = nullptr, void* ctx = nullptr);
// Reads from all of them until `needle` has appeared after seen in t (seen
// moves past it) or timeout_ms passes.
bool expect(std::vector<Term*>& ts, Term& t, std::string_view needle, int timeout_ms);
// Reads from all of them until every one shows `needle`.
bool expect_all(std::vector<Term*>& ts, std::string_view needle, int timeout_ms);
// Reads from all of them for ms milliseconds.
void pump_for(std::vector<Term*>& ts, int ms, OnRead cb = nullptr, void* ctx = nullptr);
// Closes the terminal (the caller hangs up) and waits for the process,
// reading the others meanwhile. Returns the exit code, or -1.
int term_end(std::vector<Term*>& ts, Term& t, int timeout_ms);

// The processor time the task has used so far, in nanoseconds (-1 if gone).
long long cpu_ns(pid_t pid);
// The number of times the task has been put on a processor (its wake-ups).
long long runs(pid_t pid);
// Hangs up every terminal at once, then reaps every process (those still
// running after timeout_ms are killed by their id).
void end_all(std::vector<Term*>& ts, int timeout_ms);
