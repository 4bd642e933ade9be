// Program control: start-up, loading of the configuration and the caller's
// data, and the main menu. This header lists every export of sorc/control.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr const char* VERSION = "2.44d";

// ---- config.cpp: KIVRANDO.CFG, WWIV_INSTANCE and the chain file
int get_info();               // loads every global, or ends the process with exit code 255
// The chain file's name for instance n: CHAIN.TXT for 1, else CHAIN.nnn.
void chain_name(int n, char* fn, std::size_t size);

// ---- menu.cpp
void main_menu();             // returns when the caller quits with Q
