// Where the door finds its files when started with options or under a
// WWIV 5 layout: lower-case names for every file it reads and the case of
// the data directory for every file it makes, the configuration's own
// directory (--config) for KIVRANDO.CFG, KIVRANDO.ACT and relative chat
// directories, --data for the host's files, long paths from the command
// line; the screen in UTF-8 (--utf8) as a terminal shows it; and the dry
// run's list of problems, the presence file's among them.
#include "support/bbs.h"
#include "support/locker.h"
#include "support/screen.h"
#include "support/users.h"

#include "node/node.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 10000;

std::string door32_file(int user, const std::string& name, int node)
{
    std::string s;
    for (const std::string& l : {std::string("2"), std::string("0"), std::string("38400"), std::string("BBS"),
                                 std::to_string(user), name, name, std::string("100"), std::string("60"),
                                 std::string("1"), std::to_string(node)})
        s += l + "\r\n";
    return s;
}

// The fixture's files under WWIV 5's lower-case names.
void lower_case_layout(const Bbs& bbs)
{
    fs::rename(bbs.data + "INSTANCE.DAT", bbs.data + "instance.dat");
    fs::rename(bbs.data + "USER.LST", bbs.data + "user.lst");
    for (int n = 1; n <= bbs.nodes; ++n) {
        fs::rename(bbs.node_dir(n) + "/KIVRANDO.CFG", bbs.node_dir(n) + "/kivrando.cfg");
        fs::rename(bbs.node_dir(n) + "/KIVRANDO.ACT", bbs.node_dir(n) + "/kivrando.act");
    }
}

// From the menu into CB channel 1, a message through the BBS to instance
// 2, the help's verb list, out again and quit.
void cb_visit(Proc& p)
{
    enter_channel(p, 1);
    send(p, "/B2 hello there\r/A\r/H\r");
    ASSERT_TRUE(read_until(p, "HUG", WAIT_MS)) << p.out;   // the verbs of the configuration's KIVRANDO.ACT
    send(p, "/Q\r");
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    send(p, "q");
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
}

// The door with args in the fixture's top directory, the terminal raw.
Launch door_in(const Bbs& bbs, std::vector<std::string> args)
{
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.cwd = bbs.dir.path;
    l.raw = true;
    return l;
}

bool valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

}  // namespace

// A WWIV 4.x start (no arguments) in a WWIV 5 layout: every file the door
// reads under its lower-case name, every file it makes in lower case.
TEST(Layout, LowerCaseNamesAsWwiv5KeepsThem)
{
    Bbs bbs(2);
    bbs.write_chain(1, 1, "SYSOP", 1);
    fs::rename(bbs.node_dir(1) + "/CHAIN.TXT", bbs.node_dir(1) + "/chain.txt");
    lower_case_layout(bbs);
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.cwd = bbs.node_dir(1);
    l.env = {"WWIV_INSTANCE=1"};
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    EXPECT_EQ(instance_in(bbs.data + "instance.dat", 1).loc, LOC_KIVRANDO);
    EXPECT_TRUE(file_exists(bbs.data + "instance.dat"));
    cb_visit(p);
    EXPECT_FALSE(file_exists(bbs.data + "INSTANCE.DAT"));
    EXPECT_TRUE(file_exists(bbs.data + "msg00000.002"));
    EXPECT_FALSE(file_exists(bbs.data + "MSG00000.002"));
    EXPECT_EQ(instance_in(bbs.data + "instance.dat", 1).loc, LOC_KIVRANDO);
}

// WWIV 5's own way: the chain file's path (%C) and the instance (%N) on the
// command line, started from the BBS's directory; the configuration a link.
TEST(Layout, Wwiv5ChainFileAndInstanceOnTheCommandLine)
{
    Bbs bbs(2);
    lower_case_layout(bbs);
    bbs.write_chain(2, 2, "ALICE", 1);
    fs::create_directories(bbs.dir.path + "/e/2/temp");
    fs::rename(bbs.node_dir(2) + "/CHAIN.002", bbs.dir.path + "/e/2/temp/chain.txt");
    // The sysop's own files may be links: the configuration lives elsewhere.
    fs::rename(bbs.node_dir(2) + "/kivrando.cfg", bbs.dir.path + "/kivrando.cfg.real");
    fs::create_symlink(bbs.dir.path + "/kivrando.cfg.real", bbs.node_dir(2) + "/kivrando.cfg");
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN, "--dropfile=e/2/temp/CHAIN.TXT", "--node=2", "--config=node2"};
    l.cwd = bbs.dir.path;
    l.env = {"WWIV_INSTANCE=2"};
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    EXPECT_EQ(instance_in(bbs.data + "instance.dat", 2).user, 2);
    send(p, "q");
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
}

// --config in another directory with a relative chat directory, --data
// without its final "/", both relative to where the door starts, and paths
// far longer than the 48 characters of a configuration line.
TEST(Layout, ConfigAndDataDirectoriesFromTheCommandLine)
{
    Bbs bbs(2);
    std::string deep = bbs.dir.path + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::string conf = deep + "/conf";
    fs::create_directories(conf + "/chat");
    fs::create_directories(bbs.dir.path + "/run");
    std::string cfg = read_file(bbs.node_dir(1) + "/KIVRANDO.CFG");
    std::size_t l3 = cfg.find('\n', cfg.find('\n') + 1) + 1;
    cfg.replace(l3, cfg.find('\n', l3) - l3, "chat/");
    write_file(conf + "/KIVRANDO.CFG", cfg);
    fs::copy_file(bbs.node_dir(1) + "/KIVRANDO.ACT", conf + "/KIVRANDO.ACT");
    fs::rename(bbs.data, deep + "/data");
    write_file(bbs.dir.path + "/run/door32.sys", door32_file(1, "SYSOP", 1));
    std::string rel = std::string(60, 'd') + "/" + std::string(60, 'e');
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN, "-d", "door32.sys", "-c", "../" + rel + "/conf", "--data", "../" + rel + "/data"};
    l.cwd = bbs.dir.path + "/run";
    ASSERT_TRUE(spawn(p, l));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    EXPECT_EQ(instance_in(deep + "/data/INSTANCE.DAT", 1).loc, LOC_KIVRANDO);
    enter_channel(p, 1);
    send(p, "/B2 hello\r/A\r/H\r");
    ASSERT_TRUE(read_until(p, "HUG", WAIT_MS)) << p.out;
    EXPECT_TRUE(file_exists(conf + "/chat/CHANEL01.CB"));
    EXPECT_TRUE(file_exists(deep + "/data/MSG00000.002"));
    send(p, "/Q\r");
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    send(p, "q");
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
    EXPECT_FALSE(file_exists(conf + "/chat/CHANEL01.CB"));   // the last one out removed it
}

// --utf8: the banner's double-line box arrives as the Unicode box
// characters, and everything on the wire is well-formed UTF-8.
TEST(Layout, Utf8ScreenShowsTheBoxCharacters)
{
    Bbs bbs(2);
    write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
    Proc p;
    ASSERT_TRUE(spawn(p, door_in(bbs, {"--utf8", "--dropfile=door32.sys", "--config=node1", "--data=data/"})));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    read_quiet(p);
    Screen scr;
    scr.feed_utf8(p.out);
    EXPECT_EQ(scr.cell(1, 1).ch, 0x2554u);    // CP437 201
    EXPECT_EQ(scr.cell(1, 2).ch, 0x2550u);    // 205
    EXPECT_EQ(scr.cell(1, 78).ch, 0x2557u);   // 187
    EXPECT_EQ(scr.cell(2, 1).ch, 0x2551u);    // 186
    EXPECT_EQ(scr.cell(3, 1).ch, 0x255Au);    // 200
    EXPECT_EQ(scr.cell(3, 78).ch, 0x255Du);   // 188
    EXPECT_EQ(scr.text(2, 13, 5), "WWIV ");
    EXPECT_TRUE(valid_utf8(p.out));
    EXPECT_EQ(p.out.find('\xC9'), std::string::npos);   // no raw code-page-437 byte
    send(p, "q");
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
}

// The dry run: each problem a sysop can fix, in its own words, exit 1; a
// sound set-up gives exit 0; and it writes nothing.
TEST(Check, ListsEachProblem)
{
    struct Case {
        const char* what;
        void (*spoil)(const Bbs&);
        std::vector<std::string> args;   // instead of --data=data/
        std::string problem;             // @ for the fixture's directory
    };
    auto set_cfg_line = [](const Bbs& bbs, int line, const std::string& text) {
        std::string cfg = read_file(bbs.node_dir(1) + "/KIVRANDO.CFG");
        std::size_t at = 0;
        for (int i = 1; i < line; ++i)
            at = cfg.find('\n', at) + 1;
        cfg.replace(at, cfg.find('\n', at) - at, text);
        write_file(bbs.node_dir(1) + "/KIVRANDO.CFG", cfg);
    };
    static decltype(set_cfg_line)* set = &set_cfg_line;
    const Case cases[] = {
        {"cb_delay 0", [](const Bbs& b) { (*set)(b, 12, "0"); }, {},
         "problem: cb_delay (line 12 of KIVRANDO.CFG) is 0 or missing: 0 x 100 in 16 bits is 0, no interval; CB chat "
         "waits the shortest one, 0.1 s, instead."},
        {"no line 12", [](const Bbs& b) {
             std::string cfg = read_file(b.node_dir(1) + "/KIVRANDO.CFG");
             write_file(b.node_dir(1) + "/KIVRANDO.CFG", cfg.substr(0, cfg.rfind("5\r\n")));
         }, {}, "problem: cb_delay (line 12 of KIVRANDO.CFG) is 0 or missing: 0 x 100 in 16 bits is 0"},
        {"cb_delay 328", [](const Bbs& b) { (*set)(b, 12, "328"); }, {},
         "problem: cb_delay (line 12 of KIVRANDO.CFG) is 328: 328 x 100 in 16 bits is -32736, no interval; CB chat "
         "waits the shortest one, 0.1 s, instead."},
        {"cb_delay 16384", [](const Bbs& b) { (*set)(b, 12, "16384"); }, {},
         "problem: cb_delay (line 12 of KIVRANDO.CFG) is 16384: 16384 x 100 in 16 bits is 0, no interval;"},
        {"cb_delay 656", [](const Bbs& b) { (*set)(b, 12, "656"); }, {},
         "problem: cb_delay (line 12 of KIVRANDO.CFG) is 656: above 327 the 16 bits wrap, and a CB line waits only "
         "64 ms for the next key."},
        {"chat directory without /", [](const Bbs& b) { (*set)(b, 3, b.dir.path + "/chat"); }, {},
         "problem: Line 3 of @/node1/KIVRANDO.CFG, the chat directory '@/chat', does not end in \"/\""},
        {"verb group cut short", [](const Bbs& b) { write_file(b.node_dir(1) + "/KIVRANDO.ACT", "HUG\na\nb\nc\nWAVE\nx\n"); }, {},
         "problem: The last verb group of @/node1/KIVRANDO.ACT ('WAVE') is cut short: 2 of its 4 lines."},
        {"no verb file", [](const Bbs& b) { fs::remove(b.node_dir(1) + "/KIVRANDO.ACT"); }, {},
         "problem: KIVRANDO.ACT not found (@/node1/KIVRANDO.ACT, or its lower-case name): CB chat runs without action verbs."},
        {"a link in the chat directory", [](const Bbs& b) { fs::create_symlink("/etc/passwd", b.chat + "CHANEL07.CB"); }, {},
         "problem: @/chat/CHANEL07.CB is a symbolic link"},
        {"a FIFO in the chat directory", [](const Bbs& b) { mkfifo((b.chat + "CHATFILE.FOR").c_str(), 0666); }, {},
         "problem: @/chat/CHATFILE.FOR is not a regular file; remove it."},
        {"a sticky chat directory", [](const Bbs& b) { chmod(b.chat.c_str(), 01777); }, {},
         "problem: The chat directory @/chat/ has the sticky bit"},
        {"no chat directory", [](const Bbs& b) { fs::remove_all(b.chat); }, {},
         "problem: The chat directory @/chat/ does not exist."},
        {"no USER.LST beside the host's INSTANCE.DAT", [](const Bbs& b) { fs::remove(b.data + "USER.LST"); }, {},
         "problem: USER.LST not found (@/data/USER.LST, or its lower-case name)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs bbs(2);
        write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
        c.spoil(bbs);
        std::vector<std::string> args = {"--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"};
        if (!c.args.empty())
            args = {"--check", "--dropfile=door32.sys", c.args[0]};
        Proc p;
        ASSERT_TRUE(spawn(p, door_in(bbs, args)));
        EXPECT_EQ(wait_exit(p, WAIT_MS), 1) << p.out;
        std::string want = c.problem;
        for (std::size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, bbs.dir.path);
        EXPECT_NE(p.out.find(want), std::string::npos) << p.out;
        EXPECT_NE(p.out.find(" found."), std::string::npos) << p.out;
    }
}

// Names planted in the shared directories to drive the sysop's terminal
// through the dry run: a link named MSG00000. followed by a title escape,
// one with an OSC 52 clipboard write, one with the pause code, one with a
// screen clear, the door's clear, cursor and colour codes, and the UTF-8
// form of CSI. Each is listed as text: no escape, no pause, no C1 control
// reaches the terminal, and libvterm's screen keeps the dry run's first
// line.
TEST(Check, PlantedNamesArePrintedAsText)
{
    Bbs bbs(2);
    write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
    struct Plant {
        std::string dir, name, shown;
    };
    const Plant plants[] = {
        {bbs.chat, "MSG00000.\033]0;PWNED\007", "MSG00000.?]0;PWNED?"},
        {bbs.chat, "MSG00001.\033]52;c;cm0gLXJmIH4K\007", "MSG00001.?]52;c;cm0gLXJmIH4K?"},
        {bbs.data, "MSG00002.\005", "MSG00002.?"},
        {bbs.data, "MSG00003.\033[2J\033[H", "MSG00003.?[2J?[H"},
        {bbs.data, "MSG00004.\006\0040101\003B", "MSG00004.??0101?B"},
        {bbs.chat, "MSG00005.\xC2\x9B" "2J", "MSG00005.?\x9B" "2J"},
    };
    for (const Plant& p : plants)
        ASSERT_EQ(symlink("/etc/passwd", (p.dir + p.name).c_str()), 0) << p.name;
    Launch l = door_in(bbs, {"--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"});
    l.raw = false;   // the sysop's own terminal
    l.rows = 60;
    l.cols = 200;
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p, WAIT_MS), 1) << "the dry run did not end by itself: " << p.out;
    for (const Plant& pl : plants)
        EXPECT_NE(p.out.find(pl.shown + " is a symbolic link"), std::string::npos) << pl.shown << "\n" << p.out;
    EXPECT_EQ(p.out.find('\033'), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find('\007'), std::string::npos);
    EXPECT_EQ(p.out.find("Press any Key"), std::string::npos);
    EXPECT_EQ(p.out.find("\xC2\x9B"), std::string::npos);
    Screen scr(60, 200);
    scr.feed(p.out);
    EXPECT_EQ(scr.text(1, 1, 16), "Checking the set") << scr.text(1);
}

// Without a host's INSTANCE.DAT the door keeps its own table, which is no
// problem: the dry run says where it would be, and writes nothing.
TEST(Check, NamesTheNodeTableAStartWouldUse)
{
    struct Case {
        const char* what;
        bool remove_table;
        std::vector<std::string> args;
        const char* table;
        const char* messages;
    };
    const Case cases[] = {
        {"the host's", false, {"--data=data/"}, "node table:     the host's INSTANCE.DAT and USER.LST in the data directory",
         "messages:       delivered by the host"},
        {"the host's, delivered by the door", false, {"--data=data/", "--deliver"},
         "node table:     the host's INSTANCE.DAT and USER.LST in the data directory",
         "messages:       shown by the door itself (--deliver)"},
        {"own, in --data", true, {"--data=data/"},
         "node table:     the door's own, in @/data/ (the data directory holds no host's INSTANCE.DAT)",
         "messages:       shown by the door itself"},
        {"own, in the chat directory", false, {},
         "node table:     the door's own, in @/chat/ (the data directory holds no host's INSTANCE.DAT)",
         "messages:       shown by the door itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs bbs(2);
        if (c.remove_table) {
            fs::remove(bbs.data + "INSTANCE.DAT");
            fs::remove(bbs.data + "USER.LST");
        }
        write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
        std::vector<std::string> args = {"--check", "--dropfile=door32.sys", "--config=node1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Proc p;
        ASSERT_TRUE(spawn(p, door_in(bbs, args)));
        EXPECT_EQ(wait_exit(p, WAIT_MS), 0) << p.out;
        for (std::string want : {std::string(c.table), std::string(c.messages)}) {
            for (std::size_t at; (at = want.find('@')) != std::string::npos;)
                want.replace(at, 1, bbs.dir.path);
            EXPECT_NE(p.out.find(want), std::string::npos) << p.out;
        }
        EXPECT_FALSE(file_exists(bbs.chat + "INSTANCE.DAT"));
        EXPECT_FALSE(file_exists(bbs.chat + "KIVRANDO.LIV"));
        EXPECT_FALSE(file_exists(bbs.data + "KIVRANDO.LIV"));
    }
}

TEST(Check, SoundSetUpPassesAndNothingIsWritten)
{
    Bbs bbs(2);
    write_file(bbs.dir.path + "/door32.sys", door32_file(2, "ALICE", 2));
    std::string inst = read_file(bbs.data + "INSTANCE.DAT");
    Proc p;
    ASSERT_TRUE(spawn(p, door_in(bbs, {"--check", "--dropfile=door32.sys", "--config=node1", "--data=data"})));
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0) << p.out;
    for (const std::string& s : {"configuration:  " + bbs.node_dir(1) + "/KIVRANDO.CFG",
                                 "drop file:      " + bbs.dir.path + "/door32.sys (DOOR32.SYS, 11 lines)",
                                 std::string("instance:       2 (from line 11 of the DOOR32.SYS)"),
                                 "data directory: " + bbs.data + " (upper-case names)",
                                 std::string("user:           2 'ALICE', ANSI"),
                                 std::string("colours:        1 C, 2 D, 3 G, 4 F, 5 B, 6 E, 7 H, 8 c"),
                                 std::string("cb_delay:       5 (a CB line waits 0.5 s for the next key)"),
                                 std::string("verbs:          "), std::string("No problems found.")})
        EXPECT_NE(p.out.find(s), std::string::npos) << s << "\n" << p.out;
    EXPECT_EQ(read_file(bbs.data + "INSTANCE.DAT"), inst);
    EXPECT_TRUE(fs::is_empty(bbs.chat));
    for (const auto& e : fs::directory_iterator(bbs.data))
        EXPECT_TRUE(e.path().filename() == "INSTANCE.DAT" || e.path().filename() == "USER.LST") << e.path();
}

// The presence file and the own table's temporary files, as a start would
// find them: each problem in its own words, exit 1, nothing written. What
// a spoil starts (a door, a locking process) runs until the check is done.
TEST(Check, ListsProblemsOfThePresenceFileAndLeftTableFiles)
{
    using Keep = std::shared_ptr<void>;
    struct Case {
        const char* what;
        std::function<Keep(const Bbs&)> spoil;
        std::string problem;   // @ for the fixture's directory
    };
    auto liv = [](const Bbs& b) { return b.data + "KIVRANDO.LIV"; };
    const Case cases[] = {
        {"a link", [&](const Bbs& b) { fs::create_symlink("/etc/passwd", liv(b)); return Keep(); },
         "problem: @/data/KIVRANDO.LIV is a symbolic link: no door can hold its locks in it"},
        {"a FIFO", [&](const Bbs& b) { mkfifo(liv(b).c_str(), 0660); return Keep(); },
         "problem: @/data/KIVRANDO.LIV is not a regular file: no door can hold its locks in it"},
        {"a second name", [&](const Bbs& b) { write_file(b.dir.path + "/x", ""); fs::create_hard_link(b.dir.path + "/x", liv(b)); return Keep(); },
         "problem: @/data/KIVRANDO.LIV has a second name (a hard link)"},
        {"readable by others", [&](const Bbs& b) { write_file(liv(b), ""); chmod(liv(b).c_str(), 0664); return Keep(); },
         "problem: @/data/KIVRANDO.LIV is open to users outside the BBS's group (mode 0664)"},
        {"a door on the instance", [&](const Bbs& b) {
             auto d = std::make_shared<Proc>();
             Launch l = b.door(1, 2);
             EXPECT_TRUE(spawn(*d, l));
             EXPECT_TRUE(read_until(*d, "PL4CQ", WAIT_MS)) << d->out;
             return Keep(d); },
         "problem: Instance 1 is in use: a door is running on it now (its locks are in @/data/KIVRANDO.LIV)"},
        {"locks of no door", [&](const Bbs& b) {
             write_file(liv(b), "");
             chmod(liv(b).c_str(), 0660);
             auto l = std::make_shared<Locker>(liv(b), false, LOCK_SHARED, std::vector<std::pair<long, long>>{{0, 0}});
             EXPECT_TRUE(l->ok);
             return Keep(l); },
         "problem: Instance 1's locks in @/data/KIVRANDO.LIV are held by a process that is no door"},
        {"a table's temporary file", [&](const Bbs& b) { mkfifo((b.chat + "KIVTABLE.003.4711.0").c_str(), 0660); return Keep(); },
         "problem: @/chat/KIVTABLE.003.4711.0 is a temporary file of the door's own table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs bbs(2);
        write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
        Keep keep = c.spoil(bbs);
        auto before = fs::directory_iterator(bbs.data);
        std::size_t names = static_cast<std::size_t>(std::distance(before, fs::directory_iterator()));
        Proc p;
        ASSERT_TRUE(spawn(p, door_in(bbs, {"--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"})));
        EXPECT_EQ(wait_exit(p, WAIT_MS), 1) << p.out;
        std::string want = c.problem;
        for (std::size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, bbs.dir.path);
        EXPECT_NE(p.out.find(want), std::string::npos) << p.out;
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(bbs.data), fs::directory_iterator())), names);
    }
}

// A presence file that this Unix user cannot write: its doors could hold no
// locks there, and the dry run, run as that user, says so.
TEST(Check, APresenceFileThisUserCannotWriteIsAProblem)
{
    if (!can_switch_users())
        GTEST_SKIP() << users_skip_reason();
    Bbs bbs(2);
    write_file(bbs.dir.path + "/door32.sys", door32_file(1, "SYSOP", 1));
    write_file(bbs.data + "KIVRANDO.LIV", "");
    chown_tree(bbs.dir.path, DOOR_UID, BBS_GID, 02770, 0660);
    chmod((bbs.data + "KIVRANDO.LIV").c_str(), 0600);
    Launch l = door_in(bbs, {"--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"});
    l.uid = DOOR2_UID;
    l.gid = BBS_GID;
    l.groups = groups_of(DOOR2_UID);
    Proc p;
    ASSERT_TRUE(spawn(p, l));
    EXPECT_EQ(wait_exit(p, WAIT_MS), 1) << p.out;
    EXPECT_NE(p.out.find("problem: " + bbs.data + "KIVRANDO.LIV cannot be read and written by this user (uid " +
                         std::to_string(DOOR2_UID) + ")"),
              std::string::npos)
        << p.out;
}
