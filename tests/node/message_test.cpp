// Message files on a real data directory: the exact bytes of a message
// file, the free sequence numbers, the temporary file kept when all are
// taken, and many real senders racing for the same destination's names.
#include "child.h"
#include "support/bbs.h"
#include "term/term.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

Inst_msg_header header_of(const std::string& bytes, std::size_t at = 0)
{
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), b.size(), b.begin());
    Inst_msg_header h;
    decode(b, h);
    return h;
}

}  // namespace

TEST(SendInstMsg, TakesTheNextFreeSequenceNumber)
{
    TempDir t;
    set_node(t.path + "/", 2, 7);
    write_file(t.path + "/MSG00000.003", "a");
    write_file(t.path + "/MSG00001.003", "b");
    write_file(t.path + "/MSG00000.004", "c");
    send_inst_str(3, "hi");
    EXPECT_EQ(read_file(t.path + "/MSG00000.003"), "a");
    EXPECT_EQ(read_file(t.path + "/MSG00001.003"), "b");
    std::string m = read_file(t.path + "/MSG00002.003");
    ASSERT_EQ(m.size(), 25u);
    Inst_msg_header h = header_of(m);
    EXPECT_EQ(h.from_inst, 2);
    EXPECT_EQ(h.from_user, 7);
    EXPECT_EQ(h.dest_inst, 3);
    EXPECT_EQ(m.substr(22), std::string("hi\0", 3));
}

TEST(SendInstMsg, SizeWithoutTextAndEmptyText)
{
    TempDir t;
    set_node(t.path + "/", 1);
    Inst_msg_header ih;
    ih.main = 1;
    ih.dest_inst = 2;
    ih.msg_size = 10;
    send_inst_msg(ih, nullptr);
    std::string m = read_file(t.path + "/MSG00000.002");
    ASSERT_EQ(m.size(), 22u);
    EXPECT_EQ(header_of(m).msg_size, 0u);
    send_inst_str(2, "");
    m = read_file(t.path + "/MSG00001.002");
    ASSERT_EQ(m.size(), 23u);
    EXPECT_EQ(header_of(m).msg_size, 1u);
    EXPECT_EQ(m[22], '\0');
}

TEST(SendInstMsg, AllNumbersTakenKeepsTheTemporaryFileForTheNextSend)
{
    TempDir t;
    set_node(t.path + "/", 1);
    char fn[32];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(fn, sizeof fn, "/MSG%5.5d.003", i);
        write_file(t.path + fn, "x");
    }
    send_inst_str(3, "one");
    send_inst_str(3, "two");
    EXPECT_EQ(read_file(t.path + "/TMSG001.003").size(), 2 * (22u + 4u));
    fs::remove(t.path + "/MSG00005.003");
    send_inst_str(3, "three");
    EXPECT_FALSE(file_exists(t.path + "/TMSG001.003"));
    std::string m = read_file(t.path + "/MSG00005.003");
    ASSERT_EQ(m.size(), 3 * 22u + 4 + 4 + 6);
    EXPECT_EQ(m.substr(22, 4), std::string("one\0", 4));
    EXPECT_EQ(m.substr(48, 4), std::string("two\0", 4));
    EXPECT_EQ(header_of(m, 52).msg_size, 6u);
    EXPECT_EQ(m.substr(74), std::string("three\0", 6));
}

// 16 instances send 50 messages each to instance 17 at the same time: every
// message ends up in a file of its own and none is overwritten.
TEST(SendInstMsg, SixteenSendersRacingLoseNothing)
{
    TempDir t;
    constexpr int SENDERS = 16, EACH = 50, DEST = 17;
    std::vector<pid_t> kids;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    for (int k = 1; k <= SENDERS; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0)   // all start together when the gate closes
                _exit(2);
            set_node(t.path + "/", k, k);
            for (int j = 0; j < EACH; ++j) {
                char text[32];
                std::snprintf(text, sizeof text, "from %d, message %d", k, j);
                send_inst_str(DEST, text);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : kids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::set<std::string> texts;
    int files = 0;
    for (const auto& name : files_in(t.path)) {
        ASSERT_EQ(name.rfind("MSG", 0), 0u) << name;   // no temporary file left behind
        ++files;
        std::string m = read_file(t.path + "/" + name);
        ASSERT_GE(m.size(), 22u);
        Inst_msg_header h = header_of(m);
        ASSERT_EQ(m.size(), 22u + h.msg_size) << name;   // exactly one whole message
        EXPECT_EQ(h.dest_inst, DEST);
        texts.insert(m.substr(22));
    }
    EXPECT_EQ(files, SENDERS * EACH);
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(SENDERS * EACH));
}
