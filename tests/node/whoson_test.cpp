// The who's-on listing byte for byte, both forms, for a fixture BBS whose
// records cover the location texts, unavailable locations, a long name, an
// unknown location with its line break and records nobody has written. The
// expected texts go through the same output writer, in a child process, as
// the listing does, so the comparison is of the texts the listing hands it.
#include "child.h"
#include "support/bbs.h"
#include "term/term.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

const std::string B = "\263", E = "\003e", H = "\003H";

std::string run(char ch, int n)
{
    return std::string(static_cast<std::size_t>(n), ch);
}

// A row as the screen shows it, its box characters written as they look:
// the bytes the door sends for them (code page 437).
std::string cp437(std::string_view u8)
{
    static const std::pair<std::string_view, char> boxes[] = {
        {"─", '\304'}, {"┌", '\332'}, {"┬", '\302'}, {"┐", '\277'}, {"├", '\303'}, {"┼", '\305'},
        {"┤", '\264'}, {"└", '\300'}, {"┴", '\301'}, {"┘", '\331'}, {"═", '\315'},
    };
    std::string out;
    for (std::size_t at = 0; at < u8.size();) {
        bool box = false;
        for (const auto& [glyph, byte] : boxes)
            if (u8.substr(at, glyph.size()) == glyph) {
                out += byte;
                at += glyph.size();
                box = true;
                break;
            }
        if (!box)
            out += u8[at++];
    }
    return out;
}

const std::string TOP = "\r\n\003e" + cp437("┌────┬────────────────────────────┬────────────────────────────┬─────────────┐");
const std::string HEADER = B + "\003DInst" + E + B + " \003DUser" + E + run(' ', 23) + B + " \003DLocation" + E +
                           run(' ', 19) + B + " \003DChat Status" + E + " " + B;
const std::string RULE = cp437("├────┼────────────────────────────┼────────────────────────────┼─────────────┤");
const std::string FOOT = cp437("└────┴────────────────────────────┴────────────────────────────┴─────────────┘") + "\r\n";
const std::string PLAIN = " ----  ---------------------------  ---------------------------  -----------";

std::string row(const std::string& num, const std::string& user26, const std::string& loc26, const std::string& st11)
{
    return B + " " + H + num + E + " " + B + " " + H + user26 + E + " " + B + " " + H + loc26 + E + " " + B + " " + H +
           st11 + E + " " + B;
}

// What the writer sends for these texts, each followed by a line end when `lines`.
std::string written(const std::vector<std::string>& texts, bool lines)
{
    return run_child([&] {
        for (const auto& t : texts) {
            outstr(t.c_str());
            if (lines)
                nl();
        }
        return 0;
    }).out;
}

std::string listing(std::int16_t sw)
{
    return run_child([&] { print_inst_status(sw); return 0; }).out;
}

std::string rec(int number, int user, int loc, int subloc)
{
    Instancerec r;
    r.number = static_cast<std::int16_t>(number);
    r.user = static_cast<std::int16_t>(user);
    r.loc = static_cast<std::uint16_t>(loc);
    r.subloc = static_cast<std::uint16_t>(subloc);
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    encode(r, b);
    return bytes_of(b);
}

struct WhosOn : testing::Test {
    Bbs bbs{0, {"SYSOP", "ALICE", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "DAVE"}};
    void SetUp() override
    {
        write_file(bbs.data + "INSTANCE.DAT",
                   rec(0, 0, 0, 0) +
                   rec(1, 2, 12, 7) +        // ALICE on CB channel 7
                   rec(2, 0, 3, 0) +         // nobody, at the main menu
                   rec(3, 3, 29, 0) +        // a 26-character name
                   rec(4, 1, 65535, 0) +     // waiting for a call
                   rec(5, 4, 50, 0) +        // an unknown location
                   std::string(100, '\0') +  // never written
                   rec(7, 9, 12, 60) +       // a user beyond the end of USER.LST
                   rec(8, 2, 12, 0));
        set_node(bbs.data, 1);
        ansi = 1;
    }
};

}  // namespace

TEST_F(WhosOn, MenuForm)
{
    const std::vector<std::string> want = {
        TOP, HEADER, RULE,
        row("01", "ALICE #2 .................", "CB Chat, Channel 7        ", "(Available)"),
        row("02", "......................... ", "Main Menu                 ", "(Available)"),
        row("03", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Reading Messages          ", "(Available)"),
        row("04", "..........................", "Waiting for Call          ", "           "),
        row("05", "DAVE #4 ..................", "Unknown Loc(50, 00)\r\n     ", "(Available)"),
        row("00", "..........................", "OFFLINE                   ", "           "),
        row("07", " #9 ......................", "Four-Way Chat             ", "(Available)"),
        row("08", "ALICE #2 .................", "KIVRANDO Menu             ", "(Available)"),
        FOOT,
    };
    EXPECT_EQ(listing(0), written(want, true));
}

TEST_F(WhosOn, PlainRulesWithoutAnsi)
{
    ansi = 0;
    write_file(bbs.data + "INSTANCE.DAT", rec(0, 0, 0, 0) + rec(1, 1, 3, 0));
    const std::vector<std::string> want = {
        TOP, HEADER, PLAIN,
        row("01", "SYSOP #1 .................", "Main Menu                 ", "(Available)"),
        PLAIN + "\r\n",
    };
    EXPECT_EQ(listing(0), written(want, true));
}

TEST_F(WhosOn, OnlyRecordZeroGivesAnEmptyBox)
{
    write_file(bbs.data + "INSTANCE.DAT", rec(0, 0, 0, 0) + "and a partial record");
    EXPECT_EQ(listing(0), written({TOP, HEADER, RULE, FOOT}, true));
}

TEST_F(WhosOn, MissingInstanceFile)
{
    std::remove((bbs.data + "INSTANCE.DAT").c_str());
    EXPECT_EQ(listing(0), written({"Couldn't Find Instance data file."}, true));
    EXPECT_EQ(listing(1), written({"Couldn't Find Instance data file."}, true));
}

TEST_F(WhosOn, WindowFormWritesTheTitleRowsOfInstancesOneToFour)
{
    const std::string dbl24 = E + cp437("════════════════════════"), dbl11 = E + cp437("═══════════");
    const std::vector<std::string> want = {
        "\033[1;13H \003HALICE ", "\033[1;36H \003HCB Chat, Channel 7 \033[1;60H(Available)\003h",
        "\033[6;13H" + dbl24, "\033[6;36H \003HMain Menu \033[6;60H(Available)\003h",
        "\033[11;13H \003HABCDEFGHIJKLMNOPQRSTUV ", "\033[11;36H \003HReading Messages \033[11;60H(Available)\003h",
        "\033[16;13H" + dbl24, "\033[16;36H \003HWaiting for Call \033[16;60H" + dbl11 + "\003h",
    };
    EXPECT_EQ(listing(1), written(want, false));
    EXPECT_EQ(listing(-1), written(want, false));
}
