// The channel poll on any channel file: the input is the file, the first
// two bytes the read position an instance had (any offset up to the
// length), the third this instance's number. Whatever the file holds, the
// poll ends, shows only whole records, leaves its read position within the
// file, and a second poll of the unchanged file shows nothing.
#include "fuzzutil.h"

#include "cb/cb.h"
#include "control/globals.h"
#include "term/term.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::string file(reinterpret_cast<const char*>(data + 3), size - 3);
    long len = static_cast<long>(file.size());
    long joinedat = ((data[0] << 8) | data[1]) % (len + 1);
    fuzz_globals(data[2] % 6, data[2] & 0x80);
    fuzz_write("chat/CHANEL01.CB", file);
    char cf[CF_SIZE];
    channel_path(1, cf, sizeof cf);

    // A record's text takes effect as written (a verb text may pause): a
    // key for every pause code there is.
    fuzz_keys(static_cast<std::size_t>(std::count(file.begin(), file.end(), '\005')));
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
    fuzz_check_wire(wire, ansi);
    return 0;
}
