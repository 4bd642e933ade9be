// One caller of an end-to-end test: a real door in a pseudo-terminal and a
// terminal emulator reading what it writes, so that a test can wait for
// the screen to show something, cell by cell.
#pragma once

#include "support/pty.h"
#include "support/screen.h"

#include <chrono>
#include <string>
#include <string_view>

constexpr int LONG_MS = 20000;   // generous: the machine may be loaded

inline long long door_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One caller: the door's terminal and what a terminal emulator makes of it.
struct Door {
    Proc p;
    Screen s;
    std::size_t fed = 0;
    void pump()
    {
        s.feed(std::string_view(p.out).substr(fed));
        fed = p.out.size();
    }
    // Reads until the screen satisfies ok, or the time runs out.
    template <class F>
    bool until(F ok, int timeout_ms = LONG_MS)
    {
        long long end = door_now_ms() + timeout_ms;
        for (;;) {
            pump();
            if (ok(s))
                return true;
            if (door_now_ms() > end)
                return false;
            read_for(p, 20);
        }
    }
    bool shows(int row, int col, const std::string& text, int timeout_ms = LONG_MS)
    {
        return until([&](const Screen& s) { return s.text(row, col, static_cast<int>(text.size())) == text; },
                     timeout_ms);
    }
};

