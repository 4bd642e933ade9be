// kivrando-mrcd, the bridge of one BBS to the MRC network: one connection
// to the hub, the rooms of the mapped CB channels, and the doors met
// through the exchange files of the chat directory (sorc/cb/exchange.cpp).
// net.cpp holds every system call of the bridge (sockets, TLS, poll,
// inotify, signals, the clocks, the process); bridge.cpp and rooms.cpp
// the logic that decides; main.cpp the start, --check and --status. This header lists
// every export of sorc/mrcd under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

#include "cb/cb.h"
#include "mrc/mrc.h"
#include "node/node.h"

struct addrinfo;
struct ssl_st;

// ---- net.cpp: the system calls
constexpr std::size_t WHY_SIZE = 256;           // a failure's words, for the log
struct Conn {
    int fd = -1;
    ssl_st* ssl = nullptr;
    bool tls = false;
    bool connecting = false;                    // the TCP connect is under way
    bool handshaking = false;                   // the TLS handshake is under way
    bool want_write = false;                    // TLS's next step waits for the socket to take bytes
    bool more = false;                          // TLS holds bytes read that poll cannot see
    addrinfo* addrs = nullptr;                  // the host's addresses, and the one tried now
    addrinfo* tried = nullptr;
    std::array<char, 128> host{};               // for the certificate's name
};
// The TLS context: verified against ca_file, or the system's store when it
// is empty. False, with why, when it cannot be made.
bool net_tls_setup(const char* ca_file, char* why, std::size_t n);
// Starts a connection: the host's addresses (the one call that may wait,
// for the resolver), then a connect that does not. False, with why.
bool net_connect(Conn& c, const char* host, int port, bool tls, char* why, std::size_t n);
// Carries the connect and the TLS handshake on: 1 open, 0 under way, -1 failed (why).
int net_progress(Conn& c, char* why, std::size_t n);
long net_recv(Conn& c, char* buf, std::size_t n, char* why, std::size_t wn);         // bytes; 0 none now; -1 gone (why)
long net_send(Conn& c, const char* p, std::size_t n, char* why, std::size_t wn);     // bytes taken; 0 none now; -1 gone (why)
void net_close(Conn& c);
const char* net_tls_version(const Conn& c);    // "TLSv1.3", or "" without TLS
// Waits for the connection (to read, or to write when sending), word from
// the file watch, a stop signal, or timeout_ms (-1: no limit).
enum : int { WOKE_NET = 1, WOKE_FILES = 2, WOKE_SIGNAL = 4 };
int net_wait(const Conn& c, bool sending, int watch_fd, int timeout_ms);
// Word of changes to the outbound file and the roster: each file watched
// itself (never through a link), and the directory for their names
// appearing anew. fd -1: no watch (a network file system, no inotify).
struct Filewatch {
    int fd = -1;
    int dir_wd = -1;
    std::array<int, 2> file_wd{-1, -1};
    std::array<std::array<char, PATH_SIZE>, 2> file{};
};
enum : int { HEARD_OUT = 1, HEARD_HERE = 2 };   // the files, in that order
bool net_watch_start(Filewatch& w, const char* dir, const char* out_file, const char* here_file);
int net_watch_take(Filewatch& w);               // HEARD_ bits; both when events were lost
void net_watch_end(Filewatch& w);
void net_signals();                             // SIGTERM, SIGINT, SIGHUP ask the bridge to stop
bool net_stop_asked();
long long net_ms();                             // a steady clock
std::uint32_t net_time();                       // seconds since 1970
unsigned net_random();
bool net_background(char* why, std::size_t n);  // the process goes on in the background; the caller's returns 0
void net_stderr_out();                          // the shared-file layer's messages to standard error
bool net_stderr_tty();                          // standard error is a terminal
long net_pid();                                 // this process's id

// The text of a fixed field, up to its NUL.
template <std::size_t N>
std::string_view field_text(const std::array<char, N>& f)
{
    return std::string_view(f.data(), strnlen(f.data(), N));
}

// ---- bridge.cpp: the link, the queue, the loop
constexpr int MRC_SEND_GAP_MS = 100;            // at least this between two packets sent
constexpr int MRC_QUEUE_LINES = 100;            // callers' lines waiting to be sent: beyond, refused
constexpr int MRC_QUEUE_MAX = 1200;             // every packet waiting: the lines and one round of presence
constexpr int MRC_ROUND_MS = 60000;             // the presence round
constexpr int MRC_BACKOFF_MIN_MS = 1000;
constexpr int MRC_BACKOFF_MAX_MS = 300000;
constexpr int MRC_CONNECT_MS = 20000;           // the TCP connect and the TLS handshake
constexpr int MRC_HELLO_MS = 30000;             // the hub's first line after ours
constexpr int MRC_HOLD_MS = 120000;             // a caller's line waits so long for the hub, then the caller is told
constexpr int MRC_STEADY_MS = 60000;            // a connection that lived so long starts the back-off anew
constexpr int MRC_HUB_LINES_PER_S = 50;         // lines from the hub written to the channels in a second
constexpr int MRC_REMOTE_LOOK_MS = 250;         // without a watch, the exchange files are looked at so often
constexpr int MRC_STOP_MS = 2000;               // on stopping: the leave packets' time to go out

// The wait before reconnect attempt `failures` (1, 2, ...): 1 s doubling
// to 5 minutes, within a fifth either way (rnd: any random number).
long mrc_backoff_ms(int failures, unsigned rnd);

struct Queued {
    std::array<char, MRC_LINE_MAX + 1> line{};
    std::size_t n = 0;                          // with its LF
    bool caller = false;                        // a caller's line: kept over a reconnect, counted in its bound
    std::int16_t inst = 0, chnl = 0;            // whose, for a word when it cannot go
    long long at_ms = 0;                        // when it was taken
};
struct Local {
    bool on = false;
    std::int16_t chnl = 0;
    std::array<char, MRC_NAME_SIZE> nick{};
    bool joined = false;                        // its NEWROOM went out on this connection
};
struct Room {
    Mrc_roomrec rec;
    bool topic_known = false;
};
enum class Link { down, connecting, greeted, up };
struct Bridge {
    // settings, fixed at start
    std::array<char, MRC_NAME_SIZE> bbs{};
    std::array<char, SETTING_TEXT_SIZE> host{};
    int port = 0;
    bool tls = true;
    long silence_ms = 0;
    // the connection
    Conn conn;
    Link link = Link::down;
    long long link_at = 0;                      // when the link came to its step
    long long up_at = 0;
    long long reconnect_at = 0;
    int failures = 0;
    long long last_rx = 0, last_tx = 0;
    Mrcframer framer;
    long refused = 0;                           // lines of this connection that were no packets
    std::array<char, MRC_LINE_MAX> pend{};      // the line going out now
    std::size_t pend_n = 0, pend_at = 0;
    Queued pend_q;                              // what it was, to be put back should the link fail
    long long sent_at = 0;                      // when the last packet started out
    std::deque<Queued> queue;
    int queued_lines = 0;
    // the callers and the rooms
    std::array<Local, MRC_INSTANCES> locals{};
    std::array<Room, CB_CHANNELS + 1> rooms{};
    long long round_at = 0;
    Filewatch watch;
    long long look_at = 0;                      // without a watch: the next look at the files
    bool told_no_table = false;
    // the pace of the hub's lines into the channels
    long long pace_second = 0;
    int pace_lines = 0;
    long paced_out = 0;
    Mrcstate state = Mrcstate::off;
    bool stopping = false;
    long long stop_by = 0;
    int exit_code = -1;                         // set: the loop ends with it
};
// Runs the bridge until a stop signal (0) or the hub's OLDVERSION (3).
int bridge_run(Bridge& b);
// A packet queued to go out: a caller's line (caller, counted in its
// bound) or a command; front: before everything waiting. False when it
// is refused: a bound reached, or no line could hold it.
bool bridge_enqueue(Bridge& b, const Mrcpacket& p, bool caller, bool front, std::int16_t inst = 0,
                    std::int16_t chnl = 0, long long now = 0);
void bridge_state(Bridge& b, Mrcstate s);       // the state, and the status file when it changes
void bridge_hello(Bridge& b, long long now);    // the hub's first line: the link is up
void bridge_imalive(Bridge& b, long long now);  // the keep-alive answer, one waiting at most
void bridge_oldversion(Bridge& b);              // the hub's OLDVERSION: the bridge stops (3)

// ---- rooms.cpp: the local callers, their rooms, the hub's lines there
Mrcpacket bridge_packet(std::string_view from, std::string_view site, std::string_view from_room,
                        std::string_view to_user, std::string_view to_room, std::string_view body);
// A word to a caller (fmt's "%s" is the room) in the channel's file.
void bridge_note(std::int16_t chnl, std::int16_t inst, const char* fmt, const char* room)
    __attribute__((format(printf, 3, 0)));
void bridge_rooms(Bridge& b);                   // each mapped channel's room record, written fresh
void bridge_line(Bridge& b, std::string_view raw, long long now);   // one line from the hub
void bridge_roster(Bridge& b, long long now);   // the callers looked at again: joins and leaves
void bridge_take(Bridge& b, long long now);     // the outbound file taken into the queue
void bridge_rejoin(Bridge& b, long long now);   // every caller joins again, before the lines waiting
void bridge_presence(Bridge& b, long long now); // IAMHERE for each caller, USERLIST for each room
void bridge_logoff(Bridge& b, long long now);   // LOGOFF for each caller: the bridge stops
