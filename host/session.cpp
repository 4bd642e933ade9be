// One caller, from connect to hang-up: the telnet protocol (libtelnet), the
// login questions, the host's small menu with its message delivery, and the
// relay between the caller and the door while KIVRANDO runs. Everything is
// driven by the server's poll loop; nothing here waits.
#include "host/host.h"

#include "term/term.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <libtelnet.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int USER_TRIES = 5;               // wrong names before the host says goodbye
constexpr long long DOOR_KILL_MS = 10000;   // a hung-up door gets this long to leave on its own
constexpr std::uint16_t LOC_LOGGING_ON = 13;
constexpr std::uint16_t LOC_MAIN_MENU = 3;
constexpr unsigned char KEY_BS = 8, KEY_DEL = 127, KEY_CR = 13, KEY_LF = 10;

// The host echoes (the caller's client must not), characters go one at a
// time without go-ahead, and both ways are 8-bit clean for code page 437.
const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void on_telnet(telnet_t*, telnet_event_t* ev, void* ud);

void prompt_user(Session& s)
{
    session_say(s, "\r\nWho are you (number or name)? ");
}

void show_users(Session& s)
{
    session_say(s, "\r\nSandbox users:\r\n");
    char row[64];
    for (std::size_t i = 1; i < host.users.size(); ++i) {
        std::snprintf(row, sizeof row, "  %2zu  %s\r\n", i, host.users[i].c_str());
        session_say(s, row);
    }
}

void show_menu(Session& s)
{
    char head[96];
    std::snprintf(head, sizeof head, "\r\n[Node %d, %s] Main menu\r\n", s.node, s.name.c_str());
    session_say(s, head);
    session_say(s, "  K  enter KIVRANDO (or /C)\r\n  W  who's on\r\n  G  goodbye\r\nChoice: ");
}

// The user number typed, or the user named (any case); 0 for none.
int find_user(const std::string& typed)
{
    if (!typed.empty() && typed.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long n = typed.size() < 6 ? std::stoul(typed) : 0;
        return n >= 1 && n < host.users.size() && !host.users[n].empty() ? static_cast<int>(n) : 0;
    }
    for (std::size_t i = 1; i < host.users.size(); ++i)
        if (!typed.empty() && strcasecmp(host.users[i].c_str(), typed.c_str()) == 0)
            return static_cast<int>(i);
    return 0;
}

void user_line(Session& s)
{
    std::string typed = s.line;
    s.line.clear();
    session_say(s, "\r\n");
    if (typed.empty()) {
        prompt_user(s);
        return;
    }
    s.user = find_user(typed);
    if (s.user == 0) {
        if (++s.tries >= USER_TRIES) {
            session_say(s, "No such sandbox user.  Goodbye.\r\n");
            s.closing = true;
            return;
        }
        session_say(s, "No such sandbox user.\r\n");
        prompt_user(s);
        return;
    }
    s.name = host.users[static_cast<std::size_t>(s.user)];
    s.stage = Stage::ansi;
    session_say(s, "Does your terminal show ANSI colours (Y/n)? ");
}

void user_key(Session& s, unsigned char c)
{
    if (c == KEY_CR || c == KEY_LF) {
        user_line(s);
    } else if (c == KEY_BS || c == KEY_DEL) {
        if (!s.line.empty()) {
            s.line.pop_back();
            session_say(s, "\b \b");
        }
    } else if (c >= 32 && c <= 126 && s.line.size() < USER_NAME_MAX) {
        s.line += static_cast<char>(c);
        session_say(s, std::string_view(reinterpret_cast<const char*>(&c), 1));
    }
}

void enter_menu(Session& s)
{
    s.stage = Stage::menu;
    s.login_until = 0;
    host_status(host.sb, s.node, s.user, LOC_MAIN_MENU);
    show_menu(s);
    session_deliver(s);
}

void ansi_key(Session& s, unsigned char c)
{
    if (c == 'n' || c == 'N')
        s.ansi = 0;
    else if (c == 'y' || c == 'Y' || c == KEY_CR || c == KEY_LF)
        s.ansi = 1;
    else
        return;
    session_say(s, s.ansi ? "Yes\r\n" : "No\r\n");
    s.stage = Stage::charset;
    session_say(s, "Does it show UTF-8 or code page 437 (U/c)? ");
}

void charset_key(Session& s, unsigned char c)
{
    if (c == 'c' || c == 'C')
        s.utf8 = false;
    else if (c == 'u' || c == 'U' || c == KEY_CR || c == KEY_LF)
        s.utf8 = true;
    else
        return;
    session_say(s, s.utf8 ? "UTF-8\r\n" : "Code page 437\r\n");
    std::printf("node %d: %s logged in\n", s.node, s.name.c_str());
    std::fflush(stdout);
    enter_menu(s);
}

void whos_on(Session& s)
{
    if (!host.sb.wwiv_files) {
        session_say(s, "W\r\n\r\nThis host keeps no node table: KIVRANDO's own who's-on lists its callers.\r\n");
        show_menu(s);
        return;
    }
    session_say(s, "W\r\n\r\nNode  User                            Where\r\n");
    std::vector<Instancerec> all = read_instances(host.sb);
    char where[64], row[128];
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Instancerec& r = all[i];
        std::string_view name;
        if (r.user > 0 && static_cast<std::size_t>(r.user) < host.users.size())
            name = host.users[static_cast<std::size_t>(r.user)];
        loc_text(r.loc, r.subloc, where);
        where[std::strcspn(where, "\r\n")] = 0;   // an unknown location's text ends its line: here the row does
        others_text(where, sizeof where, false);
        std::snprintf(row, sizeof row, "%4zu  %-30.*s  %s\r\n", i, static_cast<int>(name.size()), name.data(), where);
        session_say(s, row);
    }
    show_menu(s);
}

void start_door(Session& s)
{
    if (!write_dropfile(host.sb, Caller{s.node, s.user, s.name, s.ansi}, host.style, host.lower)) {
        session_say(s, "The drop file could not be written; KIVRANDO was not started.\r\n");
        show_menu(s);
        return;
    }
    s.door_eof = false;
    s.pid = door_start(host.sb, host.door, s.node, host.style, host.lower, s.master);
    if (s.pid < 0) {
        session_say(s, "KIVRANDO could not be started.\r\n");
        show_menu(s);
        return;
    }
    s.stage = Stage::door;
    std::printf("node %d: KIVRANDO started\n", s.node);
    std::fflush(stdout);
}

// A page tells its caller "Use /C to enter KIVRANDO", so "/C" enters the
// door as K does. A slash shows until the next key; any key but C takes it
// back and is itself dropped.
void menu_key(Session& s, unsigned char c)
{
    if (s.slash) {
        s.slash = false;
        if (c == 'c' || c == 'C') {
            session_say(s, "C\r\n");
            start_door(s);
        } else {
            session_say(s, "\b \b");
        }
        return;
    }
    switch (c) {
    case 'k': case 'K':
        session_say(s, "K\r\n");
        start_door(s);
        break;
    case '/':
        s.slash = true;
        session_say(s, "/");
        break;
    case 'w': case 'W':
        whos_on(s);
        break;
    case 'g': case 'G':
        session_say(s, "G\r\nGoodbye.\r\n");
        s.closing = true;
        break;
    default:
        break;
    }
}

void key(Session& s, unsigned char c)
{
    if (s.closing)
        return;
    switch (s.stage) {
    case Stage::user: user_key(s, c); break;
    case Stage::ansi: ansi_key(s, c); break;
    case Stage::charset: charset_key(s, c); break;
    case Stage::menu: menu_key(s, c); break;
    case Stage::door: s.to_door += static_cast<char>(c); break;
    }
}

// Telnet ends a typed line with CR LF or CR NUL; both reach the door and the
// prompts as the one CR that the Enter key gives on a PC console.
void data(Session& s, const char* buf, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        bool folded = s.after_cr && (c == KEY_LF || c == 0);
        s.after_cr = c == KEY_CR;
        if (!folded)
            key(s, c);
    }
}

void on_telnet(telnet_t*, telnet_event_t* ev, void* ud)
{
    Session& s = *static_cast<Session*>(ud);
    switch (ev->type) {
    case TELNET_EV_DATA:
        data(s, ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND:
        s.to_sock.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY)
            s.binary = ev->type == TELNET_EV_DO;
        break;
    case TELNET_EV_ERROR:
        std::printf("node %d: telnet error: %s\n", s.node, ev->error.msg);
        std::fflush(stdout);
        s.closing = true;
        break;
    default:
        break;   // options are answered by libtelnet from the table; warnings are noise
    }
}

}  // namespace

void session_start(Session& s)
{
    s.tn = telnet_init(telopts, on_telnet, 0, &s);
    telnet_negotiate(s.tn, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(s.tn, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(s.tn, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(s.tn, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(s.tn, TELNET_DO, TELNET_TELOPT_BINARY);
    host_status(host.sb, s.node, 0, LOC_LOGGING_ON);
    s.login_until = now_ms() + host.login_ms;
    char head[96];
    std::snprintf(head, sizeof head, "\r\nKIVRANDO development host: node %d of %d.\r\n", s.node, host.sb.nodes);
    session_say(s, head);
    show_users(s);
    prompt_user(s);
    std::printf("node %d: caller connected\n", s.node);
    std::fflush(stdout);
}

void session_recv(Session& s, const char* buf, std::size_t n)
{
    telnet_recv(s.tn, buf, n);
}

// Without binary transmission a CR that is no line end goes out as CR NUL,
// as the network virtual terminal has it (the door writes CR CR LF).
void session_say(Session& s, std::string_view text)
{
    if (!s.tn || s.gone)
        return;
    if (s.binary) {
        telnet_send(s.tn, text.data(), text.size());
        return;
    }
    std::string nvt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        nvt += text[i];
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            nvt += '\0';
    }
    telnet_send(s.tn, nvt.data(), nvt.size());
}

void session_door_output(Session& s, const char* buf, std::size_t n)
{
    if (!s.utf8) {
        session_say(s, std::string_view(buf, n));
        return;
    }
    std::string u;
    cp437_to_utf8(std::string_view(buf, n), u);
    session_say(s, u);
}

void session_door_ended(Session& s, int status)
{
    if (s.master >= 0)
        close(s.master);
    s.master = -1;
    s.pid = -1;
    s.kill_at = 0;
    s.to_door.clear();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("node %d: KIVRANDO ended with exit code %d\n", s.node, code);
    std::fflush(stdout);
    if (s.gone)
        return;
    if (code != 0) {
        char note[64];
        std::snprintf(note, sizeof note, "\r\n(KIVRANDO ended with exit code %d)\r\n", code);
        session_say(s, note);
    }
    enter_menu(s);
}

void session_deliver(Session& s)
{
    if (s.stage != Stage::menu || s.gone || s.closing)
        return;
    std::vector<Delivery> got;
    take_messages(host.sb, s.node, got);
    for (const Delivery& d : got) {
        std::string_view from;
        if (d.from_user > 0 && static_cast<std::size_t>(d.from_user) < host.users.size())
            from = host.users[static_cast<std::size_t>(d.from_user)];
        char head[96];
        std::snprintf(head, sizeof head, "\r\n\r\nMessage from instance %d (%.*s): ", d.from_inst,
                      static_cast<int>(from.size()), from.data());
        session_say(s, head);
        // Another user's text, through the door's own filter; the host
        // reads none of the door's codes, so a colour code shows as "?"
        // like every other control byte.
        std::string text = d.text;
        others_text(text.data(), text.size(), false);
        session_door_output(s, text.data(), text.size());   // code page 437, like the door's bytes
        session_say(s, "\r\n");
    }
    if (!got.empty())
        show_menu(s);
}

void session_hangup(Session& s)
{
    if (s.gone)
        return;
    s.gone = true;
    s.to_sock.clear();
    if (s.tn)
        telnet_free(s.tn);
    s.tn = nullptr;
    if (s.sock >= 0)
        close(s.sock);
    s.sock = -1;
    std::printf("node %d: caller left\n", s.node);
    std::fflush(stdout);
}

// Closing the master hangs the door's terminal up: the door gets SIGHUP and
// leaves what it is in as its own quit does.
void session_hangup_door(Session& s)
{
    if (s.master >= 0)
        close(s.master);
    s.master = -1;
    s.kill_at = now_ms() + DOOR_KILL_MS;
}

void session_free(Session& s)
{
    host_status(host.sb, s.node, 0, LOC_WAITING);
    std::printf("node %d: free\n", s.node);
    std::fflush(stdout);
}
