// The BBS's time limit: the minutes the drop file says the caller has left.
// The console's waits keep it, so it is noticed wherever the caller is and
// however long they sit idle: WARN_MINUTES before the end the caller is
// told once, and at the end the door leaves as the caller's quit would
// (the running chat's own leave, then the farewell, whose line in the
// sysop's log names the time limit) and says why.
#include "control/control.h"

#include "node/node.h"
#include "term/term.h"

#include <cstdio>

namespace {

constexpr long long MINUTE_MS = 60 * 1000;
constexpr int NOTICE_WIDTH = 77;   // the four-way screen's message row, inside its frame

// On the four-way screen the notice takes its message row, so that the
// frame stays whole; elsewhere it takes a line of its own, and the line the
// caller was on (a prompt, a CB line half typed) is written again after it.
void warn(long long left_ms)
{
    long long m = (left_ms + MINUTE_MS - 1) / MINUTE_MS;
    if (m < 1)
        m = 1;
    char text[NOTICE_WIDTH + 1];
    std::snprintf(text, sizeof text, "You have %lld minute%s left on the BBS; then KIVRANDO ends.", m,
                  m == 1 ? "" : "s");
    if (ansi_xy) {
        // The colour before the cursor code: within one pass of the writer
        // a colour code after a cursor code is a plain byte.
        plnr("\003B\0040222%-*.*s\003h", NOTICE_WIDTH, NOTICE_WIDTH, text);
    } else {
        char line[NOTICE_WIDTH + 8];
        std::snprintf(line, sizeof line, "\003B%s\003h", text);
        notice(line);
    }
}

void say_time_up()
{
    if (ansi_xy) {
        plnr("\006\003h");   // the four-way screen goes, as at the chat's own end
        ansi_xy = 0;
    }
    plcr("\r\n\003BYour time on the BBS is up: KIVRANDO ends here.\003h");
}

void time_up()
{
    leave_door(say_time_up);
}

}  // namespace

void time_limit_start(int minutes)
{
    if (minutes <= 0)
        return;
    long long end = minutes * MINUTE_MS;
    set_time_limit(end, end - WARN_MINUTES * MINUTE_MS, warn, time_up);
}
