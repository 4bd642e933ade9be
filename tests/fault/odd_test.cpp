// Odd values from the host: WWIV_INSTANCE values that are no instance
// number, user numbers at and beyond the 16-bit edge in INSTANCE.DAT and
// the chain file, and names in USER.LST that hold control bytes. The door
// neither crashes nor hangs, and never writes outside its own record.
#include "support/bbs.h"

#include "node/node.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int LONG_MS = 20000;

// The door of a fixture instance started with WWIV_INSTANCE set to value,
// reading `chain` (the chain file that value names).
Launch door_as(const Bbs& bbs, const std::string& value, const std::string& chain)
{
    Launch l = bbs.door(1, 1, 0);
    std::string from = bbs.node_dir(1) + "/" + bbs.chain_name(1);
    write_file(bbs.node_dir(1) + "/" + chain, read_file(from));
    l.env = {"WWIV_INSTANCE=" + value};
    return l;
}

}  // namespace

// Only 1 to 999 written plainly is an instance: 0 and a value without
// digits (which ran as instance 0, reading CHAIN.000 and writing record 0,
// which no listing shows), a negative value (whose record would lie 4 GB
// into INSTANCE.DAT), one beyond 16 bits (99999, 65537: which ran as
// another instance) and 1000 (a record nobody reads) are refused. No
// record changes but the door's own.
TEST(OddInstance, WwivInstanceValues)
{
    struct Case {
        const char* value;
        const char* chain;
        int own;   // the record the door writes; -1: refused
    };
    const Case cases[] = {
        {" 3", "CHAIN.003", 3},
        {"0", "CHAIN.000", -1},
        {"abc", "CHAIN.000", -1},
        {"-1", "CHAIN.-001", -1},
        {"99999", "CHAIN.-31073", -1},
        {"65537", "CHAIN.TXT", -1},
        {"1000", "CHAIN.1000", -1},
        {"-32768", "CHAIN.-32768", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bbs bbs(4);
        std::string before = read_file(bbs.data + "INSTANCE.DAT");
        Proc p;
        ASSERT_TRUE(spawn(p, door_as(bbs, c.value, c.chain)));
        if (c.own >= 0) {
            ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;
            send(p, "q");
            EXPECT_EQ(wait_exit(p, LONG_MS), 0);
        } else {
            EXPECT_EQ(wait_exit(p, LONG_MS), 255);
            EXPECT_NE(p.out.find("from WWIV_INSTANCE is not a number from 1 to 999."), std::string::npos) << p.out;
        }
        std::string after = read_file(bbs.data + "INSTANCE.DAT");
        ASSERT_EQ(after.size(), before.size());
        for (int k = 0; k <= 4; ++k) {
            if (k != c.own) {
                EXPECT_EQ(after.substr(k * INSTANCEREC_SIZE, INSTANCEREC_SIZE),
                          before.substr(k * INSTANCEREC_SIZE, INSTANCEREC_SIZE)) << "record " << k;
            }
        }
        if (c.own >= 0) {
            EXPECT_EQ(bbs.instance(c.own).loc, LOC_KIVRANDO);
        }
    }
}

// User numbers 0, -1 and above 32767 in other instances' records, and as
// the caller's own number: the listing, the paging refusal and four-way
// chat go on, and the door's record holds the number as 16 bits.
TEST(OddInstance, UserNumbersAtTheEdges)
{
    for (int own : {0, 32767, 40000, 65535}) {
        SCOPED_TRACE(own);
        Bbs bbs(4);
        bbs.set_instance(2, 0, 12, 7);
        bbs.set_instance(3, 40000, 3, 0);
        bbs.set_instance(4, 32767, 12, 0);
        Launch l = bbs.door(1, 1, 1);
        bbs.write_chain(1, own, "ODD", 1);
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
        send(p, "p");
        ASSERT_TRUE(read_until(p, "Which instance to page", LONG_MS));
        send(p, "3\r");
        ASSERT_TRUE(read_until(p, "Press any Key", LONG_MS));
        send(p, " ");
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
        send(p, "4");
        ASSERT_TRUE(read_until(p, "Four-Way Chat", LONG_MS));
        send(p, "\027\033");   // who's on in the title rows, then leave
        ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS));
        send(p, "q");
        EXPECT_EQ(wait_exit(p, LONG_MS), 0);
        EXPECT_EQ(bbs.instance(1).user, static_cast<std::int16_t>(own));
        EXPECT_EQ(bbs.instance(3).user, static_cast<std::int16_t>(40000));
    }
}

// A name in USER.LST is the caller's own choice and reaches every other
// caller's screen: its control bytes must not act there (a pause code
// would stop the listing until a key, a clear code wipe the screen, an
// ESC drive the terminal). They show as "?".
TEST(OddInstance, ControlBytesInNamesDoNotActOnOtherScreens)
{
    Bbs bbs(4, {"SYSOP", "\005PAUSE", "\006CLEAR\033[2J\004", "TAB\tBELL\007"});
    bbs.set_instance(2, 2, 3, 0);
    bbs.set_instance(3, 3, 3, 0);
    bbs.set_instance(4, 4, 3, 0);
    Proc p;
    ASSERT_TRUE(spawn(p, bbs.door(1, 1, 0)));
    ASSERT_TRUE(read_until(p, "Chat: ", LONG_MS)) << p.out;   // no pause on the way
    EXPECT_EQ(p.out.find("Press any Key"), std::string::npos);
    EXPECT_NE(p.out.find("?PAUSE"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("?CLEAR?[2J?"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find('\033'), std::string::npos);   // a plain caller gets no escape at all
    EXPECT_EQ(p.out.find('\007'), std::string::npos);
    send(p, "q");
    EXPECT_EQ(wait_exit(p, LONG_MS), 0);
}
