// The three ways of taking keys: inkey polls, onek waits for one of a set
// of keys, inputl reads a line. The console is raw, so inputl does the
// echo and editing a line-mode console would do.
#include "term/term.h"

#include <cstring>

namespace {

constexpr int LINE_MAX = 80;   // characters a typed line keeps

}  // namespace

char inkey()
{
    return key_waiting() ? static_cast<char>(key_read()) : 0;
}

char onek_key(char* s, int key)
{
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
    signed char ch = static_cast<signed char>(key);
    if (ch > 92)
        ch = static_cast<signed char>(ch - 32);
    if (ch != 0 && std::strchr(s, ch)) {
        plcr("%c", ch);
        return ch;
    }
    return 0;
}

char onek(char* s)
{
    for (;;) {
        char ch = onek_key(s, key_read());
        if (ch != 0)
            return ch;
    }
}

char* inputl(char* s, int len)
{
    char typed[LINE_MAX + 1];
    int n = 0;
    for (;;) {
        int k = key_read();
        if (k == KEY_CR || k == KEY_LF) {
            if (k == KEY_CR && key_peek() == KEY_LF)
                key_read();
            break;
        }
        if (k == KEY_BS) {
            if (n > 0) {
                --n;
                out_bytes("\b \b", 3);
                out_flush();
            }
        } else if (k >= 32 && k <= 126 && n < LINE_MAX) {
            typed[n++] = static_cast<char>(k);
            outchr(static_cast<char>(k));
        }
    }
    nl();
    int keep = len < 0 ? 0 : (len < n ? len : n);
    std::memcpy(s, typed, static_cast<std::size_t>(keep));
    s[keep] = 0;
    return s;
}
