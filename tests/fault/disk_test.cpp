// Faults of the disk under the shared files: a disk that fills (a file-size
// limit stands for it, and a small tmpfs where the test may mount one) and
// a writer killed in the middle of its appends. Whatever happens, every
// reader finds only whole records, and the writers' lock is never left
// behind.
#include "cb/cb.h"
#include "fourway/fourway.h"
#include "node/child.h"
#include "node/node.h"
#include "support/bbs.h"
#include "term/term.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Limits the files this process may write to `bytes`, as a full disk would;
// a write past it fails (EFBIG) instead of ending the process.
void fill_disk_at(long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &r);
}

// The channel file as whole records: their texts, in file order. Returns
// false when the file holds anything else (a cut record, a bad length).
bool channel_records(const std::string& bytes, std::vector<std::string>& texts)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < CB_CHATREC_SIZE)
            return false;
        std::array<std::uint8_t, CB_CHATREC_SIZE> h{};
        std::memcpy(h.data(), bytes.data() + at, h.size());
        CB_Chatrec r;
        decode(h, r);
        if (r.msg_len < 1 || r.msg_len > 400 || bytes.size() - at - CB_CHATREC_SIZE < static_cast<std::size_t>(r.msg_len))
            return false;
        const char* t = bytes.data() + at + CB_CHATREC_SIZE;
        if (t[r.msg_len - 1] != 0)
            return false;
        texts.emplace_back(t);
        at += CB_CHATREC_SIZE + static_cast<std::size_t>(r.msg_len);
    }
    return true;
}

struct Disk : testing::Test {
    TempDir dir;
    std::string chat = dir.path + "/";
    void SetUp() override
    {
        std::snprintf(chatdir.data(), chatdir.size(), "%s", chat.c_str());
        std::snprintf(datadir.data(), datadir.size(), "%s", chat.c_str());
        node = 2;
        usernum = 5;
    }
    std::string cf(int chnl) const
    {
        char b[PATH_SIZE];
        channel_path(chnl, b, sizeof b);
        return b;
    }
};

}  // namespace

// Records that no longer fit are lost whole: the file keeps every record
// that fitted, and the next writer with room appends after them.
TEST_F(Disk, ChannelRecordsThatDoNotFitAreLostWhole)
{
    std::string text(120, 'x');
    for (long limit : {5L, 10L, 11L, 130L, 131L, 260L, 300L}) {
        SCOPED_TRACE(limit);
        std::remove(cf(1).c_str());
        Child c = run_child([&] {
            fill_disk_at(limit);
            for (int i = 0; i < 4; ++i)
                w_msg(1, 0, 0, (std::to_string(i) + text).c_str());
            return 0;
        });
        EXPECT_EQ(c.rc, 0);
        EXPECT_EQ(c.out, "");   // lost without further notice
        w_msg(1, 0, 0, "after");   // room again
        std::vector<std::string> texts;
        ASSERT_TRUE(channel_records(read_file(cf(1)), texts));
        std::size_t fitted = static_cast<std::size_t>(limit) / (CB_CHATREC_SIZE + 122);
        ASSERT_EQ(texts.size(), fitted + 1);
        EXPECT_EQ(texts.back(), "after");
    }
}

// The same for the four-way chat file: its records stay on their 7-byte
// boundaries for every reader.
TEST_F(Disk, FourWayRecordsThatDoNotFitAreLostWhole)
{
    std::string path = chat + "CHATFILE.FOR";
    for (long limit : {3L, 7L, 10L, 20L}) {
        SCOPED_TRACE(limit);
        std::remove(path.c_str());
        Fwpos p;
        fw_enter(path.c_str(), p);
        Child c = run_child([&] {
            fill_disk_at(limit);
            Fwpos q = p;
            FW_Chatrec r;
            r.node = 2;
            r.line = {'a', 0, 0, 0, 0};
            for (int i = 0; i < 5; ++i)
                fw_append(path.c_str(), q, r);
            return 0;
        });
        EXPECT_EQ(c.rc, 0);
        std::string bytes = read_file(path);
        EXPECT_EQ(bytes.size() % FW_CHATREC_SIZE, 0u);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(limit) / FW_CHATREC_SIZE * FW_CHATREC_SIZE);
    }
}

// A status record that cannot be written leaves INSTANCE.DAT as it was:
// every other instance's record whole, no cut record at the end.
TEST_F(Disk, StatusRecordThatDoesNotFitLeavesTheFileAsItWas)
{
    std::string inst = chat + "INSTANCE.DAT";
    std::string before(2 * INSTANCEREC_SIZE, '\x11');
    write_file(inst, before);
    Child c = run_child([&] {
        fill_disk_at(2 * INSTANCEREC_SIZE + 40);   // node 2's record would end at 300
        save_inst_status(12, 7);
        return 0;
    });
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(read_file(inst), before);
}

// A message file that cannot be written whole is not handed to the BBS: a
// cut message would make its header lie about the bytes that follow.
TEST_F(Disk, MessageThatDoesNotFitIsNotDelivered)
{
    Child c = run_child([&] {
        fill_disk_at(30);
        send_inst_str(3, "a message that is longer than the room that is left");
        return 0;
    });
    EXPECT_EQ(c.rc, 0);
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_NE(e.path().filename().string().rfind("MSG", 0), 0u) << e.path();
}

// A disk that really fills: a tmpfs of 16 KB, mounted in a mount namespace
// of the writer's own (skipped where the test may not mount one). The
// records that fit stay whole, the first that does not is taken back, and
// every later one is lost whole too.
TEST_F(Disk, ChannelRecordsOnAFullTmpfsAreLostWhole)
{
    constexpr std::size_t ROOM = 16384, RECORD = CB_CHATREC_SIZE + 151;
    Child c = run_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=16k") != 0)
            return 77;
        std::string text(150, 't');
        for (int i = 0; i < 200; ++i)
            w_msg(1, 0, 0, text.c_str());
        std::vector<std::string> texts;
        if (!channel_records(read_file(cf(1)), texts))
            return 1;
        return texts.size() == ROOM / RECORD ? 0 : 2;
    });
    if (c.rc == 77)
        GTEST_SKIP() << "no tmpfs may be mounted here";
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "");   // lost without further notice
}

// The real door under a file-size limit of 300 bytes (INSTANCE.DAT of two
// instances just fits): 42 keystrokes of four-way chat fit the chat file,
// the rest are lost; the door neither dies of the limit nor leaves a cut
// record, and on leaving its status goes back to the menu.
TEST(DiskDoor, FourWayUnderAFileSizeLimitLeavesCleanly)
{
    Bbs bbs(2);
    Launch l = bbs.door(1, 1, 1);
    l.fsize = 3 * INSTANCEREC_SIZE;
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "Chat: ", 20000));
    send(p, "4");
    ASSERT_TRUE(read_until(p, "Four-Way Chat", 20000));
    // Typed, not pasted: the chat takes no more than FW_KEYS_PER_S keys a
    // second of one caller.
    for (int k = 0; k < 45; k += 5) {
        send(p, std::string(5, 'x'));
        read_for(p, 5 * 1000 * 3 / 2 / FW_KEYS_PER_S);
    }
    ASSERT_TRUE(read_until(p, "\033[2;43Hx", 20000));   // the 42nd keystroke, read back from the file
    read_quiet(p, 300);
    EXPECT_EQ(read_file(bbs.chat + "CHATFILE.FOR").size(), 42 * FW_CHATREC_SIZE);
    EXPECT_EQ(p.out.find("\033[2;44H"), std::string::npos);
    send(p, "\033");
    ASSERT_TRUE(read_until(p, "Chat: ", 20000));
    send(p, "q");
    EXPECT_EQ(wait_exit(p, 20000), 0);
    EXPECT_EQ(bbs.instance(1).loc, LOC_KIVRANDO);
    EXPECT_EQ(bbs.instance(1).subloc, SUBLOC_MENU);
    EXPECT_FALSE(file_exists(bbs.chat + "CHATFILE.FOR"));
}

// A writer killed at any moment of a stream of appends leaves only whole
// records, and its lock goes with it: the next writer gets in at once. The
// records here are 256 bytes, so that none crosses a page of the file: the
// kernel may stop a write for a fatal signal between two pages, which no
// writer can prevent (see RELIABILITY.md).
TEST_F(Disk, WriterKilledMidStreamLeavesWholeRecordsAndNoLock)
{
    constexpr std::size_t RECORD = 256;
    std::string text(RECORD - CB_CHATREC_SIZE - 1, 'k');
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        if (pid == 0) {
            for (;;)
                w_msg(4, 0, 0, text.c_str());
        }
        // Let it get going: wait until it has written a few records.
        while (read_file(cf(4)).size() < static_cast<std::size_t>(3 + round) * RECORD)
            usleep(200);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::vector<std::string> texts;
        ASSERT_TRUE(channel_records(read_file(cf(4)), texts));
        int h = open_w_exist(cf(4).c_str(), ACCESS_APPEND);
        EXPECT_GE(h, 0);
        sh_close(h);
    }
}
