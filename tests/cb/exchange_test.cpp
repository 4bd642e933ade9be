// The files the doors and the bridge meet in, on real files in a scratch
// chat directory: the records' bytes, what a door's send does in each
// state of the bridge, the outbound file taken whole and emptied, the
// roster, the status file's records (torn and planted ones among them),
// and the bridge's lines into a channel file that only exists.
#include "cb/cb.h"
#include "mrc/mrc.h"
#include "node/node.h"
#include "support/pty.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Exchange : ::testing::Test {
    TempDir t;
    std::string out;   // what the shared-file layer would tell the caller
    void SetUp() override
    {
        std::snprintf(chatdir.data(), chatdir.size(), "%s/", t.path.c_str());
        std::snprintf(datadir.data(), datadir.size(), "%s/", t.path.c_str());
        lower_names = 0;
        node = 2;
        usernum = 7;
        std::snprintf(username.data(), username.size(), "Big Al");
        for (int i = 1; i <= COLOURED_NODES; ++i)
            nclr[i] = {'\003', static_cast<char>('A' + i), 0};   // instance 2: C
        settings_reset();
        settings_line(13, "mrc_channel = 40 lobby", false);
        out_capture(&out);
    }
    void TearDown() override
    {
        out_capture(nullptr);
        settings_reset();
    }
    std::string path(const char* name) const { return t.path + "/" + name; }
    void status(Mrcstate s)
    {
        Mrc_statrec r;
        r.state = s;
        ASSERT_TRUE(mrc_put_status(r));
    }
};

struct Taken {
    Mrc_outrec r;
    std::string text;
};

std::vector<Taken> take_all(bool& damaged, long* n = nullptr)
{
    std::vector<Taken> all;
    long got = mrc_take([](const Mrc_outrec& r, const char* text, void* ctx) {
        static_cast<std::vector<Taken>*>(ctx)->push_back({r, text});
    }, &all, damaged);
    if (n)
        *n = got;
    return all;
}

struct Channelrec {
    int fr_node, to_node;
    std::string text;
};

std::vector<Channelrec> records(const std::string& file)
{
    std::string b = read_file(file);
    std::vector<Channelrec> v;
    for (std::size_t at = 0; at + CB_CHATREC_SIZE <= b.size();) {
        auto i16 = [&](std::size_t o) {
            return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at + o]) |
                                             (static_cast<std::uint8_t>(b[at + o + 1]) << 8));
        };
        int len = i16(8);
        v.push_back({i16(0), i16(4), std::string(b.data() + at + CB_CHATREC_SIZE, static_cast<std::size_t>(len - 1))});
        at += CB_CHATREC_SIZE + static_cast<std::size_t>(len);
    }
    return v;
}

}  // namespace

TEST_F(Exchange, OutboundRecordBytes)
{
    Mrc_outrec r;
    r.kind = Mrckind::priv;
    r.fr_node = 3;
    r.chnl = 40;
    r.text_len = 6;
    r.time = 0x01020304;
    r.letter = 'C';
    std::snprintf(r.to_user.data(), r.to_user.size(), "Bob");
    std::array<std::uint8_t, MRC_OUTREC_SIZE> b{};
    encode(r, b);
    const std::uint8_t head[] = {'K', 'M', 'R', 'C', 3, 0, 3, 0, 40, 0, 6, 0, 4, 3, 2, 1, 'C', 0, 'B', 'o', 'b', 0};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), b.begin()));
    Mrc_outrec d;
    EXPECT_TRUE(decode(b, d));
    EXPECT_EQ(d.kind, Mrckind::priv);
    EXPECT_STREQ(d.to_user.data(), "Bob");
    b[0] = 'X';
    EXPECT_FALSE(decode(b, d));   // no record of ours
    b[0] = 'K';
    b[10] = 0x91;                 // text_len 401
    b[11] = 1;
    EXPECT_FALSE(decode(b, d));
}

TEST_F(Exchange, SendDependsOnTheBridge)
{
    bool cut = true;
    // No bridge holds the lock: nothing is written.
    EXPECT_EQ(mrc_send(40, Mrckind::chat, "hello", &cut), Mrcsent::off);
    EXPECT_FALSE(file_exists(path("MRCOUT.DAT")));
    EXPECT_EQ(mrc_send(7, Mrckind::chat, "hello"), Mrcsent::not_mapped);
    int lock = mrc_lock();
    ASSERT_GE(lock, 0);
    EXPECT_EQ(mrc_lock(), MRC_LOCK_TAKEN);   // a second bridge
    EXPECT_TRUE(mrc_bridge_running());
    EXPECT_EQ(mrc_state(), Mrcstate::connecting);   // running, nothing said yet
    EXPECT_EQ(mrc_send(40, Mrckind::chat, "while away", &cut), Mrcsent::held);
    EXPECT_FALSE(cut);
    status(Mrcstate::up);
    EXPECT_EQ(mrc_state(), Mrcstate::up);
    EXPECT_EQ(mrc_send(40, Mrckind::priv, std::string(200, 'w').c_str(), &cut, "Bob", "Other"), Mrcsent::sent);
    EXPECT_TRUE(cut);
    bool damaged = true;
    auto got = take_all(damaged);
    EXPECT_FALSE(damaged);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "while away");
    EXPECT_EQ(got[0].r.fr_node, 2);
    EXPECT_EQ(got[0].r.chnl, 40);
    EXPECT_EQ(got[0].r.letter, 'C');
    EXPECT_EQ(got[1].r.kind, Mrckind::priv);
    EXPECT_STREQ(got[1].r.to_user.data(), "Bob");
    EXPECT_STREQ(got[1].r.to_site.data(), "Other");
    EXPECT_EQ(got[1].text, std::string(200, 'w'));   // whole: the bridge cuts as the door told
    EXPECT_EQ(read_file(path("MRCOUT.DAT")), "");    // taken and emptied
    EXPECT_EQ(take_all(damaged).size(), 0u);

    // At its bound the file takes no more, and the caller is told so.
    int n = 0;
    Mrcsent s;
    while ((s = mrc_send(40, Mrckind::chat, std::string(300, 'f').c_str())) == Mrcsent::sent)
        ++n;
    EXPECT_EQ(s, Mrcsent::full);
    EXPECT_EQ(n, static_cast<int>(MRC_OUT_MAX / (MRC_OUTREC_SIZE + 301)));
    EXPECT_LE(static_cast<long>(read_file(path("MRCOUT.DAT")).size()), MRC_OUT_MAX);
    sh_close(lock);
    EXPECT_EQ(mrc_state(), Mrcstate::off);
    status(Mrcstate::stopped);
    EXPECT_EQ(mrc_state(), Mrcstate::stopped);   // told why it went
}

TEST_F(Exchange, TakeDropsWhatIsNoRecord)
{
    int lock = mrc_lock();
    status(Mrcstate::up);
    mrc_send(40, Mrckind::chat, "one");
    mrc_send(40, Mrckind::action, "two");
    std::string file = read_file(path("MRCOUT.DAT"));
    write_file(path("MRCOUT.DAT"), file + "garbage that is no record at all, and then some more bytes..........");
    bool damaged = false;
    auto got = take_all(damaged);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].r.kind, Mrckind::action);
    EXPECT_TRUE(damaged);
    EXPECT_EQ(read_file(path("MRCOUT.DAT")), "");
    // A file made far beyond any door's bound: read to the bound, emptied.
    write_file(path("MRCOUT.DAT"), std::string(4 * MRC_OUT_MAX, '\0'));
    long n = 0;
    got = take_all(damaged, &n);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(damaged);
    EXPECT_EQ(read_file(path("MRCOUT.DAT")), "");
    sh_close(lock);
}

TEST_F(Exchange, RosterRecordsTheirInstanceOnly)
{
    mrc_here(40);
    node = 5;
    std::snprintf(username.data(), username.size(), "Carol");
    mrc_here(40);
    std::vector<Mrc_hererec> v;
    ASSERT_TRUE(mrc_roster(v));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].instance, 2);
    EXPECT_STREQ(v[0].name.data(), "Big Al");
    EXPECT_EQ(v[0].letter, 'C');
    EXPECT_EQ(v[1].instance, 5);
    mrc_here(0);   // Carol leaves the room
    ASSERT_TRUE(mrc_roster(v));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].instance, 2);
    EXPECT_EQ(read_file(path("MRCHERE.DAT")).size(), 6 * MRC_HEREREC_SIZE);

    // A record copied to another instance's place, and one torn: neither counts.
    std::string b = read_file(path("MRCHERE.DAT"));
    std::string rec2 = b.substr(2 * MRC_HEREREC_SIZE, MRC_HEREREC_SIZE);
    b.replace(3 * MRC_HEREREC_SIZE, MRC_HEREREC_SIZE, rec2);
    b[2 * MRC_HEREREC_SIZE + 10] ^= 1;
    write_file(path("MRCHERE.DAT"), b);
    ASSERT_TRUE(mrc_roster(v));
    EXPECT_TRUE(v.empty());
}

TEST_F(Exchange, StatusRecordsTornOrPlanted)
{
    Mrc_roomrec r;
    r.chnl = 40;
    std::snprintf(r.room.data(), r.room.size(), "lobby");
    std::snprintf(r.topic.data(), r.topic.size(), "Welcome!");
    r.users = 3;
    std::snprintf(r.names.data(), r.names.size(), "a,b,c");
    ASSERT_TRUE(mrc_put_room(r));
    status(Mrcstate::up);
    Mrc_roomrec got;
    ASSERT_TRUE(mrc_room_info(40, got));
    EXPECT_STREQ(got.topic.data(), "Welcome!");
    EXPECT_EQ(got.users, 3u);
    EXPECT_STREQ(got.names.data(), "a,b,c");
    EXPECT_FALSE(mrc_room_info(39, got));   // no room
    EXPECT_EQ(read_file(path("MRCSTAT.DAT")).size(), MRC_STATREC_SIZE + 40 * MRC_ROOMREC_SIZE);

    // A record read while it is rewritten (its checksum does not hold) is none.
    std::string b = read_file(path("MRCSTAT.DAT"));
    std::size_t at = MRC_STATREC_SIZE + 39 * MRC_ROOMREC_SIZE;
    b[at + 40] ^= 0x20;
    write_file(path("MRCSTAT.DAT"), b);
    EXPECT_FALSE(mrc_room_info(40, got));

    // A planted record with a checksum that holds: its texts come back plain.
    std::snprintf(r.topic.data(), r.topic.size(), "\033[2J\033]0;pwned\007|12red\003B\x9b");
    std::snprintf(r.names.data(), r.names.size(), "a\033[31m,b\x01|c");
    ASSERT_TRUE(mrc_put_room(r));
    ASSERT_TRUE(mrc_room_info(40, got));
    EXPECT_STREQ(got.topic.data(), "redB");
    EXPECT_STREQ(got.names.data(), "a[31m,bc");
}

TEST_F(Exchange, BridgeLinesOnlyIntoAChannelFileThatExists)
{
    std::string cf = path("CHANEL40.CB");
    EXPECT_FALSE(mrc_to_channel(40, 0, "Bob@Other: hi"));
    EXPECT_FALSE(file_exists(cf));   // nobody is on the channel: no file made
    w_msg(40, 0, 0, "Big Al: is on the air.");
    EXPECT_TRUE(mrc_to_channel(40, 0, "Bob@Other: hi"));
    EXPECT_TRUE(mrc_to_channel(40, 2, "(private) Bob@Other: psst"));
    auto v = records(cf);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].fr_node, MRC_NODE);
    EXPECT_EQ(v[1].to_node, 0);
    EXPECT_EQ(v[1].text, "Bob@Other: hi");
    EXPECT_EQ(v[2].to_node, 2);

    // The door's poll shows them as any other caller's record.
    long joinedat = 0, current = 0;
    ansi = 0;
    out.clear();
    channel_poll(cf.c_str(), joinedat, current);
    EXPECT_NE(out.find("Bob@Other: hi"), std::string::npos) << out;
    EXPECT_NE(out.find("(private) Bob@Other: psst"), std::string::npos) << out;
}
