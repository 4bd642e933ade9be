// The libvterm screen of the end-to-end tests.
#include "support/screen.h"

#include <vterm.h>

namespace {

// The bytes 128 to 159 go in as private-use characters: as the code points
// 128 to 159 they would be C1 controls, which a code-page-437 terminal
// does not have (they are its letters Ç to ƒ).
constexpr std::uint32_t C1_STANDIN = 0xE000;

}  // namespace

Screen::Screen(int r, int c, bool eight_bit) : rows(r), cols(c), eight_bit(eight_bit)
{
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, eight_bit ? 0 : 1);   // else fed as UTF-8 of each byte's own character (see feed)
    vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
}

Screen::~Screen()
{
    vterm_free(vt);
}

// A byte above 127 goes in as one character (160 to 255 as that code
// point, 128 to 159 as a private-use stand-in), so that libvterm neither
// takes it for a C1 control nor folds it into ASCII, and the cell reads
// back as the byte. An eight-bit terminal takes every byte as it comes.
void Screen::feed(std::string_view bytes)
{
    if (eight_bit) {
        vterm_input_write(vt, bytes.data(), bytes.size());
        return;
    }
    std::string u;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            u += c;
        } else if (b < 0xA0) {
            std::uint32_t cp = C1_STANDIN + b;
            u += static_cast<char>(0xE0 | (cp >> 12));
            u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u += static_cast<char>(0x80 | (cp & 0x3F));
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
    if (!eight_bit && out.ch >= C1_STANDIN + 0x80 && out.ch < C1_STANDIN + 0xA0)
        out.ch -= C1_STANDIN;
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
