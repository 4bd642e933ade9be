// The drop-file reader on any content: whatever the bytes, the kind is one
// of the known ones or none, a file of a known kind that is not cut short
// sets the caller's globals within their fields, the node line's text
// ends inside its buffer, and the first line quoted for a file of no kind
// holds no control byte.
#include "fuzzutil.h"

#include "control/control.h"
#include "node/node.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_dir();
    fuzz_write("DROP.SYS", std::string_view(reinterpret_cast<const char*>(data), size));
    username = {};
    datadir = {};
    Drop d;
    fuzz_check(read_drop("DROP.SYS", d), "the written drop file did not open");
    fuzz_check(d.lines >= 0 && d.lines <= DROP_LINES_MAX, "line count out of range");
    fuzz_check(d.kind != Dropkind::none || d.needed == 0, "no kind but lines needed");
    fuzz_check(!d.too_big || (size > static_cast<std::size_t>(DROP_BYTES_MAX) && d.kind == Dropkind::none),
               "a file within the bound taken as too big, or one beyond it read");
    fuzz_check(std::memchr(d.first.data(), 0, d.first.size()) != nullptr, "first line not terminated");
    for (const char* p = d.first.data(); *p; ++p)
        fuzz_check(static_cast<unsigned char>(*p) >= 32 && *p != 127, "a control byte in the first line's text");
    fuzz_check(d.minutes >= 0 && d.cols >= 0 && d.rows >= 0 && d.security >= -1, "a session value out of range");
    fuzz_check(std::memchr(d.node_text.data(), 0, d.node_text.size()) != nullptr, "node text not terminated");
    fuzz_check(std::memchr(username.data(), 0, username.size()) != nullptr, "username not terminated");
    fuzz_check(std::strlen(username.data()) <= 30, "name longer than 30");
    fuzz_check(std::strlen(datadir.data()) <= 48, "data directory longer than a chain line gives");
    fuzz_check(usernum >= -32768 && usernum <= 32767, "user number beyond 16 bits");
    if (d.node_line)
        fuzz_check(d.kind == Dropkind::door32 ? d.node_line == 11 : d.node_line == 4, "node line of the wrong kind");
    return 0;
}
