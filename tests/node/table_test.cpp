// The door's own node table and the messages it delivers itself, on real
// directories: which table a start chooses, the table's mark, the caller's
// name in USER.LST (also without a usable user number), and delivery of
// the message files for this instance: in order, once, damaged files left
// alone, codes that would stop or clear the screen not acted on.
#include "child.h"
#include "node/user.h"
#include "support/bbs.h"
#include "support/pty.h"
#include "term/term.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct Table : testing::Test {
    TempDir t;
    std::string data = t.path + "/data/";
    std::string chat = t.path + "/chat/";
    void SetUp() override
    {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(chat);
        set_node(data, 3, 7);
        user_line = 7;
        std::snprintf(username.data(), username.size(), "ALICE");
    }
    void TearDown() override
    {
        presence_release();
        own_table = 0;
        self_deliver = 0;
    }
    // A start in a child: the table it chose, the directory it uses.
    Child start()
    {
        return run_child([&] {
            node_table_open(chat.c_str());
            std::printf("%d %d %s %d", own_table, self_deliver, datadir.data(), usernum);
            std::fflush(stdout);
            return 0;
        });
    }
    std::string name_at(const std::string& list, int un)
    {
        std::string all = read_file(list);
        std::size_t at = static_cast<std::size_t>(un) * USERREC_SIZE;
        return all.size() < at + USERREC_SIZE ? "" : std::string(all.c_str() + at);
    }
};

std::string message(int from_inst, int from_user, int dest, std::string_view text, int main = 1)
{
    Inst_msg_header ih;
    ih.main = static_cast<std::uint16_t>(main);
    ih.from_inst = static_cast<std::uint16_t>(from_inst);
    ih.from_user = static_cast<std::uint16_t>(from_user);
    ih.dest_inst = static_cast<std::uint16_t>(dest);
    ih.msg_size = static_cast<std::uint32_t>(text.size() + 1);
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    encode(ih, b);
    return std::string(b.begin(), b.end()) + std::string(text) + std::string(1, '\0');
}

}  // namespace

TEST_F(Table, WithoutAHostTableTheDoorKeepsItsOwnInTheChatDirectory)
{
    Child c = start();
    EXPECT_EQ(c.out, "1 1 " + chat + " 7");
    EXPECT_TRUE(file_exists(chat + "INSTANCE.DAT"));
    EXPECT_FALSE(file_exists(data + "INSTANCE.DAT"));
    EXPECT_EQ(name_at(chat + "USER.LST", 7), "ALICE");
    EXPECT_TRUE(file_exists(chat + "KIVRANDO.LIV"));
    for (const auto& f : files_in(chat))
        EXPECT_EQ(f.rfind("KIVTABLE", 0), std::string::npos) << f;   // the table's temporary name is gone
}

TEST_F(Table, AHostTableIsUsedAsItIs)
{
    std::string host(3 * INSTANCEREC_SIZE, '\0');
    write_file(data + "INSTANCE.DAT", host);
    Child c = start();
    EXPECT_EQ(c.out, "0 0 " + data + " 7");
    EXPECT_EQ(read_file(data + "INSTANCE.DAT"), host);
    EXPECT_FALSE(file_exists(data + "USER.LST"));   // the host's to keep
    EXPECT_FALSE(file_exists(chat + "INSTANCE.DAT"));
    EXPECT_TRUE(file_exists(data + "KIVRANDO.LIV"));
}

// The own table may live where the data directory points (the chat
// directory and the data directory being one): its mark tells the next
// door that it is no host's.
TEST_F(Table, TheOwnTableIsKnownByItsMark)
{
    chat = data;
    EXPECT_EQ(start().out, "1 1 " + data + " 7");
    EXPECT_EQ(start().out, "1 1 " + data + " 7");
    EXPECT_FALSE(host_table_at(data.c_str()));
    EXPECT_FALSE(host_table_at(""));   // no data directory given
}

// --data names the data directory, and the door keeps its own table
// there: the directory it is given is the one datadir already holds.
TEST_F(Table, TheDataDirectoryStaysWhenItIsTheTablesOwn)
{
    Child c = run_child([&] {
        node_table_open(datadir.data());
        std::printf("%d %s", own_table, datadir.data());
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(c.out, "1 " + data);
    EXPECT_TRUE(file_exists(data + "INSTANCE.DAT"));
    EXPECT_TRUE(file_exists(data + "USER.LST"));
    EXPECT_TRUE(file_exists(data + "KIVRANDO.LIV"));
    EXPECT_EQ(files_in(chat), std::vector<std::string>{});
}

// Something planted under the table's temporary names (the old fixed one,
// or every name of the starting process's own) never makes the door write
// a table without its mark, which every later door would take for a
// host's: without a table of its own the door writes no record at all.
TEST_F(Table, APlantedTemporaryNameNeverLeadsToAnUnmarkedTable)
{
    ASSERT_EQ(mkfifo((chat + "KIVTABLE.003").c_str(), 0666), 0);
    Child c = run_child([&] {
        // The count this process is at, from a name of its own; then every
        // name that a start, a record and the leave would try next.
        char fn[PATH_SIZE];
        int h = open_temp(fn, sizeof fn, chat.c_str(), "KIVTABLE.003");
        if (h < 0)
            return 2;
        sh_close(h);
        std::filesystem::remove(fn);
        std::string name = fn;
        long next = std::stol(name.substr(name.rfind('.') + 1)) + 1;
        name.erase(name.rfind('.') + 1);
        for (long i = next; i < next + 3 * TEMP_TRIES; ++i)
            if (mkfifo((name + std::to_string(i)).c_str(), 0666) != 0)
                return 2;
        node_table_open(chat.c_str());
        save_inst_status(LOC_KIVRANDO, 0);
        node_table_leave();
        return 0;
    });
    EXPECT_EQ(c.rc, 0);
    EXPECT_FALSE(file_exists(chat + "INSTANCE.DAT"));
    EXPECT_EQ(start().out, "1 1 " + chat + " 7");   // the next start makes it, marked
    EXPECT_FALSE(host_table_at(chat.c_str()));
    EXPECT_TRUE(file_exists(chat + "INSTANCE.DAT"));
}

// A table removed under a running door is made again, marked, by the
// door's next record.
TEST_F(Table, ARemovedTableIsMadeAgainMarked)
{
    Child c = run_child([&] {
        node_table_open(chat.c_str());
        std::filesystem::remove(chat + "INSTANCE.DAT");
        save_inst_status(LOC_KIVRANDO, 7);
        return 0;
    });
    EXPECT_EQ(c.rc, 0);
    EXPECT_FALSE(host_table_at(chat.c_str()));
    std::string all = read_file(chat + "INSTANCE.DAT");
    ASSERT_EQ(all.size(), 4 * INSTANCEREC_SIZE);
}

TEST_F(Table, ACallerWithoutAUsableNumberIsStillNamed)
{
    // As the file gave it, and as 16 bits: none, negative, beyond the field.
    const std::pair<long, int> cases[] = {{0, 0}, {-5, -5}, {70000, 4464}, {32768, -32768}};
    for (auto [given, un] : cases) {
        SCOPED_TRACE(given);
        user_line = given;
        usernum = un;
        Child c = start();
        EXPECT_EQ(c.out, "1 1 " + chat + " 31771");   // 32767 - 999 + instance 3
        EXPECT_EQ(name_at(chat + "USER.LST", 31771), "ALICE");
    }
}

TEST_F(Table, LeavingSetsTheRecordBackToWaiting)
{
    Child c = run_child([&] {
        node_table_open(chat.c_str());
        save_inst_status(LOC_KIVRANDO, 7);
        node_table_leave();
        return 0;
    });
    std::string all = read_file(chat + "INSTANCE.DAT");
    ASSERT_EQ(all.size(), 4 * INSTANCEREC_SIZE);
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    std::copy_n(all.begin() + 3 * INSTANCEREC_SIZE, b.size(), b.begin());
    Instancerec r;
    decode(b, r);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.user, 0);
    EXPECT_EQ(r.loc, LOC_WAITING);
}

struct Delivery : Table {
    void SetUp() override
    {
        Table::SetUp();
        std::string users(8 * USERREC_SIZE, '\0');
        std::memcpy(users.data() + 5 * USERREC_SIZE, "BOB", 3);
        write_file(data + "USER.LST", users);
        self_deliver = 1;
        ansi = 0;
    }
    // What the door shows of the files found at one look, one file a
    // call, for as long as the pace lets it show more at once.
    std::string deliver(int& shown)
    {
        std::string sink;
        out_capture(&sink);
        Msgwait m;
        shown = 0;
        do
            shown += deliver_messages(m);
        while (deliver_due_ms(m) == 0);
        out_capture(nullptr);
        return sink;
    }
};

TEST_F(Delivery, EveryMessageForThisInstanceShowsOnceInOrderAndItsFileGoes)
{
    write_file(data + "MSG00004.003", message(2, 5, 3, "second") + message(2, 5, 3, "not a string", 2) +
                                          message(4, 0, 3, "third"));
    write_file(data + "MSG00001.003", message(2, 5, 3, "first"));
    write_file(data + "MSG00000.004", message(2, 5, 4, "for another instance"));
    write_file(data + "MSG0000X.003", message(2, 5, 3, "no message file's name"));
    int shown = 0;
    EXPECT_EQ(deliver(shown), wire("From BOB, instance 2: first\r\nFrom BOB, instance 2: second\r\nFrom instance 4: third\r\n"));
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(file_exists(data + "MSG00001.003"));
    EXPECT_FALSE(file_exists(data + "MSG00004.003"));
    EXPECT_TRUE(file_exists(data + "MSG00000.004"));
    EXPECT_TRUE(file_exists(data + "MSG0000X.003"));
    EXPECT_EQ(deliver(shown), "");
    EXPECT_EQ(shown, 0);
}

// A look takes the files from MSG00000 up and stops after a run of free
// numbers (senders take the lowest free one); a name the watch reports is
// taken wherever it lies.
TEST_F(Delivery, ALookGoesUpFromTheBottomAndAReportedNameIsTakenAnywhere)
{
    write_file(data + "MSG00000.003", message(2, 5, 3, "bottom"));
    write_file(data + "MSG00020.003", message(2, 5, 3, "after a gap of 19"));
    write_file(data + "MSG00999.003", message(2, 5, 3, "far up"));
    int shown = 0;
    std::string out = deliver(shown);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(out.find("far up"), std::string::npos);
    Msgwait m;
    m.look = false;
    deliver_note(m, "MSG00999.003");
    deliver_note(m, "MSG00998.004");   // another instance's
    deliver_note(m, "TMSG002.003");
    std::string sink;
    out_capture(&sink);
    EXPECT_EQ(deliver_messages(m), 1);
    out_capture(nullptr);
    EXPECT_NE(sink.find("far up"), std::string::npos);
    EXPECT_EQ(deliver_due_ms(m), -1);
}

// A heap of files: the burst at once, one file a call, the rest at the
// pace; of a file packed with messages, only the first few.
TEST_F(Delivery, AHeapOfFilesIsShownAtThePaceAndAPackedFileInPart)
{
    std::string packed;
    for (int k = 0; k < 3 * DELIVER_FILE_SHOWN; ++k)
        packed += message(2, 5, 3, "p" + std::to_string(k) + ";");
    write_file(data + "MSG00000.003", packed);
    for (int f = 1; f <= 20; ++f)
        write_file(data + "MSG" + std::string(f < 10 ? "0000" : "000") + std::to_string(f) + ".003", message(2, 5, 3, "one"));
    Msgwait m;
    std::string sink;
    out_capture(&sink);
    EXPECT_EQ(deliver_messages(m), DELIVER_FILE_SHOWN);   // one file a call
    out_capture(nullptr);
    EXPECT_NE(sink.find("p" + std::to_string(DELIVER_FILE_SHOWN - 1) + ";"), std::string::npos);
    EXPECT_EQ(sink.find("p" + std::to_string(DELIVER_FILE_SHOWN) + ";"), std::string::npos);
    EXPECT_FALSE(file_exists(data + "MSG00000.003"));   // the rest went with it
    int shown = 0;
    while (deliver_due_ms(m) == 0)
        shown += deliver_messages(m);
    EXPECT_LE(shown, DELIVER_BURST - DELIVER_FILE_SHOWN + 1);   // what a moment refills
    EXPECT_GT(deliver_due_ms(m), 0);                           // the rest waits for the pace
    EXPECT_TRUE(file_exists(data + "MSG00020.003"));
}

TEST_F(Delivery, AFileThatCannotBeReadWholeIsLeftAloneWithoutAWord)
{
    std::string m = message(2, 5, 3, "hello");
    write_file(data + "MSG00000.003", m.substr(0, m.size() - 2));    // the text runs past the end
    write_file(data + "MSG00001.003", m + "junk");                    // a header cut short after it
    std::filesystem::create_directory(data + "MSG00002.003");       // no file at all
    int shown = 0;
    EXPECT_EQ(deliver(shown), "");
    EXPECT_TRUE(file_exists(data + "MSG00000.003"));
    EXPECT_TRUE(file_exists(data + "MSG00001.003"));
}

TEST_F(Delivery, CodesThatWouldStopOrClearTheScreenAreNotActedOn)
{
    write_file(data + "MSG00000.003", message(2, 5, 3, "\006\003Bhi\005 \0330101there"));
    ansi = 1;
    int shown = 0;
    std::string out = deliver(shown);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(out.find("\033[2J"), std::string::npos);
    EXPECT_EQ(out.find("Press any Key"), std::string::npos);
    EXPECT_NE(out.find("?\033[0;1;31mhi? ?0101there"), std::string::npos) << out;   // as others_text shows them
}

TEST_F(Delivery, NothingIsDeliveredUnlessTheDoorDeliversItself)
{
    self_deliver = 0;
    write_file(data + "MSG00000.003", message(2, 5, 3, "hello"));
    int shown = 0;
    EXPECT_EQ(deliver(shown), "");
    EXPECT_TRUE(file_exists(data + "MSG00000.003"));
}
