// Driving the door to where a figure measures it: the menu, a CB channel,
// the four-way chat; and the launches of the bare processes.
#pragma once

#include "harness/drive.h"

#include <string>
#include <string_view>
#include <vector>

struct Bbs;
struct Launch;

constexpr std::string_view MENU_MARK = "PL4CQ";                  // the menu's prompt, between its colours
constexpr std::string_view CB_MARK = "(/H for Help)";            // the CB entry line
constexpr std::string_view FOURWAY_MARK = "Ctrl-O for Help";     // the four-way caption
constexpr int STEP_MS = 20000;                                   // generous: a loaded machine is slow, never wrong

bool at_menu(std::vector<Term*>& all, Term& t);
bool menu_to_cb(std::vector<Term*>& all, Term& t, int chnl);
bool menu_to_fourway(std::vector<Term*>& all, Term& t);
// The harness itself in one of its --bare-* modes, started like the door.
Launch bare_launch(std::vector<std::string> args);
// Reads from all of them until none has written for quiet_ms (at most limit_ms).
void settle(std::vector<Term*>& all, int quiet_ms, int limit_ms);
