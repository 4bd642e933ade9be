// The libvterm screen of the end-to-end tests.
#include "support/screen.h"

#include <vterm.h>

Screen::Screen(int r, int c) : rows(r), cols(c)
{
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);   // fed as UTF-8 of each byte's own code point (see feed)
    vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
}

Screen::~Screen()
{
    vterm_free(vt);
}

// A byte above 127 goes in as the character with that code point, so that
// libvterm neither takes it for a C1 control nor folds it into ASCII, and
// the cell reads back as the byte.
void Screen::feed(std::string_view bytes)
{
    std::string u;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            u += c;
        } else {
            u += static_cast<char>(0xC0 | (b >> 6));
            u += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    vterm_input_write(vt, u.data(), u.size());
}

void Screen::feed_utf8(std::string_view bytes)
{
    vterm_input_write(vt, bytes.data(), bytes.size());
}

Cell Screen::cell(int row, int col) const
{
    VTermScreenCell c{};
    VTermPos pos{row - 1, col - 1};
    Cell out;
    if (!vterm_screen_get_cell(vs, pos, &c))
        return out;
    out.ch = c.chars[0];
    out.bold = c.attrs.bold;
    if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
        out.fg = c.fg.indexed.idx;
    return out;
}

std::string Screen::text(int row, int col, int n) const
{
    std::string s;
    for (int i = 0; i < n && col + i <= cols; ++i) {
        std::uint32_t ch = cell(row, col + i).ch;
        s += ch == 0 ? ' ' : static_cast<char>(ch < 256 ? ch : '?');
    }
    return s;
}

std::string Screen::text(int row) const
{
    return text(row, 1, cols);
}

void Screen::cursor(int& row, int& col) const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    row = pos.row + 1;
    col = pos.col + 1;
}
