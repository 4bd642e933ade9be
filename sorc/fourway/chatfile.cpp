// The chat file CHATFILE.FOR: 7-byte FW_Chatrec records appended one per
// keystroke, and the steps each participant takes on it. The file is never
// held open between steps; readers take no lock and read only up to the
// length they saw, so a writer appending meanwhile never disturbs them.
#include "fourway/fourway.h"

#include "node/node.h"
#include "term/term.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr long REC = static_cast<long>(FW_CHATREC_SIZE);
constexpr char ERASE[] = "\010 \010";

// The first record boundary at or after len.
long boundary_up(long len)
{
    return (len + REC - 1) / REC * REC;
}

// What a poll or an own write saw. A file shorter than before has been
// deleted and started afresh by someone else: all of it is new to us.
void seen(Fwpos& p, long len)
{
    if (len < p.current)
        p.joinedat = 0;
    p.current = len;
}

}  // namespace

void encode(const FW_Chatrec& r, std::array<std::uint8_t, FW_CHATREC_SIZE>& b)
{
    put_i16(&b[0], r.node);                                          // 0
    std::memcpy(&b[2], r.line.data(), r.line.size());                // 2..6
}

void decode(const std::array<std::uint8_t, FW_CHATREC_SIZE>& b, FW_Chatrec& r)
{
    r.node = get_i16(&b[0]);                                         // 0
    std::memcpy(r.line.data(), &b[2], r.line.size());                // 2..6
}

// Only what a keystroke writes is shown: the file is shared, and any other
// text would reach the output writer as control codes (a pause code would
// stop the chat until a key, a clear code wipe the screen) or the terminal
// as a control (Ctrl-N, SO, switches it to line drawing until a reset). An
// Enter and an erase are the window's own moves; Ctrl-N has no meaning of
// its own and shows nothing; a character goes through the filter of every
// other caller's text (DEL shows as "?"). The record's text is filtered in
// place.
const char* fw_text(FW_Chatrec& r)
{
    if (r.node < 1)
        return nullptr;
    auto c = static_cast<unsigned char>(r.line[0]);
    if (c == KEY_BS)
        return ERASE;   // recognised by its first byte, like printxy does
    if (r.line[1] != 0)
        return nullptr;
    if (c == KEY_CR)
        return r.line.data();
    if (c < 32 || c > 127)
        return nullptr;
    others_text(r.line.data(), r.line.size(), false);
    return r.line.data();
}

// The file is created empty by the first to enter. Nothing written before
// we joined is shown: both offsets start at its end, joinedat rounded up to
// a record boundary past an incomplete last record. When the writer's open
// fails, a reader's open still tells the length.
void fw_enter(const char* cf, Fwpos& p)
{
    int h = exist(cf) ? open_w_exist(cf, ACCESS_APPEND) : open_w(cf, ACCESS_NONE);
    if (h < 0)
        h = open_r(cf);
    long len = h < 0 ? 0 : std::max(sh_length(h), 0L);
    sh_close(h);
    p.current = len;
    p.joinedat = boundary_up(len);
}

void fw_poll(const char* cf, Fwpos& p)
{
    long len = 0;
    int h = open_r(cf, &len);
    if (h < 0)
        return;
    sh_close(h);
    seen(p, len);
}

// A record goes to the end under the writers' lock in one write. Should the
// end not be a record boundary (a write cut short on a full disk), the
// same write first pads the cut record with NUL bytes, so that this record
// and every later one start on a boundary for all readers. A record that
// cannot be written is lost without notice.
void fw_append(const char* cf, Fwpos& p, const FW_Chatrec& cr)
{
    long end = 0;
    int h = open_w_exist(cf, ACCESS_APPEND, &end);
    if (h < 0)
        return;
    long pad = boundary_up(end) - end;
    std::array<std::uint8_t, 2 * FW_CHATREC_SIZE> buf{};
    std::array<std::uint8_t, FW_CHATREC_SIZE> b{};
    encode(cr, b);
    std::copy(b.begin(), b.end(), buf.begin() + pad);
    seen(p, end + pad);
    sh_append(h, buf.data(), static_cast<std::size_t>(pad) + FW_CHATREC_SIZE, end);
    sh_close(h);
}

bool fw_keys_take(Rate& r, int per_s, int burst_s, long long now_ms)
{
    return rate_take(r, per_s, per_s * burst_s, now_ms);
}

int fw_window(Fwseats& s, int n)
{
    int hint = 0;
    for (int k = 1; k <= FW_WINDOWS; ++k)
        if (s.at[k] == n)
            hint = k;
    int k = window_of(s.probe, n, hint);
    if (k < 1 || k > FW_WINDOWS)
        return 0;
    s.at[k] = n;
    return k;
}

namespace {

// The writers' windows as one display step has found them. A window is
// looked up (with the door's own table, a few lock tests) for at most
// LOOKUPS writers a step: four windows have four writers, and a file
// full of records from ever new writers must not cost a test each.
struct Writers {
    static constexpr int LOOKUPS = 2 * FW_WINDOWS;
    int node[LOOKUPS] = {};
    int window[LOOKUPS] = {};
    int n = 0;
};

int window_known(Writers& k, Fwseats& seats, int node)
{
    for (int i = 0; i < k.n; ++i)
        if (k.node[i] == node)
            return k.window[i];
    if (k.n == Writers::LOOKUPS)
        return 0;
    k.node[k.n] = node;
    k.window[k.n] = fw_window(seats, node);
    return k.window[k.n++];
}

}  // namespace

// Shows, in file order, the whole records between joinedat and current;
// an incomplete one stays for a later pass, with joinedat at its start.
// When the open fails nothing moves, and the records wait for the next.
// A record goes to the window of its writer's seat, in its writer's colour;
// one from a writer without a window is not shown, nor one over the rate
// of its window's writer (a paste, or a process appending records as fast
// as it can): it is read past, never drawn.
void fw_show(const char* cf, Fwpos& p, Fwseats& seats, int per_s)
{
    long n = (p.current - p.joinedat) / REC;
    if (n <= 0)
        return;
    int h = open_r(cf);
    if (h < 0)
        return;
    if (n > FW_BEHIND_MAX) {
        p.joinedat += (n - FW_BEHIND_MAX) * REC;   // still on a record boundary
        n = FW_BEHIND_MAX;
    }
    Writers known;
    long long now = clock_ms();
    // The records in batches, each in one read; a typing pass has one.
    constexpr long BATCH = 64;
    std::array<std::uint8_t, BATCH * FW_CHATREC_SIZE> buf{};
    long i = 0;
    while (i < n) {
        long want = std::min(n - i, BATCH);
        long got = sh_pread(h, buf.data(), static_cast<std::size_t>(want * REC), p.joinedat + REC * i) / REC;
        for (long k = 0; k < got; ++k) {
            std::array<std::uint8_t, FW_CHATREC_SIZE> b{};
            std::copy_n(buf.begin() + k * REC, FW_CHATREC_SIZE, b.begin());
            FW_Chatrec cr;
            decode(b, cr);
            const char* text = fw_text(cr);
            int w = text == nullptr ? 0 : window_known(known, seats, cr.node);
            if (w != 0 && fw_keys_take(seats.shown[w], per_s, FW_SHOWN_BURST_S, now))
                printxy(scr[w][3], scr[w][4], w, node_colour(cr.node), text);
        }
        i += got > 0 ? got : 0;
        if (got < want)
            break;   // the file was cut meanwhile: what is left is not there
    }
    sh_close(h);
    p.joinedat += REC * i;
}
