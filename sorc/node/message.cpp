// Inter-instance messages: the message header, the message files that the
// host BBS delivers, and paging. A message is written under a temporary name
// and moved to a free MSGnnnnn name by a rename that never replaces a file,
// so the destination's BBS only ever sees whole messages.
#include "node/node.h"
#include "node/user.h"

#include "term/term.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

void encode(const Inst_msg_header& h, std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b)
{
    put_u16(&b[0], h.main);           // 0
    put_u16(&b[2], h.minor);          // 2
    put_u16(&b[4], h.from_inst);      // 4
    put_u16(&b[6], h.from_user);      // 6
    put_u16(&b[8], h.dest_inst);      // 8
    put_u32(&b[10], h.daten);         // 10
    put_u32(&b[14], h.msg_size);      // 14
    put_u32(&b[18], h.flags);         // 18..21
}

void decode(const std::array<std::uint8_t, INST_MSG_HEADER_SIZE>& b, Inst_msg_header& h)
{
    h.main = get_u16(&b[0]);          // 0
    h.minor = get_u16(&b[2]);         // 2
    h.from_inst = get_u16(&b[4]);     // 4
    h.from_user = get_u16(&b[6]);     // 6
    h.dest_inst = get_u16(&b[8]);     // 8
    h.daten = get_u32(&b[10]);        // 10
    h.msg_size = get_u32(&b[14]);     // 14
    h.flags = get_u32(&b[18]);        // 18..21
}

namespace {

// A message is the header and at most 65535 bytes of text (its count is
// taken as 16 bits), written with one write(2) so that it lands whole.
std::array<std::uint8_t, INST_MSG_HEADER_SIZE + 65535> msg_buf;

// The stem of this instance's temporary file for dest: TMSGsss.ddd, to
// which open_temp adds a part of the process's own.
void tmp_stem(char* stem, std::size_t n, std::uint16_t dest)
{
    std::snprintf(stem, n, "TMSG%3.3d.%3.3hd", node, static_cast<short>(dest));
}

void msg_name(char* fn, std::size_t n, int seq, std::uint16_t dest)
{
    char name[16];
    std::snprintf(name, sizeof name, "MSG%5.5d.%3.3hd", seq, static_cast<short>(dest));
    shared_name(fn, n, datadir.data(), name);
}

// Row of the title of instance req's window on the four-way screen (the
// window of its seat, with the door's own table); the cursor code has two
// digits for it, and 99 lies off the screen like every row beyond it, as
// for an instance that has no window.
int paged_row(const Liveprobe& p, std::uint16_t req)
{
    int row = fw_title_row(static_cast<int>(req));
    if (own_table) {
        int k = window_of(p, req);
        row = k == 0 ? 99 : fw_title_row(k);
    }
    return row > 99 ? 99 : row;
}

// The page as the destination's BBS gets it; a caller whom the door shows
// it to is in KIVRANDO already, and is shown only its first sentence.
constexpr char PAGE_TEXT[] = "is paging you to chat.  Use /C to enter KIVRANDO.";
constexpr int PAGE_SHOWN = sizeof "is paging you to chat." - 1;
static_assert(PAGE_SHOWN < static_cast<int>(sizeof PAGE_TEXT));

}  // namespace

// The message is written whole into a new temporary file, then the file
// is renamed to the first free MSGnnnnn name. A rename never replaces a
// file, so senders racing for the same numbers each get their own. The
// temporary file is one nobody else can have made (open_temp): a file
// planted under a name we would use is never written or handed on. When
// every number is taken (by messages waiting, or by anything somebody put
// under those names) the message is dropped and the sender told.
bool send_inst_msg(Inst_msg_header& ih, const char* msg)
{
    char stem[16], tmp[PATH_SIZE];
    tmp_stem(stem, sizeof stem, ih.dest_inst);
    int h = open_temp(tmp, sizeof tmp, datadir.data(), stem);
    if (h < 0)
        return false;
    if (msg == nullptr)
        ih.msg_size = 0;
    // The header must announce exactly the bytes that follow it, or every
    // later message in the file would be read from the wrong place.
    std::uint16_t n = static_cast<std::uint16_t>(ih.msg_size);
    ih.msg_size = n;
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> hb{};
    encode(ih, hb);
    std::copy(hb.begin(), hb.end(), msg_buf.begin());
    if (n != 0)
        std::memcpy(msg_buf.data() + INST_MSG_HEADER_SIZE, msg, n);
    long w = sh_write(h, msg_buf.data(), INST_MSG_HEADER_SIZE + n);
    sh_close(h);
    if (w >= 0) {   // else not written (a full disk): a message file without it is no message
        for (int seq = 0; seq < MSG_SEQUENCES; ++seq) {
            char fn[PATH_SIZE];
            msg_name(fn, sizeof fn, seq, ih.dest_inst);
            if (rename_new(tmp, fn) == 0)
                return true;
        }
    }
    sh_delete(tmp);
    return false;
}

bool send_inst_str(std::uint16_t whichinst, const char* sendstr)
{
    Inst_msg_header ih;
    ih.main = 1;
    ih.minor = 0;
    ih.from_inst = static_cast<std::uint16_t>(node);
    ih.from_user = static_cast<std::uint16_t>(usernum);
    ih.msg_size = static_cast<std::uint32_t>(std::strlen(sendstr) + 1);
    ih.dest_inst = whichinst;
    ih.daten = static_cast<std::uint32_t>(std::time(nullptr));
    return send_inst_msg(ih, sendstr);
}

void page_node()
{
    plnr("\0040222 \003HWhich instance to page ? \003h");
    char s[LINE_SIZE];
    inputl(s, 2);
    auto req = static_cast<std::uint16_t>(str_long(s));
    if (req == node) {
        plcr("\003B\0040323You're on that instance.  Can't page it.\003h\005");
        return;
    }
    int h = inst_open_r("\003BCouldn't Find Instance data file.\003h");
    if (h < 0)
        return;
    if (req == 0 || req >= inst_records(h)) {
        sh_close(h);
        plcr("\003B\0040323That instance is not installed!\003h\005");
        return;
    }
    Instancerec r;
    read_inst(h, req, r);
    sh_close(h);
    Liveprobe p;
    seen_open(p);
    inst_seen(r, p, req);
    if (loc_unavailable(r.loc)) {
        live_close(p);
        plcr("\003B\0040323Instance %d is not available for chat!\003h\005", req);
        return;
    }
    if (!send_inst_str(req, PAGE_TEXT)) {
        live_close(p);
        plcr("\003B\0040323Instance %d could not be paged: its message could not be written.\003h\005", req);
        return;
    }
    int row = paged_row(p, req);
    live_close(p);
    plnr("\003D\00473%2.2dPaged!\003h", row);
    plnr("\003D\0040323Instance %d paged.\003h\005", req);
}

namespace {

// A message file holds whole messages only; one longer than this many bytes
// is no file a door wrote (a sender's messages are at most 65557 bytes each
// and a file gathers only those that waited for a free number).
constexpr long DELIVER_FILE_MAX = 4L * (INST_MSG_HEADER_SIZE + 65535);
constexpr std::size_t SHOWN_TEXT = 400;   // of a message's text, what the screen shows

// The message file being delivered, whole.
std::array<std::uint8_t, DELIVER_FILE_MAX> in_buf;

// Where the name of a waiting file is kept: each sequence number's byte
// has a bit for each case the name may come in.
constexpr std::uint8_t UPPER = 1, LOWER = 2;

// The sequence number of a name MSGnnnnn.ext for this instance's
// extension (in either case), or -1 for any other name.
int our_message(const char* name, std::uint8_t& which)
{
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%3.3hd", static_cast<short>(node));
    std::size_t ext_len = std::strlen(ext);
    if (std::strlen(name) != 8 + ext_len || std::strcmp(name + 8, ext) != 0)
        return -1;
    if (std::strncmp(name, "MSG", 3) == 0)
        which = UPPER;
    else if (std::strncmp(name, "msg", 3) == 0)
        which = LOWER;
    else
        return -1;
    int seq = 0;
    for (int i = 3; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        seq = seq * 10 + (name[i] - '0');
    }
    return seq < MSG_SEQUENCES ? seq : -1;
}

// The message file of seq in one case.
void msg_name_in(char* fn, std::size_t n, int seq, std::uint8_t which)
{
    char name[16];
    std::snprintf(name, sizeof name, which == UPPER ? "MSG%5.5d.%3.3hd" : "msg%5.5d.%3.3hd", seq, static_cast<short>(node));
    std::snprintf(fn, n, "%s%s", datadir.data(), name);
}

// A look for the names this instance's messages can have, from the lowest
// number up, each one lstat in both cases: however many other names the
// directory holds, it is never listed (another user may fill it with
// names; on a network file system a listing is the costliest call). A
// sender takes the lowest free number and the door shows the lowest
// first, so the files waiting lie together from the bottom: the look
// stops after LOOK_GAP free numbers in a row.
constexpr int LOOK_GAP = 32;

void look_for_all(Msgwait& m)
{
    for (int seq = 0, free_run = 0; seq < MSG_SEQUENCES && free_run < LOOK_GAP; ++seq) {
        ++free_run;
        for (std::uint8_t which : {UPPER, LOWER}) {
            char fn[PATH_SIZE];
            msg_name_in(fn, sizeof fn, seq, which);
            if (exist(fn)) {
                m.seq[static_cast<std::size_t>(seq)] |= which;
                free_run = 0;
            }
        }
    }
    m.look = false;
}

// The header of the message at `at`, and where its text starts; false
// when no whole header, or no whole text after it, is left there.
bool next_message(std::span<const std::uint8_t> bytes, std::size_t& at, Inst_msg_header& ih)
{
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    if (bytes.size() - at < b.size())
        return false;
    std::copy_n(bytes.begin() + static_cast<long>(at), b.size(), b.begin());
    decode(b, ih);
    at += b.size();
    return ih.msg_size <= bytes.size() - at;
}

// The whole file, in in_buf; false when it is missing, too long, read
// short, or holds a header whose text runs past its end.
bool read_whole(const char* fn, std::span<const std::uint8_t>& bytes)
{
    long len = -1;
    int h = open_r(fn, &len);
    if (h < 0)
        return false;
    bool ok = len >= 0 && len <= DELIVER_FILE_MAX;
    bytes = std::span<const std::uint8_t>(in_buf.data(), ok ? static_cast<std::size_t>(len) : 0);
    if (ok)
        ok = sh_read(h, in_buf.data(), bytes.size()) == len;
    sh_close(h);
    Inst_msg_header ih;
    for (std::size_t at = 0; ok && at < bytes.size(); at += ih.msg_size)
        if (!next_message(bytes, at, ih))
            return false;
    return ok;
}

void show_message(const Inst_msg_header& ih, const std::uint8_t* text)
{
    char t[SHOWN_TEXT + 1];
    std::size_t n = std::min<std::size_t>(ih.msg_size, SHOWN_TEXT);
    std::memcpy(t, text, n);
    t[n] = 0;
    others_text(t, sizeof t, true);
    int shown = std::strcmp(t, PAGE_TEXT) == 0 ? PAGE_SHOWN : static_cast<int>(n);
    Userrec u;
    read_user(ih.from_user, u);
    char name[NAME_SIZE];
    user_name(u, name);
    if (name[0])
        plcr("\003GFrom %s, instance %u:\003h %.*s", name, ih.from_inst, shown, t);
    else
        plcr("\003GFrom instance %u:\003h %.*s", ih.from_inst, shown, t);
}

// Shows the string messages of one whole file, at most DELIVER_FILE_SHOWN
// of them: the rest of a file packed with messages goes with the file.
// Returns how many.
int show_file(std::span<const std::uint8_t> bytes, void (*before)(), int shown)
{
    Inst_msg_header ih;
    int limit = shown + DELIVER_FILE_SHOWN;
    for (std::size_t at = 0; at < bytes.size() && shown < limit && next_message(bytes, at, ih); at += ih.msg_size) {
        if (ih.main == 1) {
            if (shown++ == 0 && before)
                before();
            show_message(ih, bytes.data() + at);
        }
    }
    return shown;
}

}  // namespace

void deliver_note(Msgwait& m, const char* name)
{
    std::uint8_t which = 0;
    int seq = our_message(name, which);
    if (seq >= 0)
        m.seq[static_cast<std::size_t>(seq)] |= which;
}

void deliver_arrival(const char* name, void* m)
{
    deliver_note(*static_cast<Msgwait*>(m), name);
}

// Message files appear whole, by a rename, so a file found here is whole
// unless somebody else wrote it; such a file is left where it is, without
// a word on the caller's screen. Each file is shown, then deleted: should
// the door die between the two, the caller sees it once more next time.
// One file a call, and only while the pace allows: the caller reads its
// keys between the files. A file costs the pace one message at least, so
// that files showing nothing are paced too.
int deliver_messages(Msgwait& m, void (*before)())
{
    if (!self_deliver)
        return 0;
    if (m.look)
        look_for_all(m);
    if (rate_left(m.pace, DELIVER_PER_S, DELIVER_BURST, clock_ms()) < 1)
        return 0;
    for (int seq = 0; seq < MSG_SEQUENCES; ++seq) {
        std::uint8_t& waiting = m.seq[static_cast<std::size_t>(seq)];
        if (waiting == 0)
            continue;
        std::uint8_t which = (waiting & UPPER) ? UPPER : LOWER;
        waiting = static_cast<std::uint8_t>(waiting & ~which);
        char fn[PATH_SIZE];
        msg_name_in(fn, sizeof fn, seq, which);
        std::span<const std::uint8_t> bytes;
        if (!read_whole(fn, bytes))
            continue;   // gone, or not ours to show: no cost to the pace
        int shown = show_file(bytes, before, 0);
        sh_delete(fn);
        rate_spend(m.pace, shown > 1 ? shown : 1);
        return shown;
    }
    return 0;
}

int deliver_due_ms(Msgwait& m)
{
    if (!self_deliver)
        return -1;
    bool waiting = m.look;
    for (std::uint8_t s : m.seq)
        waiting = waiting || s != 0;
    if (!waiting)
        return -1;
    return rate_wait_ms(m.pace, DELIVER_PER_S, DELIVER_BURST, clock_ms());
}
