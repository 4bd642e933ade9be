// The files of a sandbox BBS, written as a BBS keeps them: INSTANCE.DAT and
// USER.LST in a data directory, a chat directory, and one working directory
// per node with KIVRANDO.CFG, KIVRANDO.ACT and, once a caller comes, the
// chain file. The one writer of these fixtures: the development host's
// `init` and the door it starts, the tests, the benchmarks and (through
// `kivrando-host init`) the soak. Records go through the door's own
// encoders and shared-file layer.
#pragma once

#include "node/node.h"

#include <string>
#include <string_view>
#include <vector>

// The colour values of instances 1 to 8 in a built-in configuration.
inline constexpr int FIXTURE_COLOURS[8] = {2, 3, 6, 5, 1, 4, 7, 34};
inline constexpr int FIXTURE_CB_DELAY = 5;   // half a second
// The caller's screen, as the chain file tells it and the door's terminal is.
inline constexpr unsigned short SCREEN_COLS = 80, SCREEN_ROWS = 24;

// INSTANCE.DAT: record 0 and instances 1 to nodes, all waiting for a call.
std::string instance_file(int nodes);
// INSTANCE.DAT of these records: record k is records[k].
std::string instance_file(const std::vector<Instancerec>& records);
// USER.LST: user number 0 without a name, then user i + 1 named users[i].
std::string user_file(const std::vector<std::string>& users);
// A KIVRANDO.CFG of twelve lines: two of comment, the chat directory, the
// FIXTURE_COLOURS and the CB interval.
std::string cfg_file(std::string_view chatdir, int cb_delay = FIXTURE_CB_DELAY);
// The 32-line chain file of a caller: the lines the door reads (1 user
// number, 2 name, 14 ANSI, 18 data directory) and plausible values of a
// session in the others.
std::string chain_file(int user, std::string_view name, int ansi, std::string_view datadir);
// The minutes left that the drop files give (ENiGMA½ always writes 546).
inline constexpr int FIXTURE_MINUTES = 546;
// The DOOR32.SYS of a caller as ENiGMA½ writes it for a door on standard
// I/O (11 lines, CR LF: comm type 2 and comm handle -1, 5 the user's
// record, 6 and 7 the name, 8 the security level, 9 the minutes left, 10
// the emulation, 11 the node).
std::string door32_file(int node, int user, std::string_view name, int ansi);
// The DOOR.SYS of a caller in the GAP layout's 52 lines (4 the node, 10 the
// name, 20 GR or NG, 26 the user's record, 33 and 34 dir, 36 the handle).
std::string doorsys_file(int node, int user, std::string_view name, int ansi, std::string_view dir);
// CHAIN.TXT for instance 1, else CHAIN.nnn: the name the door looks for.
std::string chain_file_name(int n);
// s in lower case, as WWIV 5 names its files.
std::string lower_case(std::string_view s);
// The working directory of node n: dir + "/node" + n.
std::string fixture_node_dir(const std::string& dir, int n);

// A shared directory as the sysop's guide lays it out: made when missing,
// then mode 2770 (the group's, set-group-id, nothing for others). False
// when it cannot be made.
bool shared_dir(const std::string& dir);

// Lays out dir (which may exist): data/ with USER.LST, chat/, node1 to
// node`nodes` each with cfg and, when not empty, act, and INSTANCE.DAT
// last, which marks the sandbox as finished; with lower, under WWIV 5's
// lower-case names (user.lst, kivrando.cfg, kivrando.act, instance.dat).
// data/ and chat/ are laid out as the guide's layout has them: the
// directories 2770, the files in them 0660. False when a file could not
// be written.
bool write_sandbox(const std::string& dir, int nodes, const std::vector<std::string>& users, std::string_view cfg,
                   std::string_view act, bool lower = false);
