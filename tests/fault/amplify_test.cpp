// Cheap loops against expensive doors: another local user of the BBS's
// group makes a stream of changes that costs it little, and the doors
// must not spend much more on it than it does. What is counted here is
// work, never time: the times a door was put on a processor (the kernel's
// scheduler statistics), the records in the chat file, the messages and
// keys a door showed. The processor times themselves are measured beside
// the attacker's by `kivbench attacks` (RELIABILITY.md).
//
// Where the tests run as root the doors run as a user of their own and
// the attacker as another user in the BBS's group, in the guide's layout;
// elsewhere both run as the test's own user, which changes nothing that
// is counted (no attack here needs a permission the doors lack), except
// for the directory that the doors cannot list, which is skipped.
#include "support/bbs.h"
#include "support/door.h"
#include "support/users.h"

#include "fourway/fourway.h"
#include "node/node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int WAIT = 30000;

// A board in the guide's layout where users can be switched, the doors of
// which run as DOOR_UID.
struct Board {
    Bbs bbs;
    bool users = can_switch_users();
    explicit Board(int nodes, bool own_table = false) : bbs(nodes)
    {
        if (own_table)
            bbs.no_wwiv_files();
        lay_out();
    }
    void lay_out()
    {
        if (users)
            chown_tree(bbs.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
    }
    Launch door(int n, int ansi = 1) const
    {
        Launch l = bbs.door(n, n, ansi);
        if (users) {
            l.uid = DOOR_UID;
            l.gid = BBS_GID;
            l.groups = groups_of(DOOR_UID);
            l.umask = 007;
        }
        return l;
    }
};

// The attacker's loop, as GROUP_UID where users can be switched, else in
// a child process of the test's own user. Returns fn's result.
int attack(const Board& b, const std::function<int()>& fn)
{
    if (b.users)
        return run_as(GROUP_UID, fn);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool append(const std::string& fn, const std::string& bytes)
{
    int fd = open(fn.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

std::string message(int from_inst, int dest, const std::string& text)
{
    Inst_msg_header ih;
    ih.main = 1;
    ih.from_inst = static_cast<std::uint16_t>(from_inst);
    ih.dest_inst = static_cast<std::uint16_t>(dest);
    ih.msg_size = static_cast<std::uint32_t>(text.size() + 1);
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    encode(ih, b);
    return std::string(b.begin(), b.end()) + text + std::string(1, '\0');
}

// A message file for instance dest, put in place whole by a rename as a
// sender does.
void drop_message(const std::string& dir, int seq, int dest, const std::string& bytes)
{
    char name[32];
    std::snprintf(name, sizeof name, "MSG%05d.%03d", seq, dest);
    write_file(dir + "TMSG.new", bytes);
    chmod((dir + "TMSG.new").c_str(), 0660);
    fs::rename(dir + "TMSG.new", dir + name);
}

std::size_t count(const std::string& s, const std::string& what, std::size_t from = 0)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what, from); at != std::string::npos; at = s.find(what, at + what.size()))
        ++n;
    return n;
}

// Into four-way chat, the help box drawn: the door has joined the file.
void enter_fourway(Proc& p, const Launch& l)
{
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT)) << p.out;
    send(p, "4");
    ASSERT_TRUE(read_until(p, "Ctrl-O for Help)", WAIT)) << p.out;
    send(p, "\017");
    ASSERT_TRUE(read_until(p, "Who's On", WAIT)) << p.out;
}

}  // namespace

// A stream of appends to a file of the chat directory that no door is in,
// then new names by the thousand there (where, with the doors' own table,
// the message files come too). The appends wake no door at all (the
// four-way door only its own quarter-second safety net); each new name
// wakes the doors that wait for message files there at most once, to be
// told apart by its name, and no other door. Afterwards each still hears
// its own files at once.
TEST(Amplify, OtherFilesWakeNoDoorAndANewNameCostsOneLookAtMost)
{
    Board b(4, true);   // the doors keep their own table and deliver their own messages: all in the chat directory
    std::string dir = b.bbs.chat;
    Proc menu, cb, fw;
    ASSERT_TRUE(spawn(menu, b.door(1)));
    ASSERT_TRUE(read_until(menu, "PL4CQ", WAIT)) << menu.out;
    ASSERT_TRUE(spawn(cb, b.door(2)));
    enter_channel(cb, 7);
    ASSERT_TRUE(read_until(cb, "\033[0;1;33m:", WAIT));
    enter_fourway(fw, b.door(3));
    read_quiet(menu, 300);
    Proc* doors[] = {&menu, &cb, &fw};
    constexpr int APPENDS = 3000, NAMES = 3000;
    ASSERT_EQ(attack(b, [&] { return append(dir + "CHANEL09.CB", "") ? 0 : 1; }), 0);   // its one new name
    read_quiet(menu, 200);
    long long w0[3], w1[3], w2[3];
    for (int i = 0; i < 3; ++i)
        w0[i] = wakeups(doors[i]->pid);
    ASSERT_EQ(attack(b, [&] {
        for (int i = 0; i < APPENDS; ++i)
            if (!append(dir + "CHANEL09.CB", "0123456789"))
                return 1;
        return 0;
    }), 0);
    for (int i = 0; i < 3; ++i)
        w1[i] = wakeups(doors[i]->pid);
    ASSERT_EQ(attack(b, [&] {
        for (int i = 0; i < NAMES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "MSG%05d.%03d", i, 900 + i % 99);   // none of the doors' own names
            int fd = open((dir + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0660);
            if (fd < 0)
                return 1;
            close(fd);
        }
        return 0;
    }), 0);
    for (int i = 0; i < 3; ++i)
        w2[i] = wakeups(doors[i]->pid);
    EXPECT_EQ(w1[0] - w0[0], 0);                 // the menu
    EXPECT_EQ(w1[1] - w0[1], 0);                 // CB
    EXPECT_LE(w1[2] - w0[2], APPENDS / 100);     // four-way
    EXPECT_LE(w2[0] - w1[0], NAMES + 10);
    EXPECT_LE(w2[1] - w1[1], NAMES + 10);
    EXPECT_LE(w2[2] - w1[2], NAMES / 100);
    // Each still hears its own.
    drop_message(dir, 0, 1, message(2, 1, "still delivered"));
    EXPECT_TRUE(read_until(menu, "still delivered", WAIT)) << menu.out.substr(menu.seen);
    drop_message(dir, 0, 2, message(1, 2, "in CB too"));
    EXPECT_TRUE(read_until(cb, "in CB too", WAIT)) << cb.out.substr(cb.seen);
    send(fw, "k");
    EXPECT_TRUE(read_until(fw, "k", WAIT));
    send(fw, "\033");
    send(cb, "/q\r");
    EXPECT_TRUE(read_until(cb, "PL4CQ", WAIT));
    for (Proc* p : doors) {
        send(*p, "q");
        EXPECT_EQ(wait_exit(*p, WAIT), 0);
    }
}

// A directory that the doors may write in but not list: a message for
// the door at its menu is still shown, found by its name alone, since
// no door ever lists a shared directory (another user may fill it with
// names by the hundred thousand).
TEST(Amplify, MessagesComeByNameFromADirectoryTheDoorCannotList)
{
    if (!can_switch_users())
        GTEST_SKIP() << users_skip_reason();
    Board b(4, true);
    std::string dir = b.bbs.chat;
    ASSERT_EQ(chown(dir.c_str(), 0, BBS_GID), 0);
    ASSERT_EQ(chmod(dir.c_str(), 02730), 0);   // the group may write and search, not read
    Proc menu;
    ASSERT_TRUE(spawn(menu, b.door(1)));
    ASSERT_TRUE(read_until(menu, "PL4CQ", WAIT)) << menu.out;
    ASSERT_EQ(run_as(DOOR_UID, [&] { return opendir(dir.c_str()) == nullptr ? 0 : 1; }), 0) << "the doors' user should not be able to list it";
    drop_message(dir, 3, 1, message(2, 1, "found by name"));
    EXPECT_TRUE(read_until(menu, "found by name", WAIT)) << menu.out.substr(menu.seen);
    EXPECT_FALSE(file_exists(dir + "MSG00003.001"));
    send(menu, "q");
    EXPECT_EQ(wait_exit(menu, WAIT), 0);
}

// A thousand message files packed with messages: the door shows the first
// file's first DELIVER_FILE_SHOWN only, goes on at its pace, and answers
// the caller's keys meanwhile; most files are still there when it leaves.
TEST(Amplify, PackedMessageFilesShowAtThePaceWithTheKeysRead)
{
    Board b(4, true);
    std::string dir = b.bbs.chat;
    constexpr int FILES = 1000, EACH = 50;
    Proc menu;
    ASSERT_TRUE(spawn(menu, b.door(1)));
    ASSERT_TRUE(read_until(menu, "PL4CQ", WAIT)) << menu.out;
    std::size_t from = menu.out.size();
    ASSERT_EQ(attack(b, [&] {
        for (int f = 0; f < FILES; ++f) {
            std::string bytes;
            for (int k = 0; k < EACH; ++k)
                bytes += message(2, 1, "f" + std::to_string(f) + "m" + std::to_string(k) + ";");
            char name[32];
            std::snprintf(name, sizeof name, "MSG%05d.001", f);
            std::string tmp = dir + "TMSG002.001";
            int fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0660);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return 1;
            close(fd);
            if (rename(tmp.c_str(), (dir + name).c_str()) != 0)
                return 1;
        }
        return 0;
    }), 0);
    ASSERT_TRUE(read_until(menu, "f0m0;", WAIT));
    send(menu, "l");   // the listing again: the key is read between the files
    ASSERT_TRUE(read_until(menu, "PL4CQ", WAIT));
    send(menu, "q");
    EXPECT_EQ(wait_exit(menu, WAIT), 0);
    std::string shown = menu.out.substr(from);
    EXPECT_NE(shown.find("f0m" + std::to_string(DELIVER_FILE_SHOWN - 1) + ";"), std::string::npos);
    EXPECT_EQ(shown.find("f0m" + std::to_string(DELIVER_FILE_SHOWN) + ";"), std::string::npos);
    EXPECT_LE(count(shown, "From instance 2"), 100u);   // of 50,000
    int left = 0;
    for (int f = 0; f < FILES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "MSG%05d.001", f);
        left += file_exists(dir + name);
    }
    EXPECT_GE(left, FILES - 20);
}

// A caller pastes two thousand keys into the four-way chat: the chat file
// takes a fast typist's share of them, and the other participant shows no
// more.
TEST(Amplify, APasteInFourWayCostsNoMoreThanAFastTypist)
{
    Board b(4);
    Proc one, two;
    enter_fourway(one, b.door(1));
    enter_fourway(two, b.door(2));
    std::string cf = b.bbs.chat + "CHATFILE.FOR";
    std::size_t from = two.out.size();
    constexpr int PASTE = 2000;
    send(one, std::string(PASTE, 'k') + "\027");   // then Ctrl-W: once its rows show, the paste is taken
    ASSERT_TRUE(read_until(one, "SYSOP", WAIT));
    read_quiet(two, 300);
    std::size_t records = read_file(cf).size() / FW_CHATREC_SIZE;
    EXPECT_GE(records, static_cast<std::size_t>(FW_KEYS_PER_S * FW_TYPED_BURST_S));
    EXPECT_LE(records, static_cast<std::size_t>(PASTE / 10));
    EXPECT_LE(count(two.out, "k", from), records);
    send(one, "\033q");
    send(two, "\033q");
    EXPECT_EQ(wait_exit(one, WAIT), 0);
    EXPECT_EQ(wait_exit(two, WAIT), 0);
}

// Another user appends ten thousand records in one go to the chat file,
// all as written by instance 2: a participant shows at most the burst of
// what one writer may show, and still shows another writer's key after it.
TEST(Amplify, AFloodedChatFileShowsOneWriterAtATypistsRate)
{
    Board b(4);
    Proc one;
    enter_fourway(one, b.door(1));
    std::string cf = b.bbs.chat + "CHATFILE.FOR";
    std::size_t from = one.out.size();
    constexpr int FLOOD = 10000;
    ASSERT_EQ(attack(b, [&] {
        std::string recs;
        for (int i = 0; i < FLOOD; ++i)
            recs += std::string("\002\000k\000\000\000\000", FW_CHATREC_SIZE);
        recs += std::string("\003\000z\000\000\000\000", FW_CHATREC_SIZE);   // instance 3's key after them
        return append(cf, recs) ? 0 : 1;
    }), 0);
    ASSERT_TRUE(read_until(one, "z", WAIT));
    std::size_t shown = count(one.out, "k", from);
    EXPECT_GE(shown, 1u);
    EXPECT_LE(shown, static_cast<std::size_t>(FW_KEYS_PER_S * FW_SHOWN_BURST_S + FLOOD / 20));
    send(one, "\033q");
    EXPECT_EQ(wait_exit(one, WAIT), 0);
}
