// Translation of a terminal's keys into the PC console's codes, before any
// activity sees them: Backspace (127) becomes 8, the escape sequences of
// cursor, editing and function keys are dropped whole (their PC two-byte
// form would reach a menu as letters), and an ESC that nothing follows is
// the key 27. Pure state machine; the 50 ms wait after an ESC is the console's.
#include "term/term.h"

namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::uint8_t DEL = 127;
constexpr std::uint8_t BS = 8;

enum : int { IDLE = 0, AFTER_ESC = 1, IN_SEQUENCE = 2 };

int idle_byte(Keyxlat& k, std::uint8_t b, std::uint8_t* out)
{
    if (b == ESC) {
        k.state = AFTER_ESC;
        return 0;
    }
    out[0] = b == DEL ? BS : b;
    return 1;
}

// Inside ESC [ or ESC O: parameter and intermediate bytes (32 to 63:
// digits, ";" and the like) go on, a byte from 64 to 126 ends the
// sequence. Any other byte, or a sequence far longer than any key sends,
// abandons it and the byte is a key of its own.
int sequence_byte(Keyxlat& k, std::uint8_t b, std::uint8_t* out)
{
    if (b >= 64 && b <= 126) {
        k = Keyxlat{};
        return 0;
    }
    if (b >= 32 && b <= 63 && ++k.count < KEYXLAT_SEQ_MAX)
        return 0;
    k = Keyxlat{};
    return idle_byte(k, b, out);
}

}  // namespace

int key_feed(Keyxlat& k, std::uint8_t b, std::uint8_t out[KEYXLAT_MAX])
{
    switch (k.state) {
    case AFTER_ESC:
        if (b == '[' || b == 'O') {
            k.state = IN_SEQUENCE;
            k.count = 0;
            return 0;
        }
        k = Keyxlat{};
        out[0] = ESC;
        return 1 + idle_byte(k, b, out + 1);
    case IN_SEQUENCE:
        return sequence_byte(k, b, out);
    default:
        return idle_byte(k, b, out);
    }
}

// Only a lone ESC is settled by time: a sequence once started waits for
// its final byte, so one split across reads is still dropped whole.
int key_timeout(Keyxlat& k, std::uint8_t out[KEYXLAT_MAX])
{
    if (k.state != AFTER_ESC)
        return 0;
    k = Keyxlat{};
    out[0] = ESC;
    return 1;
}
