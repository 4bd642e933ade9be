// Four-way chat: the split-screen real-time chat of instances 1 to 4, its
// chat file CHATFILE.FOR and the four windows. This header lists every
// export of sorc/fourway under the file that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- windows.cpp: the window table and the two writers
extern int scr[5][5];     // [window 1..4][1 column, 2 row, 3 top row, 4 bottom row]
void scr_reset();         // every window's cursor to column 2 of its top row
void clrblk(int x, int y, int z);
void printxy(int yl, int yu, int fnode, const char* color, const char* fchr);

// ---- chatfile.cpp: FW_Chatrec
constexpr std::size_t FW_CHATREC_SIZE = 7;
struct FW_Chatrec {
    std::int16_t node = 0;
    std::array<char, 5> line{};
};
void encode(const FW_Chatrec& r, std::array<std::uint8_t, FW_CHATREC_SIZE>& b);
void decode(const std::array<std::uint8_t, FW_CHATREC_SIZE>& b, FW_Chatrec& r);

// ---- fourway.cpp
void four_way_chat();
