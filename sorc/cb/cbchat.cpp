// The CB chat session: a loop that takes one line from the caller with its
// own small editor, sends it or carries out its slash command, and then
// polls the channel file. Others' lines are printed only between lines, so
// they never break into what the caller is typing. While nothing has been
// typed on the line, the editor waits in poll(2) on the key and on word of
// a change to the channel file (a watch of the file itself, so that lines
// on other channels never wake it), so another caller's line shows at
// once; once a key is typed, or where the file cannot be watched, it waits
// for the key until the interval runs out. It never spins.
#include "cb/cb.h"

#include "node/node.h"
#include "term/term.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LINE_MAX = 381;          // a typed line; with "%.15s: " it fits a record

// What the hang-up leave needs: the channel whose file this instance is in.
// Changed only together with this instance's status record.
std::int16_t on_chnl = 0;
char on_cf[PATH_SIZE];

// The watch of the channel file for the whole session (fd -1: none could
// be had, and the interval decides when the channel is polled). A door
// that delivers its own messages hears in it of the names that appear in
// the data directory, for its message files, which wait in `msgs`.
Watch cb_watch;
Msgwait msgs;
Rate wakes;   // the watch's pace

void unwatch()
{
    watch_end(cb_watch);
}

// Takes the queued word of changes before the channel file is looked at:
// whatever happened before is seen by that look, anything after wakes the
// editor again. Our own records are among them, so that they do not wake
// it. Returns true when the channel file may have changed; a watch that
// can no longer hear everything has ended, and says so.
bool take_changes()
{
    if (cb_watch.fd < 0)
        return false;
    Heard h = watch_take(cb_watch, self_deliver ? deliver_arrival : nullptr, &msgs);
    if (h.lost)
        msgs.look = true;
    return h.file;
}

void settle()
{
    take_changes();
}

// Leaving a channel for subloc (another channel, or 0: the menu): the
// departure text, then closecf while our status still names the channel,
// so that closecf judges the right channel, then the new status.
void leave_channel(const char* departure, std::uint16_t subloc)
{
    w_msg(on_chnl, 0, 0, departure);
    leave_chat(on_cf, LOC_KIVRANDO, subloc);
}

// Quitting (by "/Q" or because the caller is gone).
void sign_off()
{
    char s[CB_TEXT_SIZE];
    std::snprintf(s, sizeof s, "%s - has signed off.", username.data());
    leave_channel(s, SUBLOC_MENU);
}

void join_channel(std::int16_t chnl, long& joinedat, long& current)
{
    char s[CB_TEXT_SIZE];
    on_chnl = chnl;
    channel_path(chnl, on_cf, sizeof on_cf);
    // The watch before the first look at the channel file: no change after
    // that look goes unheard.
    if (cb_watch.fd >= 0)
        watch_file(cb_watch, on_cf);
    std::snprintf(s, sizeof s, "%s: is on the air.", username.data());
    w_msg(chnl, 0, 0, s);
    settle();
    joinedat = current = channel_length(on_cf);
}

long ms_since(std::chrono::steady_clock::time_point t0)
{
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - t0).count());
}

// Waits for one key of the line editor. Returns the key (0: none) and sets
// out when the interval ran out; a key read in the poll that ran out is
// dropped by the editor, as it always was. Every poll waits at least 1 ms. A key that ends the wait
// arrived within the interval and counts as such, however late the
// scheduler lets us see it: a busy machine must not eat the first key of a
// line.
int interval_key(bool& out)
{
    auto t0 = std::chrono::steady_clock::now();
    long limit = cb_interval_ms();
    long time_out = 0;
    for (;;) {
        // The interval has run out once more than `limit` polls have passed:
        // wait for all of them at once, so that an idle editor wakes once an
        // interval and not a second time for its last poll.
        long wait = limit + 1 - time_out;
        Wake w = wait_input(-1, static_cast<int>(wait < 1 ? 1 : wait));
        long t = ms_since(t0);
        time_out = t > time_out ? t : time_out + 1;
        if (w == Wake::key && time_out > limit)
            time_out = limit;
        if (time_out > limit)
            out = true;
        // The interval ran out with no key: one that comes after the wait
        // (a busy machine may let us see it only now) belongs to the next
        // line and is left for it, not read and dropped.
        if (out && w == Wake::timeout)
            return 0;
        char ch = inkey();
        if (ch != 0 || out)
            return static_cast<unsigned char>(ch);
    }
}

// Waits for the first key of a line while the channel file is watched:
// the key, or (out set, 0 returned) word that the channel file changed or
// that a message file is due to be shown. Events on the door's other
// names are taken and slept through, and a stream of events wakes the
// door at most at the watch's pace.
int idle_key(bool& out)
{
    for (;;) {
        int due = deliver_due_ms(msgs);
        if (due == 0) {
            out = true;
            return 0;
        }
        Wake w = wait_watch(cb_watch, wakes, due);
        if (w == Wake::fd) {
            bool changed = take_changes();
            if (changed) {
                out = true;
                return 0;
            }
            if (cb_watch.fd < 0)
                return interval_key(out);   // no more watch: the interval from here
            continue;
        }
        if (w == Wake::key) {
            char ch = inkey();
            if (ch != 0)
                return static_cast<unsigned char>(ch);
        }
    }
}

// The line editor. Returns the line's length; out tells whether the interval
// ran out (an empty line then means nothing was typed).
int edit_line(char* s, bool& out)
{
    int curpos = 0;
    s[0] = 0;
    for (;;) {
        int ch = curpos == 0 && cb_watch.fd >= 0 ? idle_key(out) : interval_key(out);
        if (out) {
            if (curpos == 0)
                return 0;
            ch = KEY_CR;   // a partial line goes out as though Enter was pressed
        }
        if (ch >= 32 && ch <= 127) {
            s[curpos++] = static_cast<char>(ch);
            s[curpos] = 0;
            outchr(static_cast<char>(ch));
            if (curpos == LINE_MAX) {
                plcr("\003h");
                return curpos;
            }
        } else if (ch == KEY_CR) {
            if (curpos == 0) {
                s[curpos++] = ' ';
                s[curpos] = 0;
            }
            plcr("\003h");
            return curpos;
        } else if (ch == KEY_BS && curpos > 0) {
            s[--curpos] = 0;
            plnr("\010 \010");
        }
    }
}

void help(int& action_mode)
{
    plcr("\r\nCB Chat commands:\r\n");
    plnr("/A ..... Action Mode     /H ..... This Menu       ");
    plcr("/C ..... Change Channel");
    plnr("/Q ..... Quit Chat       /W ..... Who's On        ");
    plcr("/P ..... Page Someone\r\n");
    if (!action_mode)
        return;
    plcr("Action Verb List:\r\n");
    if (list_verbs()) {
        plcr("\r\n\r\nUsage:  'ACTION (USERNAME or NODE)' or 'ACTION ?' to display message\r\n");
    } else {
        action_mode = 0;
        plcr("ERROR - KIVRANDO.ACT Not found.\r\nACTION Mode Turned off.");
    }
}

void change_channel(long& joinedat, long& current)
{
    char s1[LINE_SIZE];
    plnr("\r\n\003HSelect Channel \003e(\003D1-40\003e) ? \003h");
    inputl(s1, 2);
    long cchnl = str_long(s1);
    if (cchnl < 1 || cchnl > CB_CHANNELS) {
        plcr("\003BBad Channel!\003h");
        return;
    }
    if (cchnl == on_chnl) {
        plcr("\003BYour already on channel %d! Not changed.\003h", on_chnl);
        return;
    }
    char s[CB_TEXT_SIZE];
    std::snprintf(s, sizeof s, "%s: has left this channel.", username.data());
    auto chnl = static_cast<std::int16_t>(cchnl);
    leave_channel(s, static_cast<std::uint16_t>(chnl));
    // From here on the new channel is ours: a hang-up leaves it.
    on_chnl = chnl;
    channel_path(chnl, on_cf, sizeof on_cf);
    print_inst_status(0);
    join_channel(chnl, joinedat, current);
}

// A private line ("//n text") or a message through the BBS ("/Bn text"):
// the instance digit is the third character; anything else is no command.
bool addressed(const char* s, int& n, const char*& text)
{
    if (std::strlen(s) < 3 || !std::isdigit(static_cast<unsigned char>(s[2])))
        return false;
    n = s[2] - '0';
    text = s + 3;
    return true;
}

// Carries out a command line. Returns false after "/Q".
bool command(char* s, int& action_mode, long& joinedat, long& current)
{
    upcase(s);
    int n = 0;
    const char* text = nullptr;
    if (!std::strcmp(s, "/H") || !std::strcmp(s, "/?")) {
        help(action_mode);
    } else if (!std::strcmp(s, "/C")) {
        change_channel(joinedat, current);
    } else if (!std::strcmp(s, "/Q")) {
        return false;
    } else if (!std::strncmp(s, "//", 2)) {
        if (addressed(s, n, text))
            w_msg(on_chnl, static_cast<std::int16_t>(n), 0, text);
    } else if (!std::strncmp(s, "/B", 2)) {
        if (addressed(s, n, text) && !send_inst_str(static_cast<std::uint16_t>(n), text))
            plcr("\003BThe message to instance %d could not be written.\003h", n);
    } else if (!std::strcmp(s, "/W")) {
        print_inst_status(0);
    } else if (!std::strcmp(s, "/P")) {
        print_inst_status(0);
        page_node();
    } else if (!std::strcmp(s, "/A")) {
        action_mode = !action_mode;
        plcr(action_mode ? " ACTION Mode On!" : " ACTION Mode Turned off.");
    }
    return true;
}

void send_line(const char* s, int action_mode)
{
    if (action_mode && action_line(s, on_chnl) != 0)
        return;
    char s1[CB_TEXT_SIZE];
    std::snprintf(s1, sizeof s1, "%.15s: %s", username.data(), s);
    w_msg(on_chnl, 0, 0, s1);
}

}  // namespace

int cb_delay = 0;

// One keyboard poll counts as one millisecond. The product is formed in 16
// bits, as it always was, so a cb_delay above 327 wraps. An interval of 0
// or less (line 12 missing or 0, or a product that wraps to 0 or below)
// would run out at the first poll and drop the key read in it, every other
// key typed; it is taken as the shortest one instead.
int cb_product()
{
    return static_cast<std::int16_t>(cb_delay * CB_POLLS_PER_DELAY);
}

int cb_interval_ms()
{
    int ms = cb_product();
    return ms > 0 ? ms : CB_INTERVAL_MIN_MS;
}

void cb_chat(std::int16_t chnl)
{
    long joinedat = 0, current = 0;
    int action_mode = 0;
    plcr("\006\003GEntering CB Chat... on Channel %d (/H for Help)\003h\n", chnl);
    // The status first: an instance leaving this channel from now on finds
    // us on it and keeps the file that our arrival record goes to.
    save_inst_status(LOC_KIVRANDO, static_cast<std::uint16_t>(chnl));
    // One watch for the session: the channel file (join_channel) and, for a
    // door that delivers its own messages, the names that appear beside
    // INSTANCE.DAT. Without the second the interval looks for messages, so
    // both go: the interval then looks for lines and messages alike.
    msgs = Msgwait{};
    wakes = Rate{};
    if (watch_start(cb_watch) && self_deliver) {
        char probe[PATH_SIZE];
        inst_path(probe, sizeof probe);
        watch_arrivals(cb_watch, probe);
    }
    join_channel(chnl, joinedat, current);
    set_leave(sign_off);
    bool retrn = true;
    for (;;) {
        char s[CB_TEXT_SIZE];
        bool out = false;
        if (retrn)
            plnr("\003D:%s", node_colour(node));
        retrn = true;
        int curpos = edit_line(s, out);
        if (s[0] == '/') {
            if (!command(s, action_mode, joinedat, current))
                break;
            continue;
        }
        if (curpos > 0)
            send_line(s, action_mode);
        settle();
        presence_look();
        bool changed = channel_poll(on_cf, joinedat, current, curpos == 0 ? nl : nullptr);
        // Messages for this instance come between lines too, as others'
        // lines do, when the door delivers them itself. Without a watch
        // the interval looks for them.
        if (cb_watch.fd < 0)
            msgs.look = true;
        bool told = deliver_messages(msgs, curpos == 0 && !changed ? nl : nullptr) > 0;
        if (!changed && !told && curpos == 0)
            retrn = false;
    }
    sign_off();
    set_leave(nullptr);
    unwatch();
}
