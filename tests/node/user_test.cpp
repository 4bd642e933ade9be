// read_user on a real USER.LST: the record at user x 1024 with the number
// taken unsigned, short reads kept quiet, a failed open reported.
#include "child.h"
#include "node/user.h"
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

std::string user_bytes(const char* name, std::uint8_t age)
{
    Userrec u;
    put_text(u.name, name);
    u.age = age;
    std::array<std::uint8_t, USERREC_SIZE> b{};
    encode(u, b);
    return std::string(b.begin(), b.end());
}

// Writes one record at user number un of a (sparse) USER.LST.
void put_user(const std::string& f, std::uint32_t un, const std::string& bytes)
{
    int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(un) * 1024), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

}  // namespace

TEST(ReadUser, ReadsTheRecordAtUserTimes1024)
{
    TempDir t;
    std::string f = t.path + "/USER.LST";
    put_user(f, 4, user_bytes("DAVE", 40));
    put_user(f, 5, user_bytes("EVE", 50));
    put_user(f, 6, user_bytes("FRANK", 60));
    set_node(t.path + "/", 1);
    Userrec u;
    read_user(5, u);
    EXPECT_STREQ(u.name.data(), "EVE");
    EXPECT_EQ(u.age, 50);
}

TEST(ReadUser, NumberAbove32767IsUnsigned)
{
    TempDir t;
    std::string f = t.path + "/USER.LST";
    put_user(f, 40000, user_bytes("FAR", 1));
    set_node(t.path + "/", 1);
    Userrec u;
    read_user(40000, u);
    EXPECT_STREQ(u.name.data(), "FAR");
}

TEST(ReadUser, ZeroAndRecordsBeyondTheEndLeaveTheRecordQuietly)
{
    TempDir t;
    std::string f = t.path + "/USER.LST";
    put_user(f, 1, user_bytes("SYSOP", 1));
    // User 2 is cut after its name: the rest of the caller's record stays.
    write_file(f, read_file(f) + user_bytes("HALF", 2).substr(0, 10));
    set_node(t.path + "/", 1);
    Child c = run_child([&] {
        Userrec u;
        put_text(u.name, "KEEP");
        u.age = 99;
        read_user(0, u);
        if (std::string(u.name.data()) != "KEEP")
            return 1;
        read_user(9, u);
        if (std::string(u.name.data()) != "KEEP" || u.age != 99)
            return 2;
        read_user(2, u);
        return std::string(u.name.data()) == "HALF" && u.age == 99 ? 0 : 3;
    });
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "");
}

TEST(ReadUser, MissingListIsReported)
{
    TempDir t;
    set_node(t.path + "/", 1);
    Child c = run_child([&] {
        Userrec u;
        put_text(u.name, "KEEP");
        read_user(3, u);
        return std::string(u.name.data()) == "KEEP" ? 0 : 1;
    });
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "COULDN'T LOAD USER 3.\r\r\n");
}
