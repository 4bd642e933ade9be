// Decimal numbers in texts (configuration lines, typed channel and
// instance numbers, cursor codes), read the way the C library's atoi
// reads them, but without its undefined overflow.
#include "term/term.h"

#include <climits>

long str_long(const char* s)
{
    constexpr long CAP = LONG_MAX / 10 - 10;   // beyond it, more digits change nothing
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < CAP)
            v = v * 10 + (*s - '0');
    return neg ? -v : v;
}
