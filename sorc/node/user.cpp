// The host BBS's user list: the Userrec layout and read_user, which fetches
// one user's record with one pread. The fields are listed once, with
// their offsets, and that one list serves both encoding and decoding.
#include "node/user.h"

#include "term/term.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

struct Put {
    std::uint8_t* b;
    template <class A> void raw(std::size_t off, const A& a) { std::memcpy(b + off, a.data(), a.size()); }
    void u8(std::size_t off, std::uint8_t v) { b[off] = v; }
    void ch(std::size_t off, char v) { b[off] = static_cast<std::uint8_t>(v); }
    void u16(std::size_t off, std::uint16_t v) { put_u16(b + off, v); }
    void u32(std::size_t off, std::uint32_t v) { put_u32(b + off, v); }
    void f32(std::size_t off, float v) { put_u32(b + off, std::bit_cast<std::uint32_t>(v)); }
};

struct Get {
    const std::uint8_t* b;
    template <class A> void raw(std::size_t off, A& a) { std::memcpy(a.data(), b + off, a.size()); }
    void u8(std::size_t off, std::uint8_t& v) { v = b[off]; }
    void ch(std::size_t off, char& v) { v = static_cast<char>(b[off]); }
    void u16(std::size_t off, std::uint16_t& v) { v = get_u16(b + off); }
    void u32(std::size_t off, std::uint32_t& v) { v = get_u32(b + off); }
    void f32(std::size_t off, float& v) { v = std::bit_cast<float>(get_u32(b + off)); }
};

// Every field of the record at its offset; U is Userrec or const Userrec.
template <class Op, class U> void user_fields(Op op, U& u)
{
    op.raw(0, u.name);       op.raw(31, u.realname);   op.raw(52, u.callsign);
    op.raw(59, u.phone);     op.raw(72, u.dataphone);  op.raw(85, u.street);
    op.raw(116, u.city);     op.raw(147, u.state);     op.raw(150, u.country);
    op.raw(154, u.zipcode);  op.raw(165, u.pw);        op.raw(174, u.laston);
    op.raw(183, u.firston);  op.raw(192, u.note);
    op.raw(253, u.macros[0]); op.raw(334, u.macros[1]); op.raw(415, u.macros[2]);
    op.ch(496, u.sex);       op.raw(497, u.res_char);
    op.u8(575, u.age);       op.u8(576, u.inact);      op.u8(577, u.comp_type);
    op.u8(578, u.defprot);   op.u8(579, u.defed);      op.u8(580, u.screenchars);
    op.u8(581, u.screenlines); op.u8(582, u.num_extended); op.u8(583, u.optional_val);
    op.u8(584, u.sl);        op.u8(585, u.dsl);        op.u8(586, u.exempt);
    op.raw(587, u.colors);   op.raw(597, u.bwcolors);  op.raw(607, u.votes);
    op.u8(627, u.illegal);   op.u8(628, u.waiting);    op.u8(629, u.ontoday);
    op.u8(630, u.month);     op.u8(631, u.day);        op.u8(632, u.year);
    op.u8(633, u.language);  op.raw(634, u.res_byte);
    op.u16(684, u.homeuser); op.u16(686, u.homesys);   op.u16(688, u.forwardusr);
    op.u16(690, u.forwardsys); op.u16(692, u.net_num); op.u16(694, u.msgpost);
    op.u16(696, u.emailsent); op.u16(698, u.feedbacksent); op.u16(700, u.fsenttoday1);
    op.u16(702, u.posttoday); op.u16(704, u.etoday);   op.u16(706, u.ar);
    op.u16(708, u.dar);      op.u16(710, u.restrict_); op.u16(712, u.ass_pts);
    op.u16(714, u.uploaded); op.u16(716, u.downloaded); op.u16(718, u.lastrate);
    op.u16(720, u.logons);   op.u16(722, u.emailnet);  op.u16(724, u.postnet);
    op.u16(726, u.deletedposts); op.u16(728, u.chainsrun); op.u16(730, u.gfilesread);
    op.u16(732, u.banktime); op.u16(734, u.homenet);   op.raw(736, u.res_short);
    op.u32(784, u.msgread);  op.u32(788, u.uk);        op.u32(792, u.dk);
    op.u32(796, u.daten);    op.u32(800, u.sysstatus); op.u32(804, u.wwiv_regnum);
    op.u32(808, u.filepoints); op.raw(812, u.res_long);
    op.f32(868, u.timeontoday); op.f32(872, u.extratime); op.f32(876, u.timeon);
    op.f32(880, u.pos_account); op.f32(884, u.neg_account); op.f32(888, u.gold);
    op.raw(892, u.res_float); op.raw(924, u.res_gp);
}
static_assert(924 + std::tuple_size_v<decltype(Userrec::res_gp)> == USERREC_SIZE);

}  // namespace

void user_name(const Userrec& u, char (&name)[NAME_SIZE])
{
    int len = static_cast<int>(strnlen(u.name.data(), u.name.size()));
    std::snprintf(name, sizeof name, "%.*s", len, u.name.data());
}

void encode(const Userrec& u, std::array<std::uint8_t, USERREC_SIZE>& b)
{
    user_fields(Put{b.data()}, u);
}

void decode(const std::array<std::uint8_t, USERREC_SIZE>& b, Userrec& u)
{
    user_fields(Get{b.data()}, u);
}

Userlist::~Userlist()
{
    sh_close(h);
}

// A record at or beyond the end of the list reads short: the bytes it did
// not reach keep what u held, and nothing is reported.
void read_user(Userlist& l, std::uint16_t un, Userrec& u)
{
    if (un == 0)
        return;
    if (!l.opened) {
        char fn[PATH_SIZE];
        pick_case(fn, sizeof fn, datadir.data(), "USER.LST");
        l.h = open_r(fn);
        l.opened = true;
    }
    std::array<std::uint8_t, USERREC_SIZE> b{};
    // Unsigned and widened before the shift: user 32768 and above lie past
    // 32 MB, never at a negative offset.
    std::uint32_t at = static_cast<std::uint32_t>(un) << 10;
    long got = l.h < 0 ? -1 : sh_pread(l.h, b.data(), b.size(), static_cast<long>(at));
    if (got < 0) {
        plcr("COULDN'T LOAD USER %d.", un);
        return;
    }
    if (got < static_cast<long>(b.size())) {
        std::array<std::uint8_t, USERREC_SIZE> held{};
        encode(u, held);   // what the read did not reach stays as u had it
        std::copy(held.begin() + got, held.end(), b.begin() + got);
    }
    decode(b, u);
    // The name is the caller's own choice and reaches every other caller's
    // screen through the output writer.
    others_text(u.name.data(), u.name.size(), false);
}

void read_user(std::uint16_t un, Userrec& u)
{
    Userlist l;
    read_user(l, un, u);
}
