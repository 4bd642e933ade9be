// The drop-file reader on the files real hosts wrote (tests/fixtures/hosts)
// and on files of no known kind: what it takes from each, what it says it
// saw, and the bound on what it reads.
#include "control/control.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const std::string HOSTS = std::string(KIV_SOURCE_DIR) + "/tests/fixtures/hosts/";

void clear_caller()
{
    usernum = 0;
    user_line = 0;
    ansi = 0;
    username = {};
    datadir = {};
}

struct Sample {
    const char* file;
    Dropkind kind;
    int lines;
    const char* node;   // the node line's text; "" for none
    int user;
    const char* name;
    int ansi;
    int minutes, security, cols, rows;
    const char* data;
};

constexpr Sample samples[] = {
    {"enigma/door32.sys", Dropkind::door32, 11, "1", 2, "Alice", 1, 546, 10, 0, 0, ""},
    {"enigma/DOOR.SYS", Dropkind::doorsys, 52, "3", 7, "Bob", 1, 256, 10, 0, 25, ""},
    {"synchronet/DOOR32.SYS", Dropkind::door32, 11, "1", 1, "Alice", 1, 239, 50, 0, 0, ""},
    {"synchronet/DOOR.SYS", Dropkind::doorsys, 52, "1", 1, "Alice", 1, 239, 50, 0, 24, ""},
    {"synchronet/CHAIN.TXT.example", Dropkind::chain, 30, "", 2, "BOB", 1, 0, 50, 80, 24, "/sbbs/data/"},
};

}  // namespace

TEST(ReadDrop, EveryHostsFileGivesItsCaller)
{
    for (const auto& c : samples) {
        SCOPED_TRACE(c.file);
        clear_caller();
        Drop d;
        ASSERT_TRUE(read_drop((HOSTS + c.file).c_str(), d));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.lines, c.lines);
        EXPECT_GE(d.lines, d.needed);
        EXPECT_STREQ(d.node_text.data(), c.node);
        EXPECT_EQ(usernum, c.user);
        EXPECT_STREQ(username.data(), c.name);
        EXPECT_EQ(ansi, c.ansi);
        EXPECT_EQ(d.minutes, c.minutes);
        EXPECT_EQ(d.security, c.security);
        EXPECT_EQ(d.cols, c.cols);
        EXPECT_EQ(d.rows, c.rows);
        EXPECT_STREQ(datadir.data(), c.data);
    }
}

// Line 14 of a DOOR.SYS is the caller's password (SECRET in the sample):
// nothing the reader returns or sets holds it.
TEST(ReadDrop, DoorSysPasswordIsNeverKept)
{
    clear_caller();
    Drop d;
    ASSERT_TRUE(read_drop((HOSTS + "synchronet/DOOR.SYS").c_str(), d));
    auto holds = [](const void* p, std::size_t n) {
        return memmem(p, n, "SECRET", 6) != nullptr;
    };
    EXPECT_FALSE(holds(&d, sizeof d));
    EXPECT_FALSE(holds(username.data(), username.size()));
    EXPECT_FALSE(holds(datadir.data(), datadir.size()));
    EXPECT_FALSE(holds(line.data(), line.size()));
}

// A file of no kind says what was seen; a chain file found by its name is
// read as one whatever its first lines hold.
TEST(ReadDrop, WhatAFileOfNoKindShows)
{
    struct Case {
        const char* what;
        std::string text;
        Dropodd odd;
        const char* first;
    };
    const Case cases[] = {
        {"empty", "", Dropodd::empty, ""},
        {"a byte-order mark", "\xEF\xBB\xBF" "2\r\n-1\r\n115200\r\n", Dropodd::bom, "\xEF\xBB\xBF" "2"},
        {"words", "hello\nworld\n", Dropodd::first_line, "hello"},
        {"a blank first line", "\n1\n", Dropodd::first_line, ""},
        {"control bytes shown as ?", "\033]0;x\007\n", Dropodd::first_line, "?]0;x?"},
        {"a number, then nothing that fits", "5\n\n", Dropodd::rest, "5"},
        {"a number, then numbers", "1\n2\n", Dropodd::rest, "1"},
    };
    TempDir dir;
    std::string fn = dir.path + "/drop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(fn, c.text);
        Drop d;
        ASSERT_TRUE(read_drop(fn.c_str(), d));
        EXPECT_EQ(d.kind, Dropkind::none);
        EXPECT_EQ(d.odd, c.odd);
        EXPECT_STREQ(d.first.data(), c.first);
        EXPECT_EQ(d.needed, 0);
    }
    write_file(fn, "hello\nALICE\n");
    Drop d;
    ASSERT_TRUE(read_drop(fn.c_str(), d, Dropkind::chain));
    EXPECT_EQ(d.kind, Dropkind::chain);
    EXPECT_EQ(d.needed, 0);   // by its name: short files read as zeros
}

// DOOR32.SYS line 2 may hold any number: the hosts write -1 for a door on
// standard I/O, some 0 or a real handle.
TEST(ReadDrop, Door32CommHandleIsAnyNumber)
{
    TempDir dir;
    std::string fn = dir.path + "/door32.sys";
    for (const char* handle : {"-1", "0", "1234", "+5"}) {
        SCOPED_TRACE(handle);
        write_file(fn, std::string("2\n") + handle + "\n38400\nBBS\n4\nReal\nHandle\n20\n30\n1\n6\n");
        Drop d;
        ASSERT_TRUE(read_drop(fn.c_str(), d));
        EXPECT_EQ(d.kind, Dropkind::door32);
        EXPECT_STREQ(d.node_text.data(), "6");
        EXPECT_EQ(d.minutes, 30);
    }
}

// A minutes line without a positive number keeps no limit; a chain file's
// data directory longer than its line may hold is not taken, never cut.
TEST(ReadDrop, MinutesAndDirectoryLines)
{
    TempDir dir;
    std::string fn = dir.path + "/door32.sys";
    for (const auto& [text, minutes] : {std::pair<const char*, int>{"0", 0}, {"", 0}, {"-5", 0}, {"x", 0}, {"90", 90}}) {
        write_file(fn, std::string("2\n-1\n38400\nBBS\n4\nReal\nHandle\n20\n") + text + "\n1\n6\n");
        Drop d;
        ASSERT_TRUE(read_drop(fn.c_str(), d));
        EXPECT_EQ(d.minutes, minutes) << "'" << text << "'";
    }
    std::string chain = "1\nALICE\n";
    for (int l = 3; l <= 17; ++l)
        chain += "0\n";
    for (std::size_t len : {48u, 49u, 200u}) {
        SCOPED_TRACE(len);
        write_file(fn, chain + "/" + std::string(len - 1, 'd') + "\n");
        datadir = {};
        Drop d;
        ASSERT_TRUE(read_drop(fn.c_str(), d));
        EXPECT_EQ(d.kind, Dropkind::chain);
        EXPECT_EQ(d.long_line, len > DIR_LINE_MAX ? 18 : 0);
        EXPECT_EQ(std::strlen(datadir.data()), len > DIR_LINE_MAX ? 0 : len);
    }
}

// At most 64 KB is read: a file of exactly that reads, one byte more is
// refused, and so is a file of 1 GB (sparse: it costs no disk).
TEST(ReadDrop, ReadsAtMost64KB)
{
    TempDir dir;
    std::string fn = dir.path + "/door32.sys";
    std::string body = "2\n-1\n38400\nBBS\n4\nReal\nHandle\n20\n30\n1\n6\n";
    std::string full = body + std::string(static_cast<std::size_t>(DROP_BYTES_MAX) - body.size(), '\n');
    write_file(fn, full);
    Drop d;
    ASSERT_TRUE(read_drop(fn.c_str(), d));
    EXPECT_FALSE(d.too_big);
    EXPECT_EQ(d.kind, Dropkind::door32);
    write_file(fn, full + "\n");
    ASSERT_TRUE(read_drop(fn.c_str(), d));
    EXPECT_TRUE(d.too_big);
    EXPECT_EQ(d.kind, Dropkind::none);
    int fd = open(fn.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1L << 30), 0);
    close(fd);
    ASSERT_TRUE(read_drop(fn.c_str(), d));
    EXPECT_TRUE(d.too_big);
}
