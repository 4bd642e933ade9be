// The development host: a small stand-in for the BBS that the door runs
// inside. It lays out a sandbox BBS (data/, chat/, node1..N/), serves callers
// over telnet on the loopback address, keeps each node's INSTANCE.DAT record,
// delivers the node's message files and starts the door in a pseudo-terminal.
// The records and the shared-file layer are the door's own (sorc/node). This
// header lists every export of host/ under the file that holds it.
#pragma once

#include "node/node.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

struct telnet_t;

// ---- sandbox.cpp: the sandbox's layout and `init`
constexpr int MAX_NODES = 99;               // node numbers the door can be asked to page (two digits)
constexpr std::size_t USER_NAME_MAX = 30;   // a user name as the door's chain file reader keeps it
struct Sandbox {
    std::string dir;    // the sandbox, as given
    std::string data;   // dir + "/data/"
    std::string chat;   // dir + "/chat/"
    int nodes = 0;      // instances 1..nodes: the records of INSTANCE.DAT less record 0
    bool lower = false; // the files have WWIV 5's lower-case names (instance.dat, user.lst, ...)
    // false (serve --no-wwiv-files): the host imitates one that keeps none
    // of the WWIV files: it writes no INSTANCE.DAT record, delivers no
    // message file, and names to the doors a data directory (BARE_DATADIR)
    // that holds neither INSTANCE.DAT nor USER.LST. Its own user list and
    // node count still come from the sandbox's data directory.
    bool wwiv_files = true;
    // false (serve --deliver, or --no-wwiv-files): the host delivers no
    // message file, as WWIV 5 does since it shows instance messages its own
    // way; with --deliver the doors are told to show theirs themselves.
    bool delivers = true;
};
// A data file's path under the sandbox's case: data + NAME or its lower case.
std::string data_file(const Sandbox& sb, const char* name);
// Relative to a node's directory, so that any sandbox path fits the door's
// 48-character directory lines.
inline constexpr const char* NODE_DATADIR = "../data/";
inline constexpr const char* NODE_CHATDIR = "../chat/";
inline constexpr const char* BARE_DATADIR = "../bare/";   // with --no-wwiv-files: a data directory without WWIV files
inline constexpr const char* BARE_DIR = "bare";
std::string node_dir(const Sandbox& sb, int n);
// Finds the sandbox's data directory and counts its nodes. Prints why not.
bool sandbox_open(const std::string& dir, Sandbox& sb);
// The data directory named to the doors by a host that keeps no WWIV
// files, made when missing. Prints why not.
bool bare_dir(const Sandbox& sb);
// Lays out a new sandbox. Returns the exit code (0, or 1 after a message).
int host_init(const std::string& dir, int nodes, const std::vector<std::string>& users, bool lower);

// ---- records.cpp: the host's side of the shared files
// Rewrites node n's INSTANCE.DAT record (user, location, sub-location 0)
// under the writers' lock; flags and extra keep what the file held. A host
// that keeps no WWIV files writes nothing (and says true).
bool host_status(const Sandbox& sb, int n, int user, std::uint16_t loc);
std::vector<Instancerec> read_instances(const Sandbox& sb);   // index = instance number
std::vector<std::string> user_names(const Sandbox& sb);       // index = user number; [0] empty
struct Delivery {
    int from_inst = 0;
    int from_user = 0;
    std::string text;   // as sent: control codes not yet removed
};
// Picks up every message file for instance n (MSGnnnnn.nnn), lowest number
// first: each string message goes to out, then the file is deleted. A host
// that does not deliver (sb.delivers false) takes nothing.
void take_messages(const Sandbox& sb, int n, std::vector<Delivery>& out);

// ---- charset.cpp: what the caller's terminal is shown
bool charset_open();                                     // false when iconv has no CP437
void cp437_to_utf8(std::string_view in, std::string& out);   // appends to out

// ---- door.cpp: the drop file and the door's pseudo-terminal
enum class Dropstyle { chain, door32, doorsys };
struct Caller {
    int node = 0;
    int user = 0;
    std::string_view name;
    int ansi = 1;
};
// The node's drop file: the chain file CHAIN.TXT or CHAIN.nnn in the node's
// directory, or DOOR32.SYS or DOOR.SYS in its temp/ directory; lower case
// names when lower is set.
bool write_dropfile(const Sandbox& sb, const Caller& c, Dropstyle style, bool lower);
// Starts the door for node n in its directory: for the chain file with
// WWIV_INSTANCE set and no arguments, as WWIV 4.x does; for the others with
// --dropfile, --node, --config and --data, as other hosts do. The
// pseudo-terminal's master comes back in master (non-blocking, close-on-exec).
pid_t door_start(const Sandbox& sb, const std::string& door, int n, Dropstyle style, bool lower, int& master);

// ---- session.cpp: one caller, from connect to hang-up
enum class Stage { user, ansi, charset, menu, door };
constexpr std::size_t BACKLOG_MAX = 65536;   // bytes queued one way before reading pauses
struct Session {
    int sock = -1;
    telnet_t* tn = nullptr;
    int node = 0;
    Stage stage = Stage::user;
    int user = 0;
    std::string name;
    int ansi = 1;
    bool utf8 = true;
    std::string line;          // the line typed at the user prompt
    int tries = 0;             // failed user prompts
    bool slash = false;        // "/" typed at the menu: a C next enters the door
    bool after_cr = false;     // last data byte was CR: a following LF or NUL is dropped
    bool binary = false;       // the caller agreed to take binary: a bare CR needs no NUL after it
    std::string to_sock;       // waiting for the caller's socket
    std::string to_door;       // waiting for the door's terminal
    int master = -1;           // the door's terminal, while it runs
    pid_t pid = -1;            // the door, until reaped
    bool door_eof = false;     // the door's terminal has no more output
    long long kill_at = 0;     // a hung-up door still running then is killed (ms); 0: none
    long long login_until = 0; // still at the login questions then: the connection is dropped (ms)
    bool closing = false;      // close the socket once to_sock is sent
    bool gone = false;         // the socket is closed
};
// A connection may sit at the login questions this long, from its connect,
// however it trickles keys: idle connections cannot hold every node.
constexpr long long LOGIN_WAIT_MS = 120000;
struct Host {
    Sandbox sb;
    std::string door;          // the door program
    Dropstyle style = Dropstyle::chain;   // serve --dropfile
    bool lower = false;        // serve --lower-case: drop files under lower-case names
    std::vector<std::string> users;   // user names by number
    long long login_ms = LOGIN_WAIT_MS;   // how long a caller may take over the login questions
};
extern Host host;              // set once by main before serving
void session_start(Session& s);                       // greets, marks the node as logging on
void session_recv(Session& s, const char* buf, std::size_t n);
void session_door_output(Session& s, const char* buf, std::size_t n);
void session_door_ended(Session& s, int status);     // the door was reaped
void session_deliver(Session& s);                    // message files, when at the menu
void session_say(Session& s, std::string_view text); // host text (ASCII) to the caller
void session_hangup(Session& s);                     // the caller is gone: the socket is closed
void session_hangup_door(Session& s);                // the door's terminal is hung up
void session_free(Session& s);                       // the node is free again: its record says waiting

// ---- server.cpp: the listening socket and the one poll loop
// Fills addr for a loopback address (127.0.0.0/8, ::1 or "localhost");
// false for any other.
bool loopback_address(const char* text, struct sockaddr_storage& addr, socklen_t& len);
int host_serve(const char* bind_addr, int port);     // returns the exit code
long long now_ms();
