// The four-way chat session: the screen, the key table and the pass loop.
// Every text keystroke becomes one record appended to the chat file, and
// every participant, the typist included, shows the new records in their
// writers' windows; the only links between participants are the chat file,
// their status records in the instance data file and, with the door's own
// table, their seats' locks in the presence file.
#include "fourway/fourway.h"

#include "node/node.h"
#include "term/term.h"

#include <cstdio>

namespace {

constexpr int MSG_ROW = 22;   // the first of the two message rows

// The chat file's path, kept for the leave function, which runs when the
// caller hangs up in the middle of a pass.
char cf[PATH_SIZE];
Chatwatch watch;
Fwseats seats;
Fwtitles titles;

// Leaving, on every way out. closecf must run while our status record still
// shows the chat, so that another leaving participant does not take us for
// gone, and before the record goes back to the menu. The seat is given up
// only then: while our record says four-way chat, the seat is ours.
void leave()
{
    leave_chat(cf, LOC_KIVRANDO, SUBLOC_MENU);
    live_close(seats.probe);
    seat_give();
}

void hang_up()
{
    watch_close(watch);
    leave();
}

constexpr int INNER = 78;         // columns between the frame's two borders

// A double rule of n columns, for the frame's rows.
struct Rule {
    char text[INNER + 1] = "";
    explicit Rule(int n) { add_rule(text, sizeof text, '\315', n); }
};

void rule_row(const char* left, const char* right)
{
    plnr("%s%s%s", left, Rule(INNER).text, right);
}

void blank_row()
{
    plnr("\272%79.79s", "\272");
}

// 24 rows of 80 columns, back to back: the terminal's wrap after column 80
// carries each to the next row. The clear code homes the cursor first. The
// colour of the rules is e from the first row's own code on: a label's
// "\003e" after it keeps it so.
void draw_screen()
{
    for (int n = 1; n <= FW_WINDOWS; ++n) {
        title_row(n == 1 ? "\006\003e" : "", n, titles.label[n]);
        for (int r = fw_top_row(n); r <= fw_bottom_row(n); ++r)
            blank_row();
    }
    rule_row("\314", "\271");
    plnr("\272    \003DANSI Real Time Four-Way Chat .......... (ESC to Exit, Ctrl-O for Help)\003e    \272");
    blank_row();
    rule_row("\310", "\274");
}

void help_box()
{
    clrblk(2, MSG_ROW, 2);
    plnr("\003D\0040622Chat commands:");
    plnr("\0042322Ctrl-O -- This Menu");
    plnr("\0044922Esc    -- Quit Chat");
    plnr("\0042323Ctrl-P -- Page Someone");
    plnr("\0044923Ctrl-W -- Who's On\003h");
}

// The record text of a key, or false for a key that sends nothing. The
// comparison is on the signed character: codes 128 to 255 send nothing.
bool key_text(char ch, FW_Chatrec& cr)
{
    auto sc = static_cast<signed char>(ch);   // 32 and above: 32 to 127
    if (sc >= 32 || ch == KEY_CR || ch == KEY_CTRL_N) {
        cr.line = {ch, 0, 0, 0, 0};
        return true;
    }
    if (ch == KEY_BS || ch == KEY_CTRL_U || ch == KEY_CTRL_X) {
        cr.line = {'\010', ' ', '\010', 0, 0};
        return true;
    }
    return false;
}

}  // namespace

void four_way_chat()
{
    ansi_xy = 1;
    scr_reset();
    shared_name(cf, sizeof cf, chatdir.data(), "CHATFILE.FOR");
    save_inst_status(LOC_KIVRANDO, SUBLOC_FOURWAY);
    seats = Fwseats{};
    seen_open(seats.probe);
    set_leave(hang_up);
    // With seats the titles name their holders from the start; under a WWIV
    // host the screen is the one it always was until Ctrl-W.
    titles_enter(titles);
    draw_screen();
    if (own_table)
        titles_show(titles, titles.shown);
    // Watching starts before the length is taken, so that no change after
    // it goes unheard.
    watch_open(watch, cf);
    Fwpos p;
    fw_enter(cf, p);
    Rate typed;
    for (;;) {
        FW_Chatrec cr;
        char ch = inkey();
        if (ch == 0) {
            // No key: sleep until a key, a change to the chat file or the
            // fallback period, then poll.
            watch_wait(watch);
            fw_poll(cf, p);
            // A presence file put in place of ours: our locks and our
            // seat move into it, and the seats are read from it.
            presence_look();
            if (own_table)
                live_refresh(seats.probe);
        } else if (key_text(ch, cr)) {
            // Keys beyond a fast typist's rate (a paste) are dropped here.
            cr.node = static_cast<std::int16_t>(node);
            if (fw_keys_take(typed, FW_KEYS_PER_S, FW_TYPED_BURST_S, clock_ms()))
                fw_append(cf, p, cr);
        } else if (ch == KEY_CTRL_C || ch == KEY_ESC) {
            break;
        } else if (ch == KEY_CTRL_O) {
            help_box();
        } else if (ch == KEY_CTRL_P || ch == KEY_CTRL_Q) {
            clrblk(2, MSG_ROW, 2);
            page_node();
        } else if (ch == KEY_CTRL_W) {
            titles_list(titles);
        }
        // Records up to `current`: after an own write, only those that
        // others wrote before it; the own one shows once a poll sees it.
        fw_show(cf, p, seats);
        titles_check(titles);
    }
    set_leave(nullptr);
    watch_close(watch);
    leave();
    plnr("\006\003h");
    ansi_xy = 0;
}
