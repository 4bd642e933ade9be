// Message files on a real data directory: the exact bytes of a message
// file, the free sequence numbers, the sender told when all are taken,
// planted temporary files left alone, and many real senders racing for the
// same destination's names.
#include "child.h"
#include "support/bbs.h"
#include "term/term.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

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

// Every number taken, whatever by (messages waiting, FIFOs, links): the
// message cannot be written, the sender is told so, and nothing of it is
// left behind for a later send to carry along.
TEST(SendInstMsg, AllNumbersTakenSaysSoAndLeavesNothing)
{
    TempDir t;
    set_node(t.path + "/", 1);
    char fn[32];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(fn, sizeof fn, "/MSG%5.5d.003", i);
        if (i % 3 == 0)
            write_file(t.path + fn, "x");
        else if (i % 3 == 1)
            ASSERT_EQ(mkfifo((t.path + fn).c_str(), 0666), 0);
        else
            ASSERT_EQ(symlink("/etc/passwd", (t.path + fn).c_str()), 0);
    }
    EXPECT_FALSE(send_inst_str(3, "one"));
    for (const auto& name : files_in(t.path))
        EXPECT_EQ(name.rfind("TMSG", 0), std::string::npos) << name;
    fs::remove(t.path + "/MSG00005.003");
    EXPECT_TRUE(send_inst_str(3, "two"));
    std::string m = read_file(t.path + "/MSG00005.003");
    ASSERT_EQ(m.size(), 22u + 4);
    EXPECT_EQ(m.substr(22), std::string("two\0", 4));
}

// Files planted under the temporary names a sender used to take (its own
// TMSGsss.ddd, a FIFO, a link to a victim's file, a file holding a forged
// message) are never written, read or handed on: the message goes out whole
// through a file of the sender's own.
TEST(SendInstMsg, APlantedTemporaryFileIsNeverUsed)
{
    TempDir t, outside;
    std::string victim = outside.path + "/victim";
    const char* kinds[] = {"file", "fifo", "link"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        write_file(victim, "precious");
        std::string at = t.path + "/TMSG001.003";
        if (std::string(kind) == "file")
            write_file(at, "forged");
        else if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        else
            ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
        set_node(t.path + "/", 1);
        Child c = run_child([] { return send_inst_str(3, "hello") ? 0 : 1; });
        EXPECT_EQ(c.rc, 0);
        std::string m = read_file(t.path + "/MSG00000.003");
        ASSERT_EQ(m.size(), 22u + 6);
        EXPECT_EQ(m.substr(22), std::string("hello\0", 6));
        EXPECT_EQ(read_file(victim), "precious");
        if (std::string(kind) == "file") {
            EXPECT_EQ(read_file(at), "forged");
        }
        EXPECT_EQ(files_in(t.path), (std::vector<std::string>{"MSG00000.003", "TMSG001.003"}));
        fs::remove(at);
        fs::remove(t.path + "/MSG00000.003");
    }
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
