// Translation of a terminal's keys into the PC console's codes, before any
// activity sees them: Backspace (127) becomes 8, the escape sequences of
// cursor, editing and function keys are dropped whole (their PC two-byte
// form would reach a menu as letters), and an ESC that nothing follows is
// the key 27. Pure state machine; the 50 ms wait after an ESC is the console's.
#include "term/term.h"

namespace {

int idle_byte(Keyxlat& k, std::uint8_t b, std::uint8_t* out)
{
    if (b == KEY_ESC) {
        k.state = Xlat::after_esc;
        return 0;
    }
    out[0] = b == KEY_DEL ? static_cast<std::uint8_t>(KEY_BS) : b;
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
    case Xlat::after_esc:
        if (b == '[' || b == 'O') {
            k.state = Xlat::in_sequence;
            k.count = 0;
            return 0;
        }
        k = Keyxlat{};
        out[0] = KEY_ESC;
        return 1 + idle_byte(k, b, out + 1);
    case Xlat::in_sequence:
        return sequence_byte(k, b, out);
    case Xlat::idle:
        break;
    }
    return idle_byte(k, b, out);
}

// Only a lone ESC is settled by time: a sequence once started waits for
// its final byte, so one split across reads is still dropped whole.
int key_timeout(Keyxlat& k, std::uint8_t out[KEYXLAT_MAX])
{
    if (k.state != Xlat::after_esc)
        return 0;
    k = Keyxlat{};
    out[0] = KEY_ESC;
    return 1;
}
