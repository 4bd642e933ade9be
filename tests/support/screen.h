// A real terminal emulator (libvterm) reading a program's output, so that
// tests can check the screen cell by cell. Bytes are taken as single-byte
// characters (not UTF-8), as a code-page-437 terminal takes them, so a cell
// holding a code-page-437 byte reads back as that byte. An eight-bit
// terminal (eight_bit) is the other kind: it takes bytes 128 to 159 for C1
// controls (0x9B for CSI), as no code-page-437 terminal does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

struct Cell {
    std::uint32_t ch = 0;     // 0 for an empty cell
    int fg = -1;              // palette index 0..7, -1 default
    bool bold = false;
};

struct Screen {
    VTerm* vt = nullptr;
    VTermScreen* vs = nullptr;
    int rows, cols;
    bool eight_bit;
    explicit Screen(int rows = 24, int cols = 80, bool eight_bit = false);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    void feed(std::string_view bytes);
    void feed_utf8(std::string_view bytes);      // as UTF-8: a cell reads back as its Unicode character
    Cell cell(int row, int col) const;           // 1-based, as ANSI counts
    std::string text(int row) const;             // the row's characters, empty cells as blanks
    std::string text(int row, int col, int n) const;
    void cursor(int& row, int& col) const;       // 1-based
};
