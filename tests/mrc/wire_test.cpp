// The MRC wire as tables: packets parsed and formatted, lines framed, the
// sanitisers of names, rooms and bodies, the colours both ways, our own
// bodies cut at a word, the sender's nick taken off a body; bad input
// among the cases of each.
#include "mrc/mrc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

template <std::size_t N>
std::string str(const std::array<char, N>& f)
{
    return std::string(f.data());
}

std::string name(std::string_view in)
{
    std::array<char, MRC_NAME_SIZE> out{};
    mrc_clean_name(in, out);
    return str(out);
}

std::string room(std::string_view in)
{
    std::array<char, MRC_NAME_SIZE> out{};
    mrc_clean_room(in, out);
    return str(out);
}

std::string body(std::string_view in)
{
    std::array<char, MRC_BODY_SIZE> out{};
    mrc_clean_body(in, out);
    return str(out);
}

std::string to_door(std::string_view in)
{
    std::array<char, MRC_BODY_SIZE> out{};
    mrc_to_door(in, out);
    return str(out);
}

std::string from_door(std::string_view in)
{
    std::array<char, MRC_BODY_SIZE> out{};
    mrc_from_door(in, out);
    return str(out);
}

std::vector<std::string> frames(const std::vector<std::string>& pieces, long* dropped = nullptr)
{
    Mrcframer f;
    std::vector<std::string> lines;
    for (const auto& p : pieces)
        mrc_feed(f, p.data(), p.size(), [](std::string_view l, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(l);
        }, &lines);
    if (dropped)
        *dropped = f.dropped;
    return lines;
}

}  // namespace

TEST(MrcParse, SevenFieldsOrNothing)
{
    struct Case {
        std::string_view line;
        Mrcline kind;
        std::string_view from_user = {}, from_site = {}, from_room = {}, to_user = {}, to_site = {}, to_room = {},
                         body = {};
    };
    const Case cases[] = {
        {"BOB~Other_BBS~lobby~~~lobby~|03<|11BOB|03> hi~", Mrcline::packet, "BOB", "Other_BBS", "lobby", "", "", "lobby",
         "|03<|11BOB|03> hi"},
        {"SERVER~~~~~~PING~", Mrcline::packet, "SERVER", "", "", "", "", "", "PING"},
        {"~~~~~~~", Mrcline::packet, "", "", "", "", "", "", ""},
        {"PING", Mrcline::bare, "", "", "", "", "", "", "PING"},
        {"", Mrcline::bare, "", "", "", "", "", "", ""},
        {"a~b~c~d~e~f~", Mrcline::refused},                 // six fields
        {"a~b~c~d~e~f~g", Mrcline::refused},                // the seventh not ended
        {"a~b~c~d~e~f~g~h~", Mrcline::refused},             // a "~" inside a field: eight
        {"a~b~c~d~e~f~g~trailing", Mrcline::refused},
        {"~", Mrcline::refused},
        // Fields cleaned on the way in: names cut to 30, blanks as "_",
        // rooms without blanks, bodies without control bytes or bytes above 125.
        {"A Very Long Name That Goes On And On~S\x01ite~lob by~\x1b[2Jx~~~b\x7f\xc3\xa9ody\x07~", Mrcline::packet,
         "A_Very_Long_Name_That_Goes_On_", "Site", "lobby", "[2Jx", "", "", "body"},   // a name keeps 33..125 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        Mrcpacket p;
        ASSERT_EQ(mrc_parse(c.line, p), c.kind);
        if (c.kind == Mrcline::refused)
            continue;
        EXPECT_EQ(str(p.from_user), c.from_user);
        EXPECT_EQ(str(p.from_site), c.from_site);
        EXPECT_EQ(str(p.from_room), c.from_room);
        EXPECT_EQ(str(p.to_user), c.to_user);
        EXPECT_EQ(str(p.to_site), c.to_site);
        EXPECT_EQ(str(p.to_room), c.to_room);
        EXPECT_EQ(str(p.body), c.body);
    }
}

TEST(MrcFormat, CleansEveryFieldAndRefusesALongLine)
{
    Mrcpacket p;
    std::snprintf(p.from_user.data(), p.from_user.size(), "Big Al");
    std::snprintf(p.from_site.data(), p.from_site.size(), "My~BBS");
    std::snprintf(p.from_room.data(), p.from_room.size(), "lob by");
    std::snprintf(p.to_room.data(), p.to_room.size(), "lobby");
    std::snprintf(p.body.data(), p.body.size(), "hi ~there\x1b[31m\xff!");
    std::array<char, 1024> out{};
    std::size_t n = mrc_format(p, out);
    EXPECT_EQ(std::string(out.data(), n), "Big_Al~MyBBS~lobby~~~lobby~hi there!~\n");

    std::string long_body(MRC_LINE_MAX, 'x');
    std::snprintf(p.body.data(), p.body.size(), "%s", long_body.c_str());
    EXPECT_EQ(mrc_format(p, out), 0u);
    EXPECT_EQ(out[0], 0);
    // Exactly 512 bytes with the LF goes; one more does not.
    Mrcpacket q;
    std::string fits(MRC_LINE_MAX - 8, 'y');   // seven "~" and the LF
    std::snprintf(q.body.data(), q.body.size(), "%s", fits.c_str());
    EXPECT_EQ(mrc_format(q, out), MRC_LINE_MAX);
    fits += 'y';
    std::snprintf(q.body.data(), q.body.size(), "%s", fits.c_str());
    EXPECT_EQ(mrc_format(q, out), 0u);
    // A buffer too small for the line gets nothing.
    std::array<char, 8> small{};
    EXPECT_EQ(mrc_format(p, small), 0u);
}

TEST(MrcFormat, GreetingNamesThePlatformAndProtocol)
{
    std::array<char, 128> out{};
    std::size_t n = mrc_greeting("My BBS|12!", out);
    std::string g(out.data(), n);
    EXPECT_EQ(g.rfind("My_BBS!~KIVRANDO/linux.", 0), 0u) << g;
    EXPECT_EQ(g.substr(g.size() - 7), "/1.3.8\n");
}

TEST(MrcClean, NamesRoomsAndBodies)
{
    struct Case {
        std::string_view in, name, room, body;
    };
    const Case cases[] = {
        {"Alice", "Alice", "Alice", "Alice"},
        {"  Big Al  ", "Big_Al", "BigAl", "  Big Al  "},
        {"|11Ann|03e", "Anne", "Anne", "|11Ann|03e"},     // pipe codes out of names, kept in bodies
        {"a|b", "ab", "ab", "a|b"},                       // no "|" in a name at all
        {"x~y", "xy", "xy", "xy"},
        {"\x1b[1;31mred\x1b[0m", "[1;31mred[0m", "[1;31mred[0m", "red"},   // a body loses the escape sequence whole
        {"\x1b]0;title\x07ok", "]0;titleok", "]0;titleok", "ok"},
        {"caf\xc3\xa9 \x85\xff", "caf_", "caf", "caf "},
        {"tab\there", "tabhere", "tabhere", "tabhere"},
        {"0123456789012345678901234567890123456789", "012345678901234567890123456789", "012345678901234567890123456789",
         "0123456789012345678901234567890123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(name(c.in), c.name);
        EXPECT_EQ(room(c.in), c.room);
        EXPECT_EQ(body(c.in), c.body);
    }
    std::array<char, MRC_BODY_SIZE> out{};
    mrc_plain("|03Topic |15of|00 the day|99", out);
    EXPECT_STREQ(out.data(), "Topic of the day|99");   // |99 is no colour: text
}

TEST(MrcColour, PipesAndLettersBothWays)
{
    struct Case {
        char letter;
        int pipe;
    };
    // The door's letters: A..H bold (dark grey, red, green, yellow, blue,
    // magenta, cyan, white), a..h normal in the same order.
    const Case cases[] = {{'A', 8}, {'B', 12}, {'C', 10}, {'D', 14}, {'E', 9}, {'F', 13}, {'G', 11}, {'H', 15},
                          {'a', 0}, {'b', 4},  {'c', 2},  {'d', 6},  {'e', 1}, {'f', 5},  {'g', 3},  {'h', 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(mrc_pipe_of(c.letter), c.pipe);
        if (c.pipe != 0) {
            EXPECT_EQ(mrc_letter_of(c.pipe), c.letter);
        }
    }
    EXPECT_EQ(mrc_letter_of(0), 'A');   // black shows dark grey
    EXPECT_EQ(mrc_letter_of(16), 0);
    EXPECT_EQ(mrc_pipe_of('J'), -1);
    EXPECT_EQ(mrc_pipe_of(0), -1);
}

TEST(MrcColour, BodiesToTheDoorsCodes)
{
    struct Case {
        std::string_view body, door;
    };
    const Case cases[] = {
        {"|11hi", "\003Ghi"},
        {"a|04b|12c", "a\003bb\003Bc"},
        {"|03|11|07x", "\003hx"},          // a run of codes: the last holds
        {"x|07", "x"},                     // nothing after a code: it goes
        {"|16|23x", "x"},                  // backgrounds dropped
        {"|24 |9x |", "|24 |9x |"},        // no codes: text
        {"\x03Gx\x1b", "Gx"},              // the door's own code byte never passes
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body));
        EXPECT_EQ(to_door(c.body), c.door);
    }
    EXPECT_EQ(from_door("\003Bred\003h plain~\x01\xff"), "|12red|07 plain");
    EXPECT_EQ(from_door("\003Jx\003"), "x");
    EXPECT_EQ(mrc_visible("|03<|11Al|03> hi"), 7u);
}

TEST(MrcCompose, NickPrefixColourAndWordCut)
{
    std::array<char, MRC_BODY_SIZE> out{};
    EXPECT_FALSE(mrc_compose(Mrcbody::chat, "Big Al", 'G', "hello there", out));
    EXPECT_STREQ(out.data(), "|03<|11Big_Al|03> |11hello there");
    EXPECT_FALSE(mrc_compose(Mrcbody::action, "Al", 'B', "Al hugs \003DBob\003B.", out));
    EXPECT_STREQ(out.data(), "|12Al hugs |14Bob|12.");
    EXPECT_FALSE(mrc_compose(Mrcbody::chat, "Al", 'J', "x", out));   // no colour: light grey
    EXPECT_STREQ(out.data(), "|03<|07Al|03> |07x");

    // "<Al> " shows 5, so 135 characters of text fit.
    std::string text = std::string(130, 'a') + " bcdefghij klm";
    EXPECT_TRUE(mrc_compose(Mrcbody::chat, "Al", 'G', text, out));
    std::string b = out.data();
    EXPECT_EQ(mrc_visible(b), 5u + 130);   // cut at the blank before "bcdefghij"
    EXPECT_EQ(b.substr(b.size() - 3), "aaa");
    // One word longer than the room is cut where the room ends.
    EXPECT_TRUE(mrc_compose(Mrcbody::chat, "Al", 'G', std::string(300, 'z'), out));
    EXPECT_EQ(mrc_visible(out.data()), MRC_BODY_MAX);
    // A word boundary far back is not used: a long last word is cut at the room's end.
    EXPECT_TRUE(mrc_compose(Mrcbody::chat, "Al", 'G', "ab " + std::string(200, 'q'), out));
    EXPECT_EQ(mrc_visible(out.data()), MRC_BODY_MAX);
    // Codes count as bytes but show nothing, and never dangle at the cut.
    std::string coded;
    for (int i = 0; i < 100; ++i)
        coded += "\003Bx";
    EXPECT_TRUE(mrc_compose(Mrcbody::chat, "Al", 'G', coded, out));
    std::string c = out.data();
    EXPECT_LE(c.size(), MRC_BODY_BYTES);
    EXPECT_EQ(c.back(), 'x');
    // Exactly at the limit: not cut.
    EXPECT_FALSE(mrc_compose(Mrcbody::chat, "Al", 'G', std::string(135, 'k'), out));
    EXPECT_EQ(mrc_visible(out.data()), MRC_BODY_MAX);
}

TEST(MrcCompose, StripsTheSendersOwnNick)
{
    struct Case {
        std::string_view body, nick, rest;
    };
    const Case cases[] = {
        {"|03<|11Bob|03> hi there", "Bob", "hi there"},
        {"|03<|11bob|03> hi", "BOB", "hi"},                    // any case
        {"<Big_Al> hi", "Big Al", "hi"},                       // blank and "_" alike
        {"|03<|11Eve|03> hi", "Bob", "|03<|11Eve|03> hi"},     // someone else's nick stays
        {"* Bob waves", "Bob", "* Bob waves"},
        {"<Bob", "Bob", "<Bob"},
        {"<Bob>", "Bob", ""},
        {"<B|11o|03b> |07x", "Bob", "|07x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body));
        EXPECT_EQ(mrc_strip_nick(c.body, c.nick), c.rest);
    }
}

TEST(MrcFrame, LineEndsAndTheBound)
{
    struct Case {
        std::vector<std::string> pieces;   // owned: a view of a temporary would dangle
        std::vector<std::string> lines;
        long dropped;
    };
    std::string at_bound(MRC_LINE_MAX, 'b');
    std::string over(MRC_LINE_MAX + 1, 'o');
    std::string huge(100 * 1024, 'h');
    const std::vector<Case> cases = {
        {{"a\nb\r\nc\rd"}, {"a", "b", "c"}, 0},
        {{"a\r", "\nb\n"}, {"a", "b"}, 0},                         // CR LF split across reads
        {{"\r\r\n"}, {"", ""}, 0},
        {{"PI", "NG", "\n"}, {"PING"}, 0},                         // a packet cut at a read boundary is joined
        {{at_bound, "\n"}, {at_bound}, 0},
        {{over, "\nnext\n"}, {"next"}, 1},                         // too long: dropped whole, the next line whole
        {{huge.substr(0, 60000), huge.substr(60000), "\rok\n"}, {"ok"}, 1},
    };
    for (const auto& c : cases) {
        long dropped = 0;
        EXPECT_EQ(frames(c.pieces, &dropped), c.lines);
        EXPECT_EQ(dropped, c.dropped);
    }
}
