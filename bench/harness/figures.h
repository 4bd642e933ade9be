// The multi-process figures of the benchmark suite, each measured beside
// its limit in the same run, and the small JSON writer they report with.
#pragma once

#include <string>
#include <vector>

// How long each figure runs: the full suite, or the smoke run of the tests.
struct Budget {
    bool smoke = false;
    double idle_s = 10;          // idle processor time
    double fourway_s = 10;       // four-way typing
    int cb_lines = 20;           // CB lines timed
    double append_s = 1;         // each appends run
    int starts = 30;             // start-ups timed
    int scale_n = 999;           // instances of the scale test
    double scale_idle_s = 30;    // their idle period
    double scale_limit_s = 10;   // the bare pollers' period
    double stream_s = 30;        // lines said on channel 1 at 10 a second, with every door on
    double attack_s = 10;        // each attack of `kivbench attacks`
    double waits = 1;            // share of the fixed quiet and drain periods taken (smoke: a fifth)
    // A fixed period of full_ms, as this budget takes it.
    int ms(int full_ms) const { return static_cast<int>(full_ms * waits); }
};

// A flat JSON object built key by key.
struct Json {
    std::vector<std::string> items;
    void num(const std::string& k, double v);
    void str(const std::string& k, const std::string& v);
    void obj(const std::string& k, const Json& j);
    void null(const std::string& k);
    std::string text() const;
};

// The harness binary itself, re-run for the bare processes of the limits.
extern std::string self_path;

Json fig_idle(const Budget& b);
Json fig_startup(const Budget& b);
Json fig_appends(const Budget& b);
Json fig_fourway(const Budget& b);
Json fig_cbline(const Budget& b);
Json fig_scale(const Budget& b);
Json fig_attacks(const Budget& b);

// The bare processes of the limits (harness modes).
int bare_poll();                                  // blocks in poll(2) on standard input forever
int bare_writer(const char* file);                // each key: open, append 7 bytes, close
int bare_reader(const char* dir, const char* file);   // inotify wake-up, read, one-write redraw
int bare_peer(const char* dir, const char* file, int self);   // both: a four-way participant with nothing else
int bare_relay_in(const char* fifo);              // each key from the terminal into the pipe
int bare_relay_out(const char* fifo);             // from the pipe onto the terminal
// The attackers of `kivbench attacks`: cheap loops of another local user.
int attack_names(const char* dir, long period_us);                      // a new name in dir each period (0: flat out)
int attack_append(const char* file, const std::string& bytes, long period_us);   // bytes appended each period
int attack_packed(const char* dir, int dest, int count);                // count packed message files for dest

// Percentile p (0..100) of the samples (sorted in place); 0 when empty.
double percentile(std::vector<double>& v, double p);
