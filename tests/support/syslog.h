// The sysop's log as the tests read it: the door run in a mount namespace
// of its own in which /dev/log is a datagram socket of the test's, so that
// every line the door gives syslog(3) arrives here and nowhere else. Only
// root may make the namespace; other runs skip, saying why.
#pragma once

#include "support/pty.h"

#include <string>
#include <string_view>
#include <vector>

struct Logged {
    std::string skip;                 // not empty: the run could not be made (why)
    int rc = -1;                      // the door's exit code (128 + signal; -1 when it did not end in time)
    std::string out;                  // what it wrote to standard output and standard error
    std::vector<std::string> lines;   // each datagram as syslog(3) sent it ("<131>... kivrando[pid]: ...")
    long switches = -1;               // the door's voluntary context switches (each wait of its own is one)
};

// Runs l (argv, cwd, env, uid/gid/groups, umask) with its standard input a
// pipe holding `input` and then the end of input, its output a pipe, in a
// private mount namespace whose /dev/log is the test's own socket: bound
// over /dev/log, or in a tmpfs mounted over /dev where there is no
// /dev/log. Waits for the door to end (at most timeout_ms).
Logged run_logged(const Launch& l, std::string_view input, int timeout_ms = 20000);

// The text of a syslog datagram after its "<pri>date tag[pid]: " head, and
// its priority (the number in <>; -1 when there is none).
std::string log_text(const std::string& datagram);
int log_priority(const std::string& datagram);
