// The shared directories as another local user would leave them for us: a
// symbolic link (to a victim's file, or dangling), a FIFO or a hard link at
// every name the door opens there; channel records full of terminal escapes
// and the door's own codes; a giant sparse INSTANCE.DAT; a terminal that
// stops reading while the caller leaves. Nothing outside the directories
// changes, no door blocks, no other caller's bytes drive the terminal, and
// the leave path never waits on the terminal.
#include "support/bbs.h"
#include "support/screen.h"

#include "cb/cb.h"
#include "node/node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LONG_MS = 60000;   // generous: the machine may be loaded

enum class Plant { link, dangling, fifo, hard };

const char* plant_name(Plant p)
{
    switch (p) {
    case Plant::link: return "Link";
    case Plant::dangling: return "DanglingLink";
    case Plant::fifo: return "Fifo";
    case Plant::hard: return "HardLink";
    }
    return "";
}

// What a caller does to make the door open the file.
enum class Use { channel, fourway, listing, paging, start };

struct Name {
    const char* file;   // in the data directory when `data`, else the chat directory
    bool data;
    Use use;
};

// Every name the door opens in the shared directories.
const Name names[] = {
    {"CHANEL07.CB", false, Use::channel},
    {"CHATFILE.FOR", false, Use::fourway},
    {"INSTANCE.DAT", true, Use::start},
    {"USER.LST", true, Use::listing},
    {"TMSG001.002", true, Use::paging},
};

struct Case {
    Name name;
    Plant plant;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name.file << " as " << plant_name(c.plant);
}

std::vector<Case> all_cases()
{
    std::vector<Case> v;
    for (const Name& n : names)
        for (Plant p : {Plant::link, Plant::dangling, Plant::fifo, Plant::hard})
            v.push_back({n, p});
    return v;
}

// From the menu onto CB channel chnl.
void onto_channel(Proc& p, int chnl)
{
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
    send(p, "c");
    ASSERT_TRUE(read_until(p, "Select Channel", LONG_MS));
    send(p, std::to_string(chnl) + "\r");
    ASSERT_TRUE(read_until(p, "/H for Help", LONG_MS)) << p.out;
}

void use_file(Proc& p, Use use)
{
    switch (use) {
    case Use::start:
        read_quiet(p, 300, LONG_MS);
        send(p, "l");
        read_quiet(p, 300, LONG_MS);
        return;
    case Use::listing:
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
        send(p, "l");
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
        return;
    case Use::channel:
        onto_channel(p, 7);
        send(p, ";touch pwned;#\r");
        ASSERT_TRUE(read_until(p, ";touch pwned;#", LONG_MS));
        read_quiet(p, 300, LONG_MS);
        return;
    case Use::fourway:
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
        send(p, "4");
        ASSERT_TRUE(read_until(p, "Four-Way Chat", LONG_MS));
        send(p, "abc\017");
        ASSERT_TRUE(read_until(p, "Chat commands:", LONG_MS)) << p.out;
        return;
    case Use::paging:
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
        send(p, "p");
        ASSERT_TRUE(read_until(p, "Which instance to page", LONG_MS));
        send(p, "2\r");
        ASSERT_TRUE(read_until(p, "Instance 2 paged.", LONG_MS)) << p.out;
        return;
    }
}

}  // namespace

struct Planted : testing::TestWithParam<Case> {};

TEST_P(Planted, NothingOutsideChangesAndNoDoorBlocks)
{
    const Case& c = GetParam();
    Bbs bbs(2);
    bbs.set_instance(2, 2, LOC_KIVRANDO, SUBLOC_MENU);   // someone to page
    TempDir outside;
    std::string at = (c.name.data ? bbs.data : bbs.chat) + c.name.file;
    std::string victim = outside.path + "/victim";
    std::string absent = outside.path + "/absent";
    // A victim worth writing to: a copy of the real file where there is
    // one, so a door that followed the link would find it usable.
    std::string before = file_exists(at) ? read_file(at) : std::string("#!/bin/sh\necho precious\n");
    write_file(victim, before);
    std::filesystem::remove(at);
    switch (c.plant) {
    case Plant::link: ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); break;
    case Plant::dangling: ASSERT_EQ(symlink(absent.c_str(), at.c_str()), 0); break;
    case Plant::fifo: ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); break;
    case Plant::hard: ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); break;
    }

    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    use_file(p, c.name.use);
    hangup(p);
    EXPECT_NE(wait_exit(p, LONG_MS), -1) << "the door did not leave";

    EXPECT_EQ(read_file(victim), before);
    struct stat st {};
    EXPECT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, c.plant == Plant::hard && file_exists(at) ? 2u : 1u);
    EXPECT_FALSE(std::filesystem::exists(absent)) << "a dangling link made the door create its target";
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(outside.path))
        entries += e.path() == victim ? 1 : 100;
    EXPECT_EQ(entries, 1) << "the door made a file outside the shared directories";
}

INSTANTIATE_TEST_SUITE_P(EveryName, Planted, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name.file;
                             std::erase(n, '.');
                             return n + plant_name(i.param.plant);
                         });

namespace {

// A channel record from instance `from`, as another door writes it.
std::string record(int from, std::string_view text)
{
    CB_Chatrec r;
    r.fr_node = static_cast<std::int16_t>(from);
    r.fr_user = static_cast<std::int16_t>(from);
    r.msg_len = static_cast<std::int16_t>(text.size() + 1);
    std::array<std::uint8_t, CB_CHATREC_SIZE> head{};
    encode(r, head);
    std::string rec(reinterpret_cast<const char*>(head.data()), head.size());
    rec += text;
    rec += '\0';
    return rec;
}

void append_record(const Bbs& bbs, int chnl, int from, std::string_view text)
{
    write_file(bbs.channel_file(chnl), read_file(bbs.channel_file(chnl)) + record(from, text));
}

// The wire bytes with the writer's own colour sequences taken out.
std::string without_colours(std::string s)
{
    for (std::size_t at; (at = s.find("\033[0;")) != std::string::npos;) {
        std::size_t end = s.find('m', at);
        if (end == std::string::npos)
            break;
        s.erase(at, end + 1 - at);
    }
    return s;
}

}  // namespace

// Records full of terminal escapes (a title, the clipboard, a screen clear,
// a query whose answer would come back as keys) and of the door's own
// pause, clear and cursor codes reach the other caller as plain "?" marks:
// the title, the clipboard and the screen stay as they were, nothing waits
// for a key; a colour code still colours.
TEST(HostileText, ChannelRecordDrivesNoTerminal)
{
    Bbs bbs(2);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    onto_channel(p, 7);
    send(p, "MARK\r");
    ASSERT_TRUE(read_until(p, "MARK", LONG_MS));
    read_quiet(p, 300, LONG_MS);
    std::size_t mark = p.out.size();

    append_record(bbs, 7, 2, "T\033]0;owned title\007 C\033]52;c;cm0gLXJmIH4K\007 Q\033[6n\033[c X\033[2J\033[H");
    append_record(bbs, 7, 2, "P\005 L\006 M\0040101 B\010\r\nZ\177 \003Bred \003\033 end\x82\xb3");
    append_record(bbs, 7, 2, "LAST");
    ASSERT_TRUE(read_until(p, "LAST", LONG_MS)) << p.out;
    read_quiet(p, 300, LONG_MS);

    std::string after = p.out.substr(mark);
    std::string plain = without_colours(after);
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
    EXPECT_EQ(after.find('\007'), std::string::npos);
    EXPECT_EQ(after.find("Press any Key"), std::string::npos);
    EXPECT_NE(after.find("T?]0;owned title? C?]52;c;cm0gLXJmIH4K? Q?[6n?[c X?[2J?[H"), std::string::npos) << after;
    EXPECT_NE(after.find("P? L? M?0101 B???Z? "), std::string::npos) << after;
    EXPECT_NE(after.find("\033[0;1;31mred ?? end\x82\xb3"), std::string::npos) << after;   // colour acts, 128-255 stay

    Screen s;
    s.feed(p.out);
    bool marked = false;
    for (int row = 1; row <= 24; ++row)
        marked = marked || s.text(row).find("MARK") != std::string::npos;
    EXPECT_TRUE(marked) << "the screen was cleared";
    send(p, "/q\r");
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    hangup(p);
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}

namespace {

// The pairs C2 80 to C2 9F: what a terminal reading UTF-8 takes for a C1
// control (C2 9B is CSI, C2 9D OSC, C2 90 DCS, C2 9C ST).
bool utf8_c1_pair(std::string_view wire)
{
    for (std::size_t i = 0; i + 1 < wire.size(); ++i)
        if (static_cast<unsigned char>(wire[i]) == 0xC2 && static_cast<unsigned char>(wire[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(wire[i + 1]) <= 0x9F)
            return true;
    return false;
}

// The wire read as UTF-8: false when it is not UTF-8, or carries a C1
// control (U+0080 to U+009F).
bool utf8_without_c1(std::string_view wire)
{
    for (std::size_t i = 0; i < wire.size();) {
        auto b = static_cast<unsigned char>(wire[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
        if (n == 0 || i + n > wire.size())
            return false;
        unsigned cp = n == 1 ? b : n == 2 ? b & 0x1Fu : b & 0x0Fu;
        for (std::size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(wire[i + k]);
            if ((c >> 6) != 2)
                return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        if (cp >= 0x80 && cp < 0xA0)
            return false;
        i += n;
    }
    return true;
}

// A message file for instance `to` from instance `from` and its caller.
void drop_page(const Bbs& bbs, int from, int to, std::string_view text)
{
    Inst_msg_header h;
    h.main = 1;
    h.from_inst = static_cast<std::uint16_t>(from);
    h.from_user = static_cast<std::uint16_t>(from);
    h.dest_inst = static_cast<std::uint16_t>(to);
    h.msg_size = static_cast<std::uint32_t>(text.size() + 1);
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    encode(h, b);
    char name[16];
    std::snprintf(name, sizeof name, "MSG00000.%3.3d", to);
    // Whole under its name at once, as a sender's rename puts it there.
    write_file(bbs.data + "TMSG002.001", std::string(reinterpret_cast<const char*>(b.data()), b.size()) + std::string(text) + '\0');
    std::filesystem::rename(bbs.data + "TMSG002.001", bbs.data + name);
}

}  // namespace

// C1 controls planted in a channel record, a message text and a caller's
// name in USER.LST, as the pairs a UTF-8 terminal obeys (C2 9B "2J" clears
// its screen, C2 9D sets its title). Without --utf8 each such C2 shows as
// "?" and the raw bytes 80 to 9F stay (code page 437 letters); with
// --utf8 every byte is its code-page-437 character and the wire, read as
// UTF-8, carries no C1 control at all.
struct NoC1 : testing::TestWithParam<bool> {};

TEST_P(NoC1, FromARecordAMessageOrAName)
{
    bool utf8 = GetParam();
    Bbs bbs(3, {"SYSOP", "EVE\xC2\x9B" "2J\xC2\x9D" "0;T\xC2\x9C", "BOB"});
    bbs.set_instance(2, 2, 3, 0);   // EVE at the BBS's main menu: named in the listing
    Launch l = bbs.door(1, 1, 1);
    l.argv.push_back("--deliver");   // the door shows its messages itself
    if (utf8)
        l.argv.push_back("--utf8");
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
    drop_page(bbs, 2, 1, "PAGE\xC2\x9B" "2J \xC2\x90q\xC2\x9C raw \x9B\x9D\x90");
    ASSERT_TRUE(read_until(p, "PAGE", LONG_MS)) << p.out;
    onto_channel(p, 7);
    append_record(bbs, 7, 2, "LINE\xC2\x9B" "2J\xC2\x9D" "0;T\xC2\x9C \xC2\003X\x9B" "1;1H raw \x9B\x82");
    append_record(bbs, 7, 2, "LAST");
    ASSERT_TRUE(read_until(p, "LAST", LONG_MS)) << p.out;
    read_quiet(p, 300, LONG_MS);
    send(p, "/w\r");   // the listing once more, from CB chat
    ASSERT_TRUE(read_until(p, "Chat Status", LONG_MS)) << p.out;
    read_quiet(p, 300, LONG_MS);
    if (utf8) {
        EXPECT_TRUE(utf8_without_c1(p.out)) << p.out;
        EXPECT_NE(p.out.find("PAGE\xE2\x94\xAC\xC2\xA2" "2J"), std::string::npos) << p.out;   // C2 9B as the letters they are
    } else {
        EXPECT_FALSE(utf8_c1_pair(p.out)) << p.out;
        EXPECT_NE(p.out.find("EVE?\x9B" "2J?\x9D" "0;T?\x9C"), std::string::npos) << p.out;
        EXPECT_NE(p.out.find("PAGE?\x9B" "2J ?\x90q?\x9C raw \x9B\x9D\x90"), std::string::npos) << p.out;
        EXPECT_NE(p.out.find("LINE?\x9B" "2J?\x9D" "0;T?\x9C ?\x9B" "1;1H raw \x9B\x82"), std::string::npos) << p.out;
    }
    send(p, "/q\r");
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    hangup(p);
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, NoC1, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Utf8" : "Cp437"; });

// Outside the model: a terminal that takes the raw bytes 80 to 9F as C1
// controls is no code-page-437 terminal. The same record, on the terminal
// the door writes for, shows 0x9B as the letter it is there; an eight-bit
// terminal obeys it as CSI and clears its screen. Such a caller needs a
// code-page-437 terminal, or the door's --utf8.
TEST(HostileText, RawC1IsALetterOnCp437AndOnlyAnEightBitTerminalObeysIt)
{
    Bbs bbs(2);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    onto_channel(p, 7);
    send(p, "MARK\r");
    ASSERT_TRUE(read_until(p, "MARK", LONG_MS));
    read_quiet(p, 300, LONG_MS);
    append_record(bbs, 7, 2, "X\x9B" "2JY");
    ASSERT_TRUE(read_until(p, "Y", LONG_MS)) << p.out;
    read_quiet(p, 300, LONG_MS);
    EXPECT_NE(p.out.find("X\x9B" "2JY"), std::string::npos) << p.out;   // the bytes as the record has them

    auto find = [](const Screen& s, const std::string& text) {
        for (int row = 1; row <= s.rows; ++row)
            if (s.text(row).find(text) != std::string::npos)
                return true;
        return false;
    };
    Screen cp437;
    cp437.feed(p.out);
    EXPECT_TRUE(find(cp437, "MARK"));
    EXPECT_TRUE(find(cp437, "X\x9B" "2JY")) << "0x9B is a letter (a cent sign) on a code-page-437 terminal";
    Screen eight_bit(24, 80, true);
    eight_bit.feed(p.out);
    EXPECT_FALSE(find(eight_bit, "MARK")) << "an eight-bit terminal takes 0x9B 2J for CSI 2J";
    EXPECT_FALSE(find(eight_bit, "2J"));
    send(p, "/q\r");
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    hangup(p);
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}

// A 2 GB sparse INSTANCE.DAT: the listing stops at instance 999, and the
// door answers at once.
TEST(HostileText, GiantInstanceFileIsReadNoFurtherThanInstance999)
{
    Bbs bbs(2);
    ASSERT_EQ(truncate((bbs.data + "INSTANCE.DAT").c_str(), 2L << 30), 0);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
    send(p, "l");
    std::size_t from = p.out.size();
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << "the listing did not end";
    std::string listing = p.out.substr(from);
    long rows = 0;
    for (std::size_t at = 0; (at = listing.find("\263 ", at)) != std::string::npos; at += 2)
        if (at >= 2 && listing.compare(at - 2, 2, "\r\n") == 0)
            ++rows;
    EXPECT_EQ(rows, INST_RECORDS_MAX - 1) << "one row for each of instances 1 to 999";
    send(p, "q");
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}

namespace {

// Bytes written by the door that the test has not read.
int unread(const Proc& p)
{
    int n = 0;
    return ioctl(p.master, FIONREAD, &n) == 0 ? n : -1;
}

}  // namespace

// The caller's terminal stops reading while a flood of records is being
// shown; then the caller leaves. The door writes its status, removes the
// chat file and ends without anybody draining its terminal.
struct StalledTerminal : testing::TestWithParam<int> {};

TEST_P(StalledTerminal, LeavesWithoutTheTerminalDraining)
{
    Bbs bbs(2);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 1)));
    onto_channel(p, 7);
    read_quiet(p, 300, LONG_MS);

    std::string flood;
    for (int i = 0; i < 4000; ++i)
        flood += record(2, std::string(200, 'x'));
    write_file(bbs.channel_file(7), read_file(bbs.channel_file(7)) + flood);
    // Wait, without reading, until the door's output stops growing: it is
    // then held by the full terminal.
    int last = -1, same = 0;
    for (int waited = 0; waited < LONG_MS && same < 10; waited += 50) {
        usleep(50000);
        int n = unread(p);
        same = n > 0 && n == last ? same + 1 : 0;
        last = n;
    }
    ASSERT_GT(last, 0);
    ASSERT_TRUE(running(p));

    auto start = std::chrono::steady_clock::now();
    kill(p.pid, GetParam());
    while (running(p) && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(LONG_MS))
        usleep(5000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(running(p)) << "the door is still held by its terminal";
    RecordProperty("leave_ms", static_cast<int>(ms));
    std::printf("left %lld ms after signal %d with a stalled terminal\n", static_cast<long long>(ms), GetParam());
    Instancerec r = bbs.instance(1);
    EXPECT_EQ(r.loc, LOC_KIVRANDO);
    EXPECT_EQ(r.subloc, SUBLOC_MENU);
    EXPECT_FALSE(file_exists(bbs.channel_file(7)));
}

INSTANTIATE_TEST_SUITE_P(EverySignal, StalledTerminal, testing::Values(SIGHUP, SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGHUP ? "Hup" : i.param == SIGTERM ? "Term" : "Int");
                         });
