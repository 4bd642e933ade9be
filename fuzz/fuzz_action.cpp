// The action verbs on any verb file and any line: the input is split into
// KIVRANDO.ACT, INSTANCE.DAT, the caller's line and a text for the
// composer. Whatever they hold, action_line ends with one of its three
// results, every record it writes to the channel is whole and ends in its
// NUL, and no composed text is longer than 139 characters.
#include "fuzzutil.h"

#include "cb/cb.h"
#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A user list of three callers, one of them with control bytes in the name.
void write_users()
{
    static bool done = false;
    if (done)
        return;
    std::string list(USERREC_SIZE, '\0');
    for (const char* name : {"ALICE", "BOB", "\003B\005EVIL\006"}) {
        Userrec u;
        put_text(u.name, name);
        std::array<std::uint8_t, USERREC_SIZE> b{};
        encode(u, b);
        list.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    fuzz_write("data/USER.LST", list);
    done = true;
}

void check_channel(const std::string& cf)
{
    std::FILE* f = std::fopen(cf.c_str(), "rb");
    if (!f)
        return;
    std::array<std::uint8_t, CB_CHATREC_SIZE> head{};
    while (std::fread(head.data(), 1, head.size(), f) == head.size()) {
        CB_Chatrec r;
        decode(head, r);
        fuzz_check(r.msg_len >= 1 && r.msg_len <= 140, "channel record of a bad length");
        char text[CB_TEXT_SIZE];
        fuzz_check(std::fread(text, 1, static_cast<std::size_t>(r.msg_len), f) == static_cast<std::size_t>(r.msg_len),
                   "channel record cut short");
        fuzz_check(text[r.msg_len - 1] == 0, "channel record without its NUL");
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    int self = in.ConsumeIntegralInRange(1, 4);
    std::string cmdline = in.ConsumeRandomLengthString(381);
    std::string fmt = in.ConsumeRandomLengthString(200);
    std::string inst = in.ConsumeRandomLengthString(1000);
    std::string act = in.ConsumeRemainingBytesAsString();
    fuzz_globals(self, 1);
    write_users();
    fuzz_write("KIVRANDO.ACT", act);
    fuzz_write("data/INSTANCE.DAT", inst);
    std::string cf = fuzz_dir() + "/chat/CHANEL07.CB";
    std::remove(cf.c_str());

    char out[CB_TEXT_SIZE];
    act_compose(fmt.c_str(), username.data(), cmdline.c_str(), out, sizeof out);
    fuzz_check(std::strlen(out) <= 139, "composed text longer than 139");

    std::string wire;
    out_capture(&wire);
    // The sysop's texts and verbs take effect as written, pause codes too:
    // a key for every pause that the listing and the acted-out groups can
    // show (a target typed with pause codes stands twice in every text).
    auto pauses = [](const std::string& t) { return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\005')); };
    std::size_t groups = static_cast<std::size_t>(std::count(act.begin(), act.end(), '\n')) / 4 + 1;
    fuzz_keys(std::min<std::size_t>(60000, 2 * pauses(act) + 2 * groups * 3 * pauses(cmdline) + 16));
    std::uint16_t r = action_line(cmdline.c_str(), 7);
    list_verbs();
    out_capture(nullptr);
    fuzz_check(r == 0 || r == 1 || r == 65535, "action_line result outside 0, 1, 65535");
    check_channel(cf);
    fuzz_check_wire(wire, 1);
    return 0;
}
