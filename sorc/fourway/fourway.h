// Four-way chat: the split-screen real-time chat of four callers (those of
// instances 1 to 4 under a WWIV host, else the four seats' holders), its
// chat file CHATFILE.FOR and the four windows. This header lists every
// export of sorc/fourway under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "node/node.h"


// ---- windows.cpp: the window table and the two writers
extern int scr[FW_WINDOWS + 1][5];     // [window 1..4][1 column, 2 row, 3 top row, 4 bottom row]
void scr_reset();         // every window's cursor to column 2 of its top row
void clrblk(int x, int y, int z);
void printxy(int yl, int yu, int fnode, const char* color, const char* fchr);

// ---- chatfile.cpp: FW_Chatrec and the steps on the chat file
constexpr std::size_t FW_CHATREC_SIZE = 7;
struct FW_Chatrec {
    std::int16_t node = 0;
    std::array<char, 5> line{};
};
void encode(const FW_Chatrec& r, std::array<std::uint8_t, FW_CHATREC_SIZE>& b);
void decode(const std::array<std::uint8_t, FW_CHATREC_SIZE>& b, FW_Chatrec& r);
// One participant's offsets in the chat file. `joinedat`: records before it
// have been shown (always a record boundary); `current`: the length seen by
// the last poll, or where the own latest record went.
struct Fwpos {
    long joinedat = 0;
    long current = 0;
};
// The text to show for a record (filtered in place), or nullptr for one
// that shows nothing (a writer numbered 0 or below, a text that no
// keystroke makes, a key without a meaning of its own such as Ctrl-N).
const char* fw_text(FW_Chatrec& r);
// The most keys a second of one writer that the chat takes, a fast
// typist's rate, always in force (a setting may lower it, never raise
// it): the caller's own keys beyond it are dropped before they reach the
// chat file, after a burst of FW_TYPED_BURST_S seconds' keys, and records
// beyond it from any one window's writer are not shown, after a burst of
// FW_SHOWN_BURST_S seconds' keys (what waited while the paging dialogue
// had the screen). A paste thus costs the others, and the chat file, no
// more than a fast typist does.
constexpr int FW_KEYS_PER_S = 20;
constexpr int FW_TYPED_BURST_S = 2;
constexpr int FW_SHOWN_BURST_S = 20;
// Takes one key at now_ms from r's budget of per_s keys a second
// (burst_s seconds' worth at most): false when that key is over the limit.
bool fw_keys_take(Rate& r, int per_s, int burst_s, long long now_ms);
// The most records a display step takes from a backlog: all that its
// windows' writers could show at once. Records further behind are passed
// over, so that a reader flooded with records does bounded work a step
// and shows the latest.
constexpr long FW_BEHIND_MAX = static_cast<long>(FW_WINDOWS) * FW_KEYS_PER_S * FW_SHOWN_BURST_S;
// Who sits in which window, as this participant last saw it, and how much
// of each window's writer has been shown.
struct Fwseats {
    Liveprobe probe;                       // the presence file, for the seats' locks
    int at[FW_WINDOWS + 1] = {};           // [window]: the instance last seen there
    Rate shown[FW_WINDOWS + 1];            // [window]: its writer's keys shown
};
int fw_window(Fwseats& s, int n);          // the window of instance n's records, 0 for none
void fw_enter(const char* cf, Fwpos& p);   // creates or opens the file; both offsets at its end
void fw_poll(const char* cf, Fwpos& p);    // current = the file's length; a failed open changes nothing
void fw_append(const char* cf, Fwpos& p, const FW_Chatrec& cr);   // current = where cr went
// The display step: whole records from joinedat to current, each
// window's writer's at most per_s a second.
void fw_show(const char* cf, Fwpos& p, Fwseats& seats, int per_s = FW_KEYS_PER_S);

// ---- watch.cpp: waiting for word of a change to the chat file
constexpr int FALLBACK_REMOTE_MS = 10;     // inotify blind: network or FUSE, none, ended
constexpr int FALLBACK_LOCAL_MS = 250;     // a safety net only
struct Chatwatch {
    Watch w;                               // of the chat file; fd -1: none
    int fallback_ms = FALLBACK_REMOTE_MS;
    Rate wakes;                            // the watch's pace
};
void watch_open(Chatwatch& c, const char* cf);
void watch_drain(Chatwatch& c);            // takes the queued events; once the watch ends, the fallback alone
void watch_wait(Chatwatch& c);             // a key, a change (at the watch's pace) or the fallback period
void watch_close(Chatwatch& c);

// ---- titles.cpp: the title rows, naming who holds each window
// Writes window k's title row after `lead` (the clear code or a cursor
// move, with the colour of the frame): its label names instance inst, or
// none for inst 0 (a free seat).
void title_row(const char* lead, int k, long inst);
// How often a pass looks whether the title rows still tell the truth: a
// caller who leaves shows as gone within TITLE_LOOK_MS and one wait.
constexpr int TITLE_LOOK_MS = 500;
static_assert(TITLE_LOOK_MS + FALLBACK_LOCAL_MS < 1000, "a pass wakes at least every FALLBACK_LOCAL_MS");
struct Fwtitles {
    long label[FW_WINDOWS + 1] = {};   // [window]: the instance its label names, 0 for none
    bool listed = false;               // the title rows show callers (the window form)
    long long look_at = 0;             // the next look, in steady milliseconds
    Fwholders shown;                   // who they show
};
// At entry: the labels the screen is to be drawn with (instance k in
// window k, or with the door's own table the seats' holders in shown).
void titles_enter(Fwtitles& t);
void titles_show(Fwtitles& t, const Fwholders& h);   // labels that changed, then the window form of h
void titles_list(Fwtitles& t);      // Ctrl-W: the window form, kept true from now on
void titles_check(Fwtitles& t);     // once listed: written anew when the holders changed

// ---- fourway.cpp
void four_way_chat();
