// The main menu, the hub of a caller's visit: it records this instance as
// being in the KIVRANDO menu, then on every showing draws the banner, the
// who's-on listing and the menu, and dispatches one key to paging, the
// four-way chat or, after the channel prompt, the CB chat.
#include "control/control.h"

#include "cb/cb.h"
#include "fourway/fourway.h"
#include "node/node.h"
#include "term/term.h"

#include <cstring>

namespace {

constexpr int BOX_INNER = 76;          // the banner box is 78 columns wide
// How often a door that delivers its own messages looks for them when
// inotify cannot tell it (a network file system, no watch to be had, a lost
// event queue): a page shows within a quarter second. Where the watch hears
// every file that appears, the menu waits on it and the key alone.
constexpr int DELIVER_FALLBACK_MS = 250;
constexpr int CHANNEL_LEN = 2;         // the channel prompt keeps two characters

// One edge of the banner's double-line box: a corner, the rule, a corner.
void box_edge(const char* start, char left, char right)
{
    char edge[BOX_INNER + 3] = {left, 0};
    add_rule(edge, sizeof edge, '\315', BOX_INNER);
    add_rule(edge, sizeof edge, right, 1);
    plcr("%s%s", start, edge);
}

void menu_prompt()
{
    plnr("\r\n \003HChat: \003e(\003DPL4CQ\003e) ?\003h ");
}

void show_menu()
{
    box_edge("\006\003e", '\311', '\273');
    plcr("\272           \003DWWIV 4.23+ External Multi-Instance Chat Module V%-5.5s\003e            \272", VERSION);
    box_edge("", '\310', '\274');
    print_inst_status(0);
    plcr("\003e(\003DP\003e)\003D Page a user");
    plcr("\003e(\003DL\003e)\003D List Users");
    if (ansi)
        plcr("\003e(\003D4\003e)\003D Four-Way Ansi Chat");
    plcr("\003e(\003DC\003e)\003D CB Chat");
    plcr("\003e(\003DQ\003e)\003D Quit");
    menu_prompt();
}

void channel_prompt()
{
    char s[LINE_SIZE];
    plnr("\r\n \003HSelect Channel \003e(\003D1-40\003e) ? \003h");
    inputl(s, CHANNEL_LEN);
    long chnl = str_long(s);
    if (chnl < 1 || chnl > CB_CHANNELS)
        plcr("\r\n \003BBad Channel!\003h\005");
    else
        cb_chat(static_cast<std::int16_t>(chnl));
}

// Under a WWIV host instances 1 to 4 have the four windows; with the
// door's own table any caller takes the lowest free one, for as long as
// they stay in the chat.
void four_way()
{
    if (!ansi)
        return;
    if (!own_table && (node < 1 || node > FW_WINDOWS)) {
        plcr("\003BFour-Way Chat is for instances 1 to 4 only.\003h\005");
        return;
    }
    if (own_table && seat_take() == 0) {
        plcr("\003BFour-Way Chat is full: all four windows are taken.\003h\005");
        return;
    }
    four_way_chat();
}

// The menu's key. A door that delivers its own messages shows them as they
// come while it waits: it sleeps until a key or a message file appearing
// in the data directory (other names are slept through, at most at the
// watch's pace), or without a watch the fallback period, and shows what
// has arrived, one file at a time at the delivery's pace, reading the
// caller's keys between them.
char menu_key(char* keys)
{
    if (!self_deliver)
        return onek(keys);
    char probe[PATH_SIZE];
    inst_path(probe, sizeof probe);   // message files appear beside it
    Watch w;
    if (watch_start(w))
        watch_arrivals(w, probe);
    Msgwait m;
    Rate wakes;
    char ch = 0;
    while (ch == 0) {
        presence_look();   // a presence file put in place of ours wakes us too
        if (deliver_messages(m, nl) > 0)
            menu_prompt();
        int wait = deliver_due_ms(m);
        if (w.fd < 0 && (wait < 0 || wait > DELIVER_FALLBACK_MS))
            wait = DELIVER_FALLBACK_MS;
        if (wait_watch(w, wakes, wait) == Wake::fd && watch_take(w, deliver_arrival, &m).lost)
            m.look = true;
        if (w.fd < 0)
            m.look = true;   // nobody tells us: look for them each time
        while (ch == 0 && key_waiting())
            ch = onek_key(keys, key_read());
    }
    watch_end(w);
    return ch;
}

}  // namespace

void main_menu()
{
    int done = 0;
    ansi_xy = 0;
    set_leave(nullptr);
    save_inst_status(LOC_KIVRANDO, SUBLOC_MENU);
    while (!done) {
        show_menu();
        char keys[] = "PL4CQ";
        switch (menu_key(keys)) {
        case '4':
            four_way();
            break;
        case 'C':
            channel_prompt();
            break;
        case 'L':
            break;
        case 'P':
            page_node();
            break;
        case 'Q':
            nl();
            done = 1;
            break;
        }
    }
}
