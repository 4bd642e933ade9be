// Program control: start-up, loading of the configuration and the caller's
// data, and the main menu. This header lists every export of sorc/control.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr const char* VERSION = "2.44d";

// ---- config.cpp: KIVRANDO.CFG, WWIV_INSTANCE and the chain file
int get_info();               // loads every global, or ends the process with exit code 255
// Reads one line of at most limit - 1 characters (line end included) into
// buf, discarding the rest of a longer physical line. Returns false at end
// of file. Shared by every reader of text files.
bool read_text_line(std::FILE* f, char* buf, int limit);
// The chain file's name for instance n: CHAIN.TXT for 1, else CHAIN.nnn.
void chain_name(int n, char* fn, std::size_t size);

// ---- menu.cpp
void main_menu();             // returns when the caller quits with Q
