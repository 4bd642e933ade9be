// The user list record of the host BBS, 1024 bytes, every field at its
// offset. KIVRANDO reads only name; the development host writes records.
#pragma once

#include "node/node.h"

struct Userrec {
    std::array<char, 31> name{};                // 0
    // The remaining fields, at their offsets, are filled in by user.cpp.
    std::array<std::uint8_t, USERREC_SIZE - 31> rest{};   // 31..1023
};
void encode(const Userrec& u, std::array<std::uint8_t, USERREC_SIZE>& b);
void decode(const std::array<std::uint8_t, USERREC_SIZE>& b, Userrec& u);
