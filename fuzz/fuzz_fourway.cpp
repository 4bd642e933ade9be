// The four-way display step on any chat file: the input is CHATFILE.FOR,
// the first byte where this participant had read up to (a record
// boundary), the second the windows' cursors. Whatever the file holds,
// only keystroke records of instances 1 to 4 reach the screen, every
// window's cursor stays inside its window, and the read position stays on
// a record boundary within the file.
#include "fuzzutil.h"

#include "fourway/fourway.h"
#include "node/node.h"
#include "term/term.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
    long len = static_cast<long>(file.size());
    long records = len / static_cast<long>(FW_CHATREC_SIZE);
    fuzz_globals(1 + data[1] % 4, 1);
    ansi_xy = 1;
    scr_reset();
    for (int w = 1; w <= FW_WINDOWS; ++w)   // a cursor anywhere inside its window
        scr[w][1] = 2 + (data[1] * 7 * w) % 77;
    fuzz_write("chat/CHATFILE.FOR", file);
    std::string cf = fuzz_dir() + "/chat/CHATFILE.FOR";

    Fwpos p;
    Fwseats seats;   // under a WWIV host: instance k in window k
    p.joinedat = (data[0] % (records + 1)) * static_cast<long>(FW_CHATREC_SIZE);
    p.current = p.joinedat;
    std::string wire;
    out_capture(&wire);
    fw_poll(cf.c_str(), p);
    fw_show(cf.c_str(), p, seats);
    out_capture(nullptr);

    fuzz_check(p.current == len, "current is not the file's length");
    fuzz_check(p.joinedat % static_cast<long>(FW_CHATREC_SIZE) == 0, "read position off a record boundary");
    fuzz_check(p.joinedat >= 0 && p.joinedat <= len, "read position outside the file");
    for (int w = 1; w <= FW_WINDOWS; ++w) {
        fuzz_check(scr[w][1] >= 2 && scr[w][1] <= 78, "window cursor column outside 2 to 78");
        fuzz_check(scr[w][2] >= scr[w][3] && scr[w][2] <= scr[w][4], "window cursor row outside its window");
    }
    fuzz_check_wire(wire, 1);
    fuzz_check(wire.find("Press any Key") == std::string::npos, "a record stopped the chat with a pause");
    return 0;
}
