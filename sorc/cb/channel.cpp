// The channel files CHANELnn.CB: their records, the writer w_msg and the
// poll that shows what others appended. A channel file is an append-only log
// shared by every instance on the channel; readers take no lock, so a poll
// may see a record that a writer is still appending, a file that shrank, or
// no file at all, and must show every whole record once and nothing else.
#include "cb/cb.h"

#include "node/node.h"
#include "term/term.h"

#include <cstdio>
#include <cstring>

void encode(const CB_Chatrec& r, std::array<std::uint8_t, CB_CHATREC_SIZE>& b)
{
    put_i16(&b[0], r.fr_node);        // 0
    put_i16(&b[2], r.fr_user);        // 2
    put_i16(&b[4], r.to_node);        // 4
    put_i16(&b[6], r.to_user);        // 6
    put_i16(&b[8], r.msg_len);        // 8..9
}

void decode(const std::array<std::uint8_t, CB_CHATREC_SIZE>& b, CB_Chatrec& r)
{
    r.fr_node = get_i16(&b[0]);       // 0
    r.fr_user = get_i16(&b[2]);       // 2
    r.to_node = get_i16(&b[4]);       // 4
    r.to_user = get_i16(&b[6]);       // 6
    r.msg_len = get_i16(&b[8]);       // 8..9
}

void channel_path(int chnl, char* cf, std::size_t size)
{
    char name[16];
    std::snprintf(name, sizeof name, "CHANEL%2.2d.CB", chnl);
    shared_name(cf, size, chatdir.data(), name);
}

long channel_length(const char* cf)
{
    long len = 0;
    int h = open_r(cf, &len);
    if (h < 0)
        return 0;
    sh_close(h);
    return len;
}

// The header and the text go out in one write, so that a reader never finds
// a header without its text once the write has returned, and a writer killed
// in its step leaves no half record. The writer's lock keeps appends of
// different instances apart, and the append handle puts the record at the
// end whoever wrote last. The file may be missing (the last caller before
// us left and closecf removed it); the record then creates it again
// instead of being lost.
void w_msg(std::int16_t chnl, std::int16_t to_node, std::int16_t to_user, const char* msg)
{
    std::array<std::uint8_t, CB_CHATREC_SIZE + CB_TEXT_SIZE> b{};
    std::size_t n = strnlen(msg, CB_TEXT_SIZE - 1);
    CB_Chatrec r;
    r.fr_node = static_cast<std::int16_t>(node);
    r.fr_user = static_cast<std::int16_t>(usernum);
    r.to_node = to_node;
    r.to_user = to_user;
    r.msg_len = static_cast<std::int16_t>(n + 1);
    std::array<std::uint8_t, CB_CHATREC_SIZE> head{};
    encode(r, head);
    std::memcpy(b.data(), head.data(), head.size());
    std::memcpy(b.data() + CB_CHATREC_SIZE, msg, n);   // the NUL is already there

    char cf[PATH_SIZE];
    channel_path(chnl, cf, sizeof cf);
    long len = 0;
    int h = open_w(cf, ACCESS_APPEND, &len);
    if (h < 0)
        return;   // the open has said so; the record is lost
    sh_append(h, b.data(), CB_CHATREC_SIZE + n + 1, len);
    sh_close(h);
}

namespace {

// A record in its writer's colour, the line ending in colour h. An empty
// text shows only the line end: the two colour codes would stand side by
// side, and the writer sends the second one's \003 raw.
void show_record(std::int16_t fr_node, const char* text)
{
    if (text[0] == 0)
        plcr("\003h");
    else
        plcr("%s%s\003h", node_colour(fr_node), text);
}

// Shows the whole records between joinedat and len and returns the offset up
// to which the file has been taken: len when every record was whole, the
// start of an incomplete last record (left for the next poll), or len after
// a damaged msg_len, behind which no record boundary can be trusted.
long take_records(int h, long joinedat, long len)
{
    std::array<char, CB_TEXT_SIZE> s{};
    long pos = joinedat;
    if (sh_seek(h, pos) < 0)
        return pos;
    while (len - pos >= static_cast<long>(CB_CHATREC_SIZE)) {
        std::array<std::uint8_t, CB_CHATREC_SIZE> head{};
        if (sh_read(h, head.data(), head.size()) != static_cast<long>(head.size()))
            return pos;   // the file shrank under us: the next poll measures again
        CB_Chatrec r;
        decode(head, r);
        if (r.msg_len < 1 || r.msg_len > static_cast<long>(CB_TEXT_SIZE))
            return len;
        long end = pos + static_cast<long>(CB_CHATREC_SIZE) + r.msg_len;
        if (end > len)
            return pos;
        if (sh_read(h, s.data(), static_cast<std::size_t>(r.msg_len)) != r.msg_len)
            return pos;
        s[static_cast<std::size_t>(r.msg_len) - 1] = 0;   // a damaged text still ends in the buffer
        others_text(s.data(), s.size(), true);
        pos = end;
        if ((r.to_node == 0 || r.to_node == node) && r.fr_node != node)
            show_record(r.fr_node, s.data());
    }
    return pos;
}

}  // namespace

// A poll that leaves an incomplete last record has joinedat behind current.
// Until the file grows again that record cannot have changed, so such a
// poll does not count as a change: an idle caller is not shown a fresh
// prompt at every interval because of a record that never completes.
bool channel_poll(const char* cf, long& joinedat, long& current, void (*before)())
{
    long len = 0;
    int h = open_r(cf, &len);   // one open: the length, and the records up to it
    if (h < 0)
        return false;
    long last = current;
    current = len;
    bool changed = !(len == joinedat || (len == last && last > joinedat));
    if (changed && before)
        before();
    if (changed && len < joinedat)
        joinedat = len;   // what we had read is gone; no boundary above len is known
    else if (changed)
        joinedat = take_records(h, joinedat, len);
    sh_close(h);
    return changed;
}
