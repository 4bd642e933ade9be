// The steps that bring a door to a figure's starting point.
#include "harness/door.h"

#include "harness/figures.h"
#include "support/bbs.h"

#include <cstdio>

bool at_menu(std::vector<Term*>& all, Term& t)
{
    return expect(all, t, MENU_MARK, STEP_MS);
}

namespace {

// Reads until t shows `needle`, or the menu's prompt again (the activity
// has come straight back: it is not built, or it refused), or the time is up.
bool reach(std::vector<Term*>& all, Term& t, std::string_view needle)
{
    long long end = now_ns() + STEP_MS * 1000000LL;
    while (now_ns() < end && t.master >= 0) {
        auto at = t.out.find(needle, t.seen);
        if (at != std::string::npos) {
            t.seen = at + needle.size();
            return true;
        }
        if (t.out.find(MENU_MARK, t.seen) != std::string::npos)
            return false;
        pump(all, 50);
    }
    return false;
}

}  // namespace

bool menu_to_cb(std::vector<Term*>& all, Term& t, int chnl)
{
    term_send(t, "C");
    if (!expect(all, t, "1-40", STEP_MS))
        return false;
    char keys[8];
    std::snprintf(keys, sizeof keys, "%d\r", chnl);
    term_send(t, keys);
    return reach(all, t, CB_MARK);
}

bool menu_to_fourway(std::vector<Term*>& all, Term& t)
{
    term_send(t, "4");
    return reach(all, t, FOURWAY_MARK);
}

Launch bare_launch(std::vector<std::string> args)
{
    Launch l;
    l.argv = {self_path};
    for (auto& a : args)
        l.argv.push_back(std::move(a));
    return l;
}

void settle(std::vector<Term*>& all, int quiet_ms, int limit_ms)
{
    long long end = now_ns() + limit_ms * 1000000LL;
    while (now_ns() < end)
        if (pump(all, quiet_ms) == 0)
            return;
}
