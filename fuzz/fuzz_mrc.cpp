// The MRC wire on any bytes from a hub: the input, in pieces cut where its
// first byte says, goes through the line framer; every line through the
// parser, and every packet's body through the conversions a door's screen
// and our own packets take. Whatever the hub sends, no line handed on is
// longer than the bound, a packet's fields hold only what the network's
// rules allow, a packet formatted again is a line of at most 512 bytes
// that parses to the same fields, a body for a door carries only text and
// colour codes that the door's filter takes as codes, the sender's nick
// comes off only as a prefix, and a body of ours shows at most 140
// characters.
#include "fuzzutil.h"

#include "mrc/mrc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <std::size_t N>
std::string_view field(const std::array<char, N>& f)
{
    fuzz_check(strnlen(f.data(), N) < N, "a field without its NUL");
    return std::string_view(f.data());
}

void check_name(std::string_view s, bool blanks_ok)
{
    fuzz_check(s.size() <= MRC_NAME_MAX, "a name longer than 30");
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        fuzz_check(u >= (blanks_ok ? 32 : 33) && u <= 125 && c != '|', "a name with a byte the network forbids");
    }
}

void check_door_text(std::string_view s)
{
    bool after_code = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '\003') {
            fuzz_check(!after_code, "a colour code right after another");
            fuzz_check(i + 2 < s.size(), "a colour code at the end of a text");
            fuzz_check(mrc_pipe_of(s[i + 1]) >= 0, "a colour code whose letter is no colour");
            ++i;
            after_code = true;
            continue;
        }
        after_code = false;
        fuzz_check(c >= 32 && c <= 125, "a byte for the door's screen outside 32 to 125");
    }
}

void one_line(std::string_view line, void*)
{
    fuzz_check(line.size() <= MRC_LINE_MAX, "a line longer than the bound");
    Mrcpacket p;
    Mrcline kind = mrc_parse(line, p);
    if (kind == Mrcline::refused)
        return;
    std::string_view body = field(p.body);
    for (char c : body)
        fuzz_check(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 125 && c != '~',
                   "a body with a byte the network forbids");
    if (kind == Mrcline::packet) {
        for (auto f : {field(p.from_user), field(p.from_site), field(p.to_user), field(p.to_site)})
            check_name(f, false);
        check_name(field(p.from_room), false);
        check_name(field(p.to_room), false);
        std::array<char, MRC_LINE_MAX + 1> out{};
        std::size_t n = mrc_format(p, out);
        fuzz_check(n <= MRC_LINE_MAX, "a formatted line longer than 512 bytes");
        if (n > 0) {
            fuzz_check(out[n - 1] == '\n', "a formatted line without its LF");
            Mrcpacket q;
            fuzz_check(mrc_parse(std::string_view(out.data(), n - 1), q) == Mrcline::packet, "our own line does not parse");
            fuzz_check(field(q.from_user) == field(p.from_user) && field(q.to_room) == field(p.to_room) &&
                           field(q.body) == body,
                       "our own line parses to other fields");
        }
        std::string_view rest = mrc_strip_nick(body, field(p.from_user));
        fuzz_check(rest.size() <= body.size() && body.substr(body.size() - rest.size()) == rest,
                   "the nick came off other than as a prefix");
    }
    std::array<char, MRC_BODY_SIZE> door{};
    std::size_t n = mrc_to_door(body, door);
    fuzz_check(n == std::strlen(door.data()), "a door text of another length than said");
    check_door_text(std::string_view(door.data(), n));
    std::array<char, MRC_BODY_SIZE> mine{};
    mrc_compose(Mrcbody::chat, field(p.from_user), 'C', std::string_view(door.data(), n), mine);
    fuzz_check(mrc_visible(mine.data()) <= MRC_BODY_MAX, "a body of ours shows more than 140 characters");
    fuzz_check(std::strlen(mine.data()) <= MRC_BODY_BYTES, "a body of ours longer than its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::size_t piece = 1 + data[0] % 64;   // reads of any size, as the socket gives them
    auto text = reinterpret_cast<const char*>(data + 1);
    Mrcframer f;
    for (std::size_t at = 0; at < size - 1; at += piece)
        mrc_feed(f, text + at, std::min(piece, size - 1 - at), one_line, nullptr);
    return 0;
}
