// The output writer on any text: the first byte picks the caller's
// terminal (ANSI, cursor codes) and the operation (outstr, plnr, plcr,
// outchr), the rest is the text. Pause codes take a key from the key pipe.
#include "fuzzutil.h"

#include "node/node.h"
#include "term/term.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    int flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz_globals(1, flags & 1);
    ansi_xy = (flags >> 1) & 1;
    fuzz_keys(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\005')));

    std::string wire;
    out_capture(&wire);
    switch ((flags >> 2) & 3) {
    case 0: outstr(text.c_str()); break;
    case 1: plnr("%s", text.c_str()); break;
    case 2: plcr("%s", text.c_str()); break;
    default:
        for (char c : text)
            outchr(c);
        nl();
        break;
    }
    out_capture(nullptr);

    fuzz_check_wire(wire, ansi || ((flags >> 2) & 3) == 3);
    if (!ansi && text.find('\033') == std::string::npos)
        fuzz_check(wire.find('\033') == std::string::npos, "escape sequence for a caller without ANSI");
    return 0;
}
