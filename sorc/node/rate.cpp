// Paces of the work that others can ask of a door: a budget that refills
// at a steady rate up to a burst. Whatever another user's stream of events,
// records or message files, the door then looks, shows or reads at most so
// much a second; what comes faster waits, or is dropped where the caller
// says so. The budget is kept in thousandths, so that a rate in whole
// units a second refills exactly by the millisecond.
#include "node/node.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr long long UNIT = 1000;

void refill(Rate& r, int per_s, int burst, long long now_ms)
{
    long long full = static_cast<long long>(burst) * UNIT;
    if (!r.started) {
        r.left = full;
        r.at_ms = now_ms;
        r.started = true;
    } else if (now_ms > r.at_ms) {
        long long room = full - r.left;   // never refilled past the burst
        if (room > 0)
            r.left += std::min(room, (now_ms - r.at_ms) * per_s);
        r.at_ms = now_ms;
    }
}

}  // namespace

long long clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double rate_left(Rate& r, int per_s, int burst, long long now_ms)
{
    refill(r, per_s, burst, now_ms);
    return static_cast<double>(r.left) / UNIT;
}

bool rate_take(Rate& r, int per_s, int burst, long long now_ms)
{
    refill(r, per_s, burst, now_ms);
    if (r.left < UNIT)
        return false;
    r.left -= UNIT;
    return true;
}

void rate_spend(Rate& r, int n)
{
    r.left -= static_cast<long long>(n) * UNIT;
}

int rate_wait_ms(Rate& r, int per_s, int burst, long long now_ms)
{
    refill(r, per_s, burst, now_ms);
    if (r.left >= UNIT)
        return 0;
    if (per_s <= 0)
        return -1;
    return static_cast<int>((UNIT - r.left + per_s - 1) / per_s);
}
