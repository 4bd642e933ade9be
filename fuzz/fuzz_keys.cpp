// The key translation on any byte stream. Even positions are the bytes a
// terminal sends; the low bit of each odd position says whether the 50 ms
// of the ESC rule pass after that byte. A second part feeds the same bytes
// through the console's line input, which must keep only printable keys
// and cut the line as asked.
#include "fuzzutil.h"

#include "node/node.h"
#include "term/term.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void check_keys(const std::uint8_t* keys, int n)
{
    fuzz_check(n >= 0 && static_cast<std::size_t>(n) <= KEYXLAT_MAX, "more keys than one byte can release");
    for (int i = 0; i < n; ++i)
        fuzz_check(keys[i] != 127, "DEL reached an activity");
}

void translate(const std::uint8_t* data, std::size_t size)
{
    Keyxlat k;
    std::uint8_t keys[KEYXLAT_MAX];
    for (std::size_t i = 0; i < size; i += 2) {
        check_keys(keys, key_feed(k, data[i], keys));
        fuzz_check(k.state == Xlat::idle || k.state == Xlat::after_esc || k.state == Xlat::in_sequence, "state out of range");
        fuzz_check(k.count >= 0 && k.count < KEYXLAT_SEQ_MAX, "sequence longer than its limit");
        if (i + 1 < size && (data[i + 1] & 1)) {
            check_keys(keys, key_timeout(k, keys));
            fuzz_check(k.state != Xlat::after_esc, "ESC still open after its time");
        }
    }
}

// The stream through the real console reader and inputl, ended by CR so
// that the line always ends.
void line_input(const std::uint8_t* data, std::size_t size)
{
    if (size > 8192)
        return;
    std::string bytes;
    for (std::size_t i = 0; i < size; i += 2)
        bytes += static_cast<char>(data[i]);
    bytes += '\r';
    std::string wire;
    out_capture(&wire);
    fuzz_input(bytes);
    int len = size > 1 ? data[1] % 81 : 2;
    char s[LINE_SIZE];   // every caller passes an 81-byte buffer
    inputl(s, len);
    out_capture(nullptr);
    std::size_t n = std::strlen(s);
    fuzz_check(n <= static_cast<std::size_t>(len) && n <= 80, "inputl kept too much");
    for (std::size_t i = 0; i < n; ++i)
        fuzz_check(s[i] >= 32 && s[i] <= 126, "inputl kept a control byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    translate(data, size);
    // inputl only meets lines that end: a CR among the bytes ends the line
    // before the end, and whatever follows stays unread in the pipe.
    line_input(data, size);
    return 0;
}
