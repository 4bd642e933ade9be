// This instance's own record in INSTANCE.DAT and the last-user rule of
// closecf, on real files in a scratch data directory.
#include "child.h"
#include "support/pty.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

std::string rec(int number, int user, int loc, int subloc, std::uint16_t flags = 0, std::uint8_t fill = 0)
{
    Instancerec r;
    r.number = static_cast<std::int16_t>(number);
    r.user = static_cast<std::int16_t>(user);
    r.loc = static_cast<std::uint16_t>(loc);
    r.subloc = static_cast<std::uint16_t>(subloc);
    r.flags = flags;
    r.extra.fill(fill);
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    encode(r, b);
    return bytes_of(b);
}

Instancerec record_at(const std::string& all, int k)
{
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    std::copy_n(all.begin() + k * 100, 100, b.begin());
    Instancerec r;
    decode(b, r);
    return r;
}

}  // namespace

TEST(SaveInstStatus, KeepsFlagsAndExtraAndOtherRecords)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    std::string before = rec(0, 0, 0, 0) + rec(1, 4, 3, 0, 0x1111, 0x11) + rec(2, 9, 65535, 5, 0xBEEF, 0xA5) +
                         rec(3, 2, 12, 7, 0x3333, 0x33);
    write_file(f, before);
    set_node(t.path + "/", 2, 5);
    std::uint32_t t0 = static_cast<std::uint32_t>(std::time(nullptr));
    save_inst_status(12, 7);
    std::uint32_t t1 = static_cast<std::uint32_t>(std::time(nullptr));
    std::string after = read_file(f);
    ASSERT_EQ(after.size(), 400u);
    EXPECT_EQ(after.substr(0, 200), before.substr(0, 200));
    EXPECT_EQ(after.substr(300), before.substr(300));
    Instancerec r = record_at(after, 2);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.user, 5);
    EXPECT_EQ(r.loc, 12);
    EXPECT_EQ(r.subloc, 7);
    EXPECT_GE(r.last_update, t0);
    EXPECT_LE(r.last_update, t1);
    EXPECT_EQ(after.substr(204, 2), before.substr(204, 2));   // flags, byte for byte
    EXPECT_EQ(after.substr(214, 86), before.substr(214, 86));   // extra, byte for byte
}

TEST(SaveInstStatus, ExtendsAShortFileWithZeroBytes)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    write_file(f, rec(0, 0, 0, 0, 0x7777, 0x77) + "tail");   // 104 bytes: a partial record 1
    set_node(t.path + "/", 3, 6);
    save_inst_status(12, 0);
    std::string after = read_file(f);
    ASSERT_EQ(after.size(), 400u);   // (node + 1) x 100
    EXPECT_EQ(after.substr(100, 4), "tail");
    EXPECT_EQ(after.substr(104, 196), std::string(196, '\0'));
    Instancerec r = record_at(after, 3);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.user, 6);
    EXPECT_EQ(r.loc, 12);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(after.substr(314), std::string(86, '\0'));
}

TEST(SaveInstStatus, CreatesAMissingFile)
{
    TempDir t;
    set_node(t.path + "/", 1, 2);
    save_inst_status(12, 60);
    std::string after = read_file(t.path + "/INSTANCE.DAT");
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after.substr(0, 100), std::string(100, '\0'));
    EXPECT_EQ(record_at(after, 1).subloc, 60);
}

// An instance number below 0 has no record: nothing is written, and the
// host's file does not grow to 4 GB.
TEST(SaveInstStatus, NegativeInstanceWritesNothing)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    std::string before = rec(0, 0, 0, 0) + rec(1, 4, 3, 0);
    write_file(f, before);
    set_node(t.path + "/", -1, 5);
    save_inst_status(12, 0);
    EXPECT_EQ(read_file(f), before);
}

// Instance 2 leaves the chat whose subloc its own record shows, while
// instance 3 is somewhere; record 0 and a partial last record (a 250-byte
// tail would put a third record at 200) must never count.
TEST(Closecf, LastUserRule)
{
    struct Case { int mine, loc3, sub3; bool kept; };
    const Case cases[] = {
        {7, 12, 7, true},       // another on the same channel
        {7, 12, 8, false},      // another channel
        {7, 12, 0, false},      // in the menu
        {7, 12, 60, false},     // four-way chat
        {7, 3, 7, false},       // same subloc but elsewhere in the BBS
        {60, 12, 60, true},
        {60, 12, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mine << " " << c.loc3 << "/" << c.sub3);
        TempDir t;
        std::string cf = t.path + "/CHANEL07.CB";
        write_file(cf, "records");
        write_file(t.path + "/INSTANCE.DAT",
                   rec(0, 0, 12, c.mine) + rec(1, 1, 12, 0) + rec(2, 2, 12, c.mine) + rec(3, 3, c.loc3, c.sub3));
        set_node(t.path + "/", 2);
        Child out = run_child([&] { closecf(cf.c_str()); return 0; });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(file_exists(cf), c.kept);
    }
}

TEST(Closecf, ScansOnlyWholeRecordsFromOne)
{
    TempDir t;
    std::string cf = t.path + "/CHANEL07.CB";
    write_file(cf, "records");
    // 250 bytes: record 0 and record 1 (ours); the last 50 bytes would read
    // as a record at location 12, subloc 7, if they were taken as one.
    write_file(t.path + "/INSTANCE.DAT", rec(0, 0, 12, 7) + rec(1, 1, 12, 7) + rec(2, 2, 12, 7).substr(0, 50));
    set_node(t.path + "/", 1);
    closecf(cf.c_str());
    EXPECT_FALSE(file_exists(cf));
}

TEST(Closecf, MissingInstanceFileKeepsTheChatFile)
{
    TempDir t;
    std::string cf = t.path + "/CHATFILE.FOR";
    write_file(cf, "records");
    set_node(t.path + "/", 1);
    Child out = run_child([&] { closecf(cf.c_str()); return 0; });
    EXPECT_NE(out.out.find("ERROR - Couldn't find Instance data file."), std::string::npos);
    EXPECT_TRUE(file_exists(cf));
}
