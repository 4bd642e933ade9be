// The four chat windows of the four-way screen: a cursor for each window
// (instance 1 to 4's, or seat 1 to 4's), and the two writers that place a record's text into a
// window and blank whole rows. Every write positions the terminal cursor
// itself, so records of different instances may arrive in any order.
#include "fourway/fourway.h"

#include "term/term.h"

namespace {

constexpr int COL_FIRST = 2;    // first text column inside the left border
constexpr int COL_LAST = 78;    // last text column: 77 characters a row

// One write of printxy: the colour, a cursor move, the record's text.
void put_at(const char* color, int row, int col, const char* fchr)
{
    plnr("%s\033[%d;%dH%s", color, row, col, fchr);
}

}  // namespace

int scr[FW_WINDOWS + 1][5];

void scr_reset()
{
    for (int n = 1; n <= FW_WINDOWS; ++n) {
        scr[n][3] = fw_top_row(n);
        scr[n][4] = fw_bottom_row(n);
        scr[n][1] = COL_FIRST;
        scr[n][2] = scr[n][3];
    }
}

void clrblk(int x, int y, int z)
{
    for (int i = 0; i < z; ++i)
        plnr("\033[%d;%dH%78.78s", y + i, x, " ");
}

// The window is a ring of four rows that never scrolls: entering its third
// row blanks the lower two, leaving its last row returns to the top and
// blanks the upper two. A backspace never wraps from the top row.
void printxy(int yl, int yu, int fnode, const char* color, const char* fchr)
{
    int& col = scr[fnode][1];
    int& row = scr[fnode][2];
    bool erase = fchr[0] == KEY_BS;
    if (fchr[0] == KEY_CR)
        col = COL_LAST;   // written where it leaves no mark; the step below ends the row
    if (erase) {
        if (col > COL_FIRST) {
            put_at(color, row, col, fchr);
            --col;
        } else if (row > yl) {
            --row;
            put_at(color, row, COL_LAST + 1, fchr);
            col = COL_LAST;
        }
        return;
    }
    put_at(color, row, col, fchr);
    if (++col <= COL_LAST)
        return;
    col = COL_FIRST;
    ++row;
    if (yu - row == 1)
        clrblk(COL_FIRST, row, 2);
    if (row > yu) {
        row = yl;
        clrblk(COL_FIRST, yl, 2);
    }
}
