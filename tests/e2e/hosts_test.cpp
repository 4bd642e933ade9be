// The door started from the drop files real hosts wrote
// (tests/fixtures/hosts), byte for byte, as those hosts start it: in the
// node's own working directory, the drop file in its temp directory, with
// --node, --config and a --data directory of KIVRANDO's own that holds no
// INSTANCE.DAT. Each reaches the menu with its caller; the caller's
// password on line 14 of a DOOR.SYS shows up nowhere.
#include "support/bbs.h"

#include "node/node.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 10000;
const std::string HOSTS = std::string(KIV_SOURCE_DIR) + "/tests/fixtures/hosts/";

struct Sample {
    const char* file;
    int node;
    int user;
    const char* name;
    const char* minutes;   // as the dry run reports them
};

constexpr Sample samples[] = {
    {"enigma/door32.sys", 1, 2, "Alice", "546 minutes"},
    {"enigma/DOOR.SYS", 3, 7, "Bob", "256 minutes"},
    {"synchronet/DOOR32.SYS", 1, 1, "Alice", "239 minutes"},
    {"synchronet/DOOR.SYS", 1, 1, "Alice", "239 minutes"},
};

// KIVRANDO's own data directory beside the nodes, as the guide lays it out.
std::string own_data(const Bbs& bbs)
{
    std::string d = bbs.dir.path + "/kivrando/data/";
    fs::create_directories(d);
    fs::permissions(d, static_cast<fs::perms>(02770));   // a shared directory, as the guide lays it out
    return d;
}

// The sample copied into node n's temp directory; the door for it, started
// there with the guide's options (relative to the start-up directory).
Launch sample_door(const Bbs& bbs, const Sample& s, std::vector<std::string> more = {})
{
    std::string name = fs::path(s.file).filename().string();
    fs::create_directories(bbs.node_dir(s.node) + "/temp");
    fs::copy_file(HOSTS + s.file, bbs.node_dir(s.node) + "/temp/" + name, fs::copy_options::overwrite_existing);
    Launch l;
    l.argv = {KIVRANDO_BIN, "--dropfile=temp/" + name, "--config=.", "--data=../kivrando/data"};
    l.argv.insert(l.argv.end(), more.begin(), more.end());
    l.cwd = bbs.node_dir(s.node);
    l.env = {"WWIV_INSTANCE", "SBBSNNUM"};
    return l;
}

// Every file under dir (recursively) that holds text, but the one skipped.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text, const std::string& skip)
{
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().string() != skip &&
            read_file(e.path().string()).find(text) != std::string::npos)
            found.push_back(e.path().string());
    return found;
}

}  // namespace

TEST(HostsFiles, EachStartsTheDoorWithItsCaller)
{
    for (const auto& s : samples) {
        SCOPED_TRACE(s.file);
        Bbs bbs(4);
        std::string data = own_data(bbs);
        Proc check;
        ASSERT_TRUE(spawn(check, sample_door(bbs, s, {"--check"})));
        EXPECT_EQ(wait_exit(check, WAIT_MS), 0) << check.out;
        EXPECT_NE(check.out.find("time left:      " + std::string(s.minutes)), std::string::npos) << check.out;
        Proc p;
        ASSERT_TRUE(spawn(p, sample_door(bbs, s)));
        ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
        EXPECT_NE(p.out.find("Four-Way Ansi Chat"), std::string::npos);   // every sample says ANSI
        EXPECT_NE(p.out.find(std::string(s.name) + " #" + std::to_string(s.user) + " ..."), std::string::npos) << p.out;
        Instancerec r = instance_in(data + "INSTANCE.DAT", s.node);
        EXPECT_EQ(r.user, s.user);
        EXPECT_EQ(r.loc, LOC_KIVRANDO);
        send(p, "q");
        EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
        EXPECT_EQ(instance_in(data + "INSTANCE.DAT", s.node).loc, LOC_WAITING);
    }
}

// Synchronet's DOOR.SYS holds the caller's password in the clear (SECRET
// in the sample): a visit through the menu and CB chat, and the dry run,
// leave it on no screen and in no file but the drop file itself.
TEST(HostsFiles, DoorSysPasswordAppearsNowhere)
{
    const Sample& s = samples[3];
    Bbs bbs(2);
    own_data(bbs);
    std::string drop = bbs.node_dir(1) + "/temp/DOOR.SYS";
    Proc check;
    ASSERT_TRUE(spawn(check, sample_door(bbs, s, {"--check"})));
    EXPECT_EQ(wait_exit(check, WAIT_MS), 0) << check.out;
    ASSERT_NE(read_file(drop).find("SECRET"), std::string::npos);
    EXPECT_EQ(check.out.find("SECRET"), std::string::npos) << check.out;
    Proc p;
    ASSERT_TRUE(spawn(p, sample_door(bbs, s)));
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    enter_channel(p, 1);
    send(p, "hello\r/W\r");
    ASSERT_TRUE(read_until(p, "Alice #1", WAIT_MS)) << p.out;
    send(p, "/Q\r");
    ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
    send(p, "q");
    EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
    EXPECT_EQ(p.out.find("SECRET"), std::string::npos);
    EXPECT_EQ(files_holding(bbs.dir.path, "SECRET", drop), std::vector<std::string>{});
}

// The guide's entries, as written: Synchronet's short Command Line
// (relative to its Start-up Directory, the door's own directory) and
// ENiGMA½'s args with its cwd, each with the file that host wrote.
TEST(HostsFiles, GuidesCommandLinesStartTheDoor)
{
    struct Entry {
        const char* host;
        const char* sample;
        const char* drop_dir;   // where the host puts the drop file, under the board
        std::vector<std::string> args;   // @ for the drop file's full path
    };
    const Entry entries[] = {
        {"Synchronet", "synchronet/DOOR32.SYS", "node1", {"-d", "@", "-c", ".", "--data=data"}},
        {"ENiGMA", "enigma/door32.sys", "drop/node1", {"--dropfile=@", "--node=1", "--config=.", "--data=data"}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.host);
        TempDir board;
        std::string door = board.path + "/kivrando";
        fs::create_directories(door + "/chat");
        fs::create_directories(door + "/data");
        fs::create_directories(board.path + "/" + e.drop_dir);
        Bbs fixture(1);
        std::string cfg = read_file(fixture.node_dir(1) + "/KIVRANDO.CFG");
        std::size_t l3 = cfg.find('\n', cfg.find('\n') + 1) + 1;
        cfg.replace(l3, cfg.find('\n', l3) - l3, "chat/");
        write_file(door + "/KIVRANDO.CFG", cfg);
        fs::copy_file(fixture.node_dir(1) + "/KIVRANDO.ACT", door + "/KIVRANDO.ACT");
        std::string drop = board.path + "/" + e.drop_dir + "/" + fs::path(e.sample).filename().string();
        fs::copy_file(HOSTS + e.sample, drop);
        Launch l;
        l.argv = {KIVRANDO_BIN};
        for (std::string a : e.args) {
            if (a.find('@') != std::string::npos)
                a.replace(a.find('@'), 1, drop);
            l.argv.push_back(a);
        }
        l.cwd = door;
        l.env = {"WWIV_INSTANCE", "SBBSNNUM"};
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
        EXPECT_EQ(instance_in(door + "/data/INSTANCE.DAT", 1).loc, LOC_KIVRANDO);
        enter_channel(p, 1);
        read_quiet(p);   // the arrival record is written after the greeting
        EXPECT_TRUE(fs::exists(door + "/chat/CHANEL01.CB"));
        send(p, "/Q\r");
        ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
        send(p, "q");
        EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
    }
}
