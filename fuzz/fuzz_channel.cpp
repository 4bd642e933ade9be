// The channel poll on any channel file: the input is the file, the first
// two bytes the read position an instance had (any offset up to the
// length), the third this instance's number, ANSI (its top bit) and
// --utf8 (the bit below). Whatever the file holds, the poll ends, shows
// only whole records, leaves its read position within the file, a second
// poll of the unchanged file shows nothing, and no byte of another caller
// drives the terminal: the only escapes on the wire are the writer's own
// colours, no other control byte but the line ends goes out, no C2 before
// 80..9F (a C1 control to a UTF-8 terminal), with --utf8 no C1 control in
// the UTF-8 it writes, and nothing waits for a key.
#include "fuzzutil.h"

#include "cb/cb.h"
#include "node/node.h"
#include "term/term.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::string file(reinterpret_cast<const char*>(data + 3), size - 3);
    long len = static_cast<long>(file.size());
    long joinedat = ((data[0] << 8) | data[1]) % (len + 1);
    fuzz_globals(data[2] % 6, data[2] & 0x80);
    bool utf8 = data[2] & 0x40;
    out_utf8(utf8);
    fuzz_write("chat/CHANEL01.CB", file);
    char cf[PATH_SIZE];
    channel_path(1, cf, sizeof cf);

    // No key at all: a record that paused this screen would wait for one
    // for ever, which the fuzzer reports as a time-out.
    fuzz_keys(0);
    std::string wire;
    out_capture(&wire);
    long current = joinedat;
    channel_poll(cf, joinedat, current);
    fuzz_check(current == len, "current is not the file's length");
    fuzz_check(joinedat >= 0 && joinedat <= len, "read position outside the file");
    std::size_t shown = wire.size();
    bool again = channel_poll(cf, joinedat, current);
    fuzz_check(!again && wire.size() == shown, "an unchanged file showed something twice");
    out_capture(nullptr);
    out_utf8(false);
    fuzz_check_wire(wire, ansi);
    for (std::size_t at = 0; at < wire.size(); ++at) {
        auto c = static_cast<unsigned char>(wire[at]);
        if (c == '\033') {
            std::size_t end = wire.find('m', at);
            fuzz_check(wire.compare(at, 4, "\033[0;") == 0 && end != std::string::npos &&
                           wire.find_first_not_of("0123456789;", at + 2) == end,
                       "an escape other than a colour reached the terminal");
        } else {
            fuzz_check(c >= 32 || c == '\r' || c == '\n', "a control byte reached the terminal");
            fuzz_check(c != 127, "DEL reached the terminal");
        }
        bool c1_pair = c == 0xC2 && at + 1 < wire.size() && static_cast<unsigned char>(wire[at + 1]) >= 0x80 &&
                       static_cast<unsigned char>(wire[at + 1]) <= 0x9F;
        fuzz_check(!c1_pair, "C2 before 80..9F: a C1 control to a UTF-8 terminal");
    }
    if (utf8)
        fuzz_check(fuzz_utf8_without_c1(wire), "with --utf8 the wire is not UTF-8 free of C1 controls");
    return 0;
}
