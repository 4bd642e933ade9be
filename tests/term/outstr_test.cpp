// The output writer: texts to the exact wire bytes for callers with and
// without ANSI, with cursor codes on and off.
#pragma GCC diagnostic ignored "-Wformat-zero-length"   // plcr("") is a case of its own

#include "node/node.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Wire {
    std::string bytes;
    Wire(int a, int xy) { ansi = a; ansi_xy = xy; out_capture(&bytes); }
    ~Wire() { out_capture(nullptr); ansi = 0; ansi_xy = 0; }
};

std::string wire_of(std::string_view text, int a, int xy = 0)
{
    Wire w(a, xy);
    outstr(std::string(text).c_str());
    return w.bytes;
}

struct Case {
    std::string_view text;
    int ansi, xy;
    std::string_view wire;
};
const Case cases[] = {
    {"\003BBad Channel!", 1, 0, "\033[0;1;31mBad Channel!"},
    {"\003BBad Channel!", 0, 0, "Bad Channel!"},
    {"\003A\003H", 1, 0, "\033[0;1;30m\003H"},      // the second code of the same kind is text
    {"\003B\003h", 0, 0, "\003h"},                  // ... with or without ANSI
    {"\003a.\003h", 1, 0, "\033[0;0;30m.\033[0;0;37m"},
    {"\003Z", 1, 0, "\033[0;1;31m"},                // Z acts like B
    {"\003I", 1, 0, "\033[0;0;30m"},                // I acts like a
    {"\003`", 1, 0, "\033[0;1;37m"},                // the last of Y.. acts like H
    {"\003XA", 1, 0, "A"},                          // invalid letter: nothing written
    {"\003@A", 1, 0, "A"},
    {"\003\263A", 1, 0, "A"},                       // a byte above 127 is no letter
    {"\003iA", 1, 0, "A"},
    {"\003Bx\003hy", 0, 0, "xy"},
    {"\0040323You're on that instance.", 1, 1, "\033[23;3HYou're on that instance."},
    {"\0040323You're on that instance.", 1, 0, "\r\r\nYou're on that instance."},
    {"\0040323x", 0, 1, "\r\r\nx"},
    {"\0040001x", 1, 1, "\r\r\nx"},                 // column 00
    {"\0048101x", 1, 1, "\r\r\nx"},                 // column 81
    {"\0048025x", 1, 1, "\033[25;80Hx"},
    {"\0040126x", 1, 1, "\r\r\nx"},                 // row 26
    {"\0040100x", 1, 1, "\033[0;1Hx"},              // row 00 is accepted
    {"\004 1 2x", 1, 1, "\033[2;1Hx"},              // blanks before a digit are skipped
    {"\004ab01x", 1, 1, "\r\r\nx"},                 // no digits: column 0
    {"\006", 1, 0, "\033[2J\033[H"},
    {"\006", 0, 0, "\r\r\n"},
    {"\006\006", 1, 0, "\033[2J\033[H\006"},        // a code after its own kind is text
    {"\003B\006", 1, 0, "\033[0;1;31m\006"},        // clear after colour: text
    {"\263\272\311", 0, 0, "   "},
    {"\263\272\311", 1, 0, "\263\272\311"},
    {"a\nb\r\n", 0, 0, "a\r\nb\r\r\n"},
    {"\003", 1, 0, ""},                             // codes cut short at the end
    {"\004", 1, 1, "\r\r\n"},
    {"\00412", 1, 1, "\033[0;12H"},
    {"\0041203", 1, 1, "\033[3;12H"},
};

}  // namespace

TEST(Outstr, ControlCodes)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " ansi " + std::to_string(c.ansi));
        EXPECT_EQ(wire_of(c.text, c.ansi, c.xy), c.wire);
    }
}

TEST(Outstr, PauseWaitsForOneKey)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "xy", 2), 2);
    console_fds(p[0], STDOUT_FILENO);
    std::string w1 = wire_of("\006\003e\0040101\005", 1, 1);
    std::string w2 = wire_of("\003h\005done", 0);
    console_fds(STDIN_FILENO, STDOUT_FILENO);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(w1, "\033[2J\033[H\033[0;0;34m\033[1;1H - Press any Key to Continue\r\r\n");
    EXPECT_EQ(w2, " - Press any Key to Continue\r\r\ndone");
}

TEST(Outstr, PlnrPlcrNlOutchr)
{
    Wire w(0, 0);
    plcr("");
    plnr("V%-5.5s|%3.3d|%c", "2.44dXYZ", 7, 'q');
    nl();
    plcr("%s", "\003B\263");        // codes inside a value take effect
    outchr('\263');                 // untouched even without ANSI
    outchr('\n');
    EXPECT_EQ(w.bytes, "\r\r\nV2.44d|007|q\r\r\n \r\r\n\263\r\n");
}

TEST(Outstr, PlcrLongTextIsCutNotOverrun)
{
    Wire w(0, 0);
    std::string big(2000, 'x');
    plcr("%s", big.c_str());
    EXPECT_EQ(w.bytes, std::string(PL_SIZE - 1, 'x') + "\r\r\n");
}

// An operation reaches the kernel in one write: a packet socket keeps the
// writes apart, so each read gives back exactly one.
TEST(Outstr, OneWritePerOperation)
{
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p), 0);
    out_fd(p[1]);
    ansi = 1;
    plcr("\006\003e%s\003h", std::string(400, '\315').c_str());
    outchr('!');
    ansi = 0;
    out_fd(STDOUT_FILENO);
    close(p[1]);
    char buf[4096];
    EXPECT_EQ(read(p[0], buf, sizeof buf), 7 + 9 + 400 + 9 + 3);
    EXPECT_EQ(read(p[0], buf, sizeof buf), 1);
    EXPECT_EQ(read(p[0], buf, sizeof buf), 0);
    close(p[0]);
}

// A text longer than the output buffer: the line feeds and the bytes above
// 127 come out as for a short one, and the buffer is handed over full, in
// order, with the rest in the last write.
TEST(Outstr, LongTextCrossesTheBufferWhole)
{
    std::string text, want;
    for (int i = 0; i < 20000; ++i) {
        char c = i % 97 == 0 ? '\n' : i % 89 == 0 ? '\263' : static_cast<char>('a' + i % 26);
        text += c;
        want += c == '\n' ? "\r\n" : c == '\263' ? " " : std::string(1, c);
    }
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p), 0);
    int size = 1 << 20;
    setsockopt(p[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    out_fd(p[1]);
    outstr(text.c_str());
    out_fd(STDOUT_FILENO);
    close(p[1]);
    std::string got;
    std::vector<long> writes;
    static char buf[1 << 16];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        writes.push_back(n);
    }
    close(p[0]);
    EXPECT_EQ(got, want);
    ASSERT_FALSE(writes.empty());
    for (std::size_t k = 0; k + 1 < writes.size(); ++k)
        EXPECT_EQ(writes[k], 8192);
    EXPECT_LE(writes.back(), 8192);
}

// Another caller's text: nothing below 32 and no 127 is left for the
// terminal or the writer's codes but a colour with its letter (where
// colours are allowed, and where the writer takes it as one: not right
// after another colour code, nor at either end of the text, which a
// channel line's own colour codes surround); code page 437 stays, but for
// a C2 that a UTF-8 terminal would read as the start of a C1 control.
TEST(OthersText, OnlyColoursAndPrintableBytesStay)
{
    struct Case {
        std::string_view in;
        bool colour;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain text", true, "plain text"},
        {"\033]0;title\007", true, "?]0;title?"},
        {"\033[2J\033[6n", true, "?[2J?[6n"},
        {"\005pause \006clear \0040101", true, "?pause ?clear ?0101"},
        {"a \003Bred\003h b", true, "a \003Bred\003h b"},
        {"\003Bred\003h", true, "?Bred?h"},        // at the ends the door's own codes stand beside them
        {"\003Bred\003h", false, "?Bred?h"},
        {"a\003B\003hb", true, "a\003B?hb"},       // the writer writes a second code's \003 raw
        {"a\003B\003h\003Db", true, "a\003B?h\003Db"},
        {"a\003Xb", true, "a\003Xb"},              // an invalid letter: the writer writes nothing
        {"a\003\033x", true, "a??x"},              // a colour code cannot carry an ESC as its letter
        {"end\003", true, "end?"},                 // nor the terminator
        {"\r\n\t\010\177", true, "?????"},
        {"\202\263\333", true, "\202\263\333"},
        {"\x9B" "2J\x9D\x90\x9C", true, "\x9B" "2J\x9D\x90\x9C"},    // raw 80..9F: letters of code page 437
        {"a\xC2\x9B" "2J", true, "a?\x9B" "2J"},   // C2 9B: CSI on a UTF-8 terminal
        {"\xC2\x80 \xC2\x9F \xC2\xA0", false, "?\x80 ?\x9F \xC2\xA0"},
        {"a\xC2\xC2\x9D", true, "a\xC2?\x9D"},
        {"a\xC2\003X\x9B" "b", true, "a?\003X\x9B" "b"},   // the code between writes no byte
        {"NAME\xC2", false, "NAME?"},              // what follows the text is not known here
    };
    for (const Case& c : cases) {
        std::string s(c.in);
        others_text(s.data(), s.size(), c.colour);
        EXPECT_EQ(s, c.out) << testing::PrintToString(std::string(c.in));
    }
    char cut[] = "ab\033cd";
    others_text(cut, 2, true);   // no further than n
    EXPECT_STREQ(cut, "ab\033cd");
    char nul[] = "ab\0\033";
    others_text(nul, sizeof nul, true);   // no further than the terminator
    EXPECT_EQ(nul[3], '\033');
}

// With --utf8 every byte goes out as its code-page-437 character, none of
// which is a C1 control, so C2 stays a character like any other.
TEST(OthersText, Utf8KeepsEveryHighByte)
{
    out_utf8(true);
    std::string s = "a\xC2\x9B" "2J \xC2";
    others_text(s.data(), s.size(), true);
    out_utf8(false);
    EXPECT_EQ(s, "a\xC2\x9B" "2J \xC2");
}

// The writer's UTF-8 form of each byte 128 to 255 is one well-formed
// character from U+00A0 up: no C1 control (U+0080 to U+009F) can reach a
// UTF-8 terminal from any text.
TEST(Outstr, Utf8FormOfEveryHighByteIsNoC1Control)
{
    for (int b = 128; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string wire;
        out_utf8(true);
        {
            Wire w(1, 0);
            char t[2] = {static_cast<char>(b), 0};
            outstr(t);
            wire = w.bytes;
        }
        out_utf8(false);
        ASSERT_GE(wire.size(), 2u);
        ASSERT_LE(wire.size(), 3u);
        auto lead = static_cast<unsigned char>(wire[0]);
        unsigned cp = 0;
        if (wire.size() == 2) {
            EXPECT_EQ(lead & 0xE0, 0xC0);
            cp = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(wire[1]) & 0x3Fu);
        } else {
            EXPECT_EQ(lead & 0xF0, 0xE0);
            cp = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(wire[1]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(wire[2]) & 0x3Fu);
        }
        for (std::size_t k = 1; k < wire.size(); ++k)
            EXPECT_EQ(static_cast<unsigned char>(wire[k]) & 0xC0, 0x80);
        EXPECT_GE(cp, 0xA0u);
        EXPECT_GE(cp, wire.size() == 2 ? 0x80u : 0x800u);   // the shortest form
    }
}
