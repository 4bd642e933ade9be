// The shared records byte by byte: every field at its offset, little-endian,
// and the location-code table with its unavailable set.
#include "child.h"
#include "node/user.h"

#include <gtest/gtest.h>
#include <random>
#include <set>

// Fills records with values whose bytes differ, encodes them into zeroed arrays and compares
// single bytes or whole stretches, so a moved field or swapped byte order shows. Where decode is
// tested, its result is checked field by field or by encoding it again. The remaining tests cover
// the text copy that fixed-width fields rely on, and the location lookups at the edges of their
// code ranges.
TEST(Instancerec, FieldsAtTheirOffsets)
{
    Instancerec r;
    r.number = -2;
    r.user = 0x1234;
    r.flags = 0xBEEF;
    r.loc = 12;
    r.subloc = 0x0102;
    r.last_update = 0x11223344;
    // Counts up from 1, so a byte's value gives its index: extra starts at offset 14 with 1, and
    // offset 99 holds 99 - 14 + 1 = 86.
    for (std::size_t i = 0; i < r.extra.size(); ++i)
        r.extra[i] = static_cast<std::uint8_t>(i + 1);
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    encode(r, b);
    const std::uint8_t head[14] = {0xFE, 0xFF, 0x34, 0x12, 0xEF, 0xBE, 12, 0, 2, 1, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::string(b.begin(), b.begin() + 14), std::string(head, head + 14));
    EXPECT_EQ(b[14], 1);
    EXPECT_EQ(b[99], 86);
    Instancerec back;
    decode(b, back);
    std::array<std::uint8_t, INSTANCEREC_SIZE> again{};
    encode(back, again);
    EXPECT_EQ(again, b);
}

TEST(Userrec, EveryByteBelongsToAField)
{
    // The fixed seed gives the same bytes on every run, so a failure repeats.
    std::mt19937 rng(7);
    std::array<std::uint8_t, USERREC_SIZE> b{};
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng() | 1);   // never 0, so a byte no field covers shows
    Userrec u;
    decode(b, u);
    std::array<std::uint8_t, USERREC_SIZE> again{};
    encode(u, again);
    EXPECT_EQ(again, b);
}

TEST(Userrec, FieldsAtTheirOffsets)
{
    Userrec u;
    put_text(u.name, "ALICE");
    u.sex = 'F';
    u.age = 33;
    u.homeuser = 0x0102;
    u.restrict_ = 0xA0B0;
    u.msgread = 0x01020304;
    u.filepoints = 0x0A0B0C0D;
    u.gold = 1.5f;           // 0x3FC00000
    u.res_gp[99] = 0x77;
    std::array<std::uint8_t, USERREC_SIZE> b{};
    encode(u, b);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), std::string("ALICE\0", 6));
    struct Case { std::size_t off; std::uint8_t v; };
    // Multi-byte fields are probed at their lowest and highest bytes: msgread 0x01020304 puts 4 at
    // 784 and 1 at 787. The float's upper half, 0x3FC0, lands as C0 at 890 and 3F at 891.
    const Case cases[] = {{496, 'F'}, {575, 33}, {684, 2}, {685, 1}, {710, 0xB0}, {711, 0xA0},
                          {784, 4}, {787, 1}, {808, 0x0D}, {811, 0x0A}, {890, 0xC0}, {891, 0x3F}, {1023, 0x77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        EXPECT_EQ(b[c.off], c.v);
    }
}

TEST(InstMsgHeader, FieldsAtTheirOffsets)
{
    Inst_msg_header h;
    h.main = 1;
    h.minor = 0;
    h.from_inst = 2;
    h.from_user = 0x0304;
    h.dest_inst = 5;
    h.daten = 0x0A0B0C0D;
    h.msg_size = 50;
    h.flags = 0x01020304;
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    encode(h, b);
    const std::uint8_t want[22] = {1, 0, 0, 0, 2, 0, 4, 3, 5, 0, 0x0D, 0x0C, 0x0B, 0x0A, 50, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(std::string(b.begin(), b.end()), std::string(want, want + 22));
    Inst_msg_header back;
    decode(b, back);
    EXPECT_EQ(back.from_user, 0x0304);
    EXPECT_EQ(back.daten, 0x0A0B0C0Du);
    EXPECT_EQ(back.flags, 0x01020304u);
}

TEST(Bytes, PutTextCutsAndPads)
{
    std::array<char, 6> f;
    // Stale bytes make missing padding visible: the second, shorter text must also clear the C, D
    // and E left by the first.
    f.fill('x');
    put_text(f, "ABCDEFGH");
    EXPECT_EQ(std::string(f.begin(), f.end()), std::string("ABCDE\0", 6));
    put_text(f, "AB");
    EXPECT_EQ(std::string(f.begin(), f.end()), std::string("AB\0\0\0\0", 6));
}

TEST(Location, Texts)
{
    struct Case { std::uint16_t loc, subloc; const char* text; };
    // Sublocations of 12 name a channel from 1 to 40, so 41 falls back to the menu text. Unknown
    // codes print as signed 16-bit numbers: 65534 becomes -02, while 65535 has a text of its own.
    const Case cases[] = {
        {0, 0, "OFFLINE"}, {3, 9, "Main Menu"}, {9, 0, "Running Maintenance"},
        {11, 0, "Chatting with Sysop"}, {39, 0, "posting a Message"}, {44, 0, "Uploading & Downloading"},
        {45, 0, "Reading network list"}, {12, 0, "KIVRANDO Menu"}, {12, 1, "CB Chat, Channel 1"},
        {12, 40, "CB Chat, Channel 40"}, {12, 41, "KIVRANDO Menu"}, {12, 60, "Four-Way Chat"},
        {12, 65535, "KIVRANDO Menu"}, {65535, 3, "Waiting for Call"},
        {50, 0, "Unknown Loc(50, 00)\r\n"}, {46, 7, "Unknown Loc(46, 07)\r\n"},
        {65534, 65535, "Unknown Loc(-02, -01)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<char, 40> buf{};
        loc_text(c.loc, c.subloc, buf);
        EXPECT_STREQ(buf.data(), c.text);
    }
}

TEST(Location, UnavailableSetIsExactlyTheTenCodes)
{
    const std::set<unsigned> want = {0, 1, 6, 8, 9, 24, 42, 43, 44, 65535};
    std::set<unsigned> got;
    // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
    // would never end.
    for (unsigned loc = 0; loc <= 65535; ++loc)
        if (loc_unavailable(static_cast<std::uint16_t>(loc)))
            got.insert(loc);
    EXPECT_EQ(got, want);
}
