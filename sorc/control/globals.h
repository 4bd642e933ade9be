// The program-wide globals: who this instance is, who its caller is, where
// the shared files live and how the caller's terminal behaves. They are set
// once by the start-up code (get_info) and only read elsewhere; ansi_xy is
// the one switch that the menu and the four-way chat flip. Tests set them
// explicitly in a fixture.
#pragma once

#include <array>
#include <cstddef>

constexpr std::size_t NAME_SIZE = 31;   // a user name: 30 characters and the terminator
constexpr std::size_t DIR_SIZE = 51;    // a directory prefix: at most 48 characters are read
constexpr std::size_t LINE_SIZE = 81;   // one text-file line of 80 characters
constexpr std::size_t COLOUR_SIZE = 3;  // "\003", a colour letter, the terminator
constexpr int COLOURED_NODES = 8;       // KIVRANDO.CFG configures instances 1 to 8

extern int node;                                    // this instance, from WWIV_INSTANCE (16-bit value)
extern int usernum;                                 // the caller's user number (chain line 1)
extern std::array<char, NAME_SIZE> username;        // the caller's name (chain line 2)
extern std::array<char, DIR_SIZE> chatdir;          // prefix of the chat files (config line 3)
extern std::array<char, DIR_SIZE> datadir;          // prefix of the BBS data files (chain line 18)
extern int ansi;                                    // nonzero: the caller's terminal speaks ANSI
extern int ansi_xy;                                 // nonzero: cursor codes position the cursor
extern int cb_delay;                                // CB interval in tenths of a second (config line 12)
extern std::array<std::array<char, COLOUR_SIZE>, COLOURED_NODES + 1> nclr;  // [1..8]: colour codes
extern std::array<char, LINE_SIZE> line;            // shared buffer for lines read only to be skipped

// Returns the colour code of instance n: nclr[n] for 1 to 8, the colour of
// instance (n - 1) mod 8 + 1 above 8, and "\003h" for 0 or below.
const char* node_colour(int n);
