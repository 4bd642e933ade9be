// The built door started with options, as hosts other than WWIV 4.x start
// it: each drop file it knows (LF and CR LF lines), each one cut short, the
// instance number from each of its sources in their order, every refusal
// with its message and exit code. What the door read is taken from its own
// dry run (--check), which prints it; a few starts go on to the menu.
#include "support/bbs.h"

#include "node/node.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The limit handed to each wait_exit and read_until in these tests, so a door that hangs fails its
// test and does not stall the whole run.
constexpr int WAIT_MS = 10000;

// Each element gets a line end, the last one too, so the element count is the line count the door
// should see. An empty element becomes a blank line, and an empty list gives an empty file.
std::string lines(const std::vector<std::string>& ls, bool crlf)
{
    std::string s;
    for (const auto& l : ls)
        s += l + (crlf ? "\r\n" : "\n");
    return s;
}

std::vector<std::string> door32(const std::string& user, const std::string& real, const std::string& handle,
                                const std::string& emu, const std::string& node)
{
    return {"2", "0", "38400", "Some BBS 1.0", user, real, handle, "100", "60", emu, node};
}

// The GAP layout: 31 lines, or 52 with the handle on line 36.
std::vector<std::string> doorsys(int count, const std::string& node, const std::string& name, const std::string& gr,
                                 const std::string& user, const std::string& alias = "")
{
    std::vector<std::string> l(static_cast<std::size_t>(count), "0");
    // The port name is what marks the file as a DOOR.SYS; a bare number here would make the door
    // try the other two kinds.
    l[0] = "COM0:";
    l[3] = node;
    l[9] = name;
    l[19] = gr;
    l[25] = user;
    if (count >= 36)
        l[35] = alias;
    return l;
}

std::vector<std::string> chain(const std::string& user, const std::string& name, const std::string& ansi,
                               const std::string& data, int count = 32)
{
    std::vector<std::string> l(static_cast<std::size_t>(count), "0");
    l[0] = user;
    l[1] = name;
    if (count >= 14)
        l[13] = ansi;
    if (count >= 18)
        l[17] = data;
    return l;
}

// The door in the fixture's top directory with args; neither instance
// variable set unless env sets it.
Launch door_with(const Bbs& bbs, std::vector<std::string> args, std::vector<std::string> env = {})
{
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.cwd = bbs.dir.path;
    // The bare names go in first and the caller's NAME=value entries after them. This keeps an
    // instance number set in the shell that runs the tests from deciding a case.
    l.env = {"WWIV_INSTANCE", "SBBSNNUM"};
    l.env.insert(l.env.end(), env.begin(), env.end());
    // In raw mode the terminal adds nothing to the output, so the expected texts can be compared
    // with the door's own bytes, CR CR LF at a line's end included.
    l.raw = true;
    return l;
}

// Gives -1 when the door could not be started. That matches neither 0 nor 255, the codes the
// callers expect, so their check fails. ASSERT_TRUE cannot be used here because it needs a
// function returning void. The output stays in p.out for the caller.
int run(Proc& p, const Launch& l)
{
    if (!spawn(p, l))
        return -1;
    return wait_exit(p, WAIT_MS);
}

}  // namespace

TEST(Dropfile, EachKindReadsItsLines)
{
    struct Case {
        const char* what;
        std::vector<std::string> file;
        const char* instance;   // the check's line, after "instance:"
        const char* user;       // and after "user:"
    };
    Bbs bbs(4);
    // The handle is preferred, and the real name stands in when it is blank or the file has no
    // line for it. Emulation 0 means no ANSI, while 1 and 2 both mean ANSI; in a DOOR.SYS, GR
    // counts in either case and NG does not. The last name is cut after its 30th character, which
    // is the "n" of "than".
    const Case cases[] = {
        {"DOOR32.SYS", door32("3", "Carol Real", "Carol", "1", "3"), "3 (from line 11 of the DOOR32.SYS)",
         "3 'Carol', ANSI"},
        {"DOOR32.SYS without a handle", door32("2", "Alice Real", "", "0", "2"), "2 (from line 11 of the DOOR32.SYS)",
         "2 'Alice Real', no ANSI"},
        {"DOOR32.SYS emulation 2", door32("4", "x", "Dave", "2", "12"), "12 (from line 11 of the DOOR32.SYS)",
         "4 'Dave', ANSI"},
        {"DOOR.SYS, 31 lines", doorsys(31, "2", "Bob Real", "GR", "3"), "2 (from line 4 of the DOOR.SYS)",
         "3 'Bob Real', ANSI"},
        {"DOOR.SYS, 52 lines with a handle", doorsys(52, "4", "Dave Real", "NG", "4", "Dave"),
         "4 (from line 4 of the DOOR.SYS)", "4 'Dave', no ANSI"},
        {"DOOR.SYS, 52 lines, no handle", doorsys(52, "1", "Eve Real", "gr", "5"), "1 (from line 4 of the DOOR.SYS)",
         "5 'Eve Real', ANSI"},
        {"chain file", chain("2", "ALICE", "1", bbs.data), "3 (from --node)", "2 'ALICE', ANSI"},
        {"a name of more than 30", door32("1", "", "A name that is far longer than thirty", "1", "1"),
         "1 (from line 11 of the DOOR32.SYS)", "1 'A name that is far longer than', ANSI"},
    };
    // The expected texts are the same for both line ends, so a CR left on a value would show:
    // 'Carol' would no longer be followed directly by its closing quote. A blank handle line,
    // which is only CR LF in the second round, must still count as blank.
    for (bool crlf : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (crlf ? ", CR LF" : ", LF"));
            write_file(bbs.dir.path + "/drop.sys", lines(c.file, crlf));
            // Here -c and --data take their value from the next argument, while --dropfile uses
            // the "=" form, so both ways of writing an option are run.
            std::vector<std::string> args = {"--check", "--dropfile=drop.sys", "-c", bbs.node_dir(1),
                                             "--data", bbs.data};
            // A chain file names no node and door_with clears both variables, so without this
            // option the door would have no instance number and the check could not pass.
            if (std::string(c.what) == "chain file")
                args.push_back("--node=3");
            Proc p;
            EXPECT_EQ(run(p, door_with(bbs, args)), 0) << p.out;
            // The label is matched with its padding, so a change to the column width of the dry
            // run's listing has to be made here and for "user:" below.
            EXPECT_NE(p.out.find(std::string("instance:       ") + c.instance), std::string::npos) << p.out;
            EXPECT_NE(p.out.find(std::string("user:           ") + c.user), std::string::npos) << p.out;
            EXPECT_NE(p.out.find("No problems found."), std::string::npos) << p.out;
        }
}

TEST(Dropfile, CutShortOrUnknownIsRefused)
{
    struct Case {
        const char* what;
        std::string file;
        std::string message;   // after "ERROR - ", with @ for the file's full path
    };
    Bbs bbs(2);
    // Every n passed is smaller than the file's own length, so resize only drops lines from the
    // end. A larger n would add blank lines instead.
    auto cut = [](std::vector<std::string> l, std::size_t n) {
        l.resize(n);
        return lines(l, true);
    };
    const std::string no_kind = "@ is no drop file the door knows (a WWIV chain file, DOOR32.SYS or DOOR.SYS): ";
    const std::string neither = "is neither a port (\"COM1:\", DOOR.SYS), a comm type (0, 1 or 2, DOOR32.SYS) nor a "
                                "user number (a WWIV chain file).";
    // The least line counts are 11, 31 and 18. The DOOR.SYS is cut from the 52-line form, but the
    // message asks for 31 because the shorter form is complete too. A chain file needs 18 lines to
    // reach its data directory. In "1", "2" the second line is a number, so it is no user name,
    // and there is no third line to make it a DOOR32.SYS. The long directory is 1 + 60 + 1 = 62
    // characters.
    const Case cases[] = {
        {"DOOR32.SYS of 7 lines", cut(door32("1", "A", "A", "1", "1"), 7), "@ is a DOOR32.SYS cut short: 7 lines, at least 11 expected."},
        {"DOOR.SYS of 20 lines", cut(doorsys(52, "1", "A", "GR", "1"), 20), "@ is a DOOR.SYS cut short: 20 lines, at least 31 expected."},
        {"chain file of 10 lines", cut(chain("1", "ALICE", "1", bbs.data), 10), "@ is a WWIV chain file cut short: 10 lines, at least 18 expected."},
        {"empty", "", no_kind + "it is empty."},
        {"text", "hello\nworld\n", no_kind + "its first line, 'hello', " + neither},
        {"control bytes", "\033[2J\003B\n", no_kind + "its first line, '?[2J?B', " + neither},
        {"a byte-order mark", "\xEF\xBB\xBF" + lines(door32("1", "A", "A", "1", "1"), true),
         no_kind + "it begins with a UTF-8 byte-order mark (EF BB BF), which no host writes; save it without one."},
        {"a number, then a number", "1\n2\n", no_kind + "its first line, '1', is a number, but the lines after it fit "
                                                "neither a DOOR32.SYS (lines 2 and 3 the comm handle and the rate, "
                                                "numbers) nor a WWIV chain file (line 2 the user's name)."},
        {"a data directory of 62", lines(chain("1", "ALICE", "1", "/" + std::string(60, 'd') + "/"), false),
         "Line 18 of @, the data directory, is longer than the 48 characters a directory line may have."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(bbs.dir.path + "/drop.sys", c.file);
        Proc p;
        EXPECT_EQ(run(p, door_with(bbs, {"--dropfile=drop.sys", "--node=1", "--config=node1", "--data", bbs.data})), 255);
        std::string want = "ERROR - " + c.message + "\r\r\n";
        // Each message holds exactly one @, so a single replace is enough. A message without one
        // would make replace throw, since find would return npos.
        want.replace(want.find('@'), 1, bbs.dir.path + "/drop.sys");
        // The whole output is compared, so the door may print nothing before or after the refusal.
        EXPECT_EQ(p.out, want);
    }
}

TEST(Dropfile, NodeNumberSourcesInTheirOrder)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;   // besides --check, --dropfile, --config, --data
        std::vector<std::string> env;
        const char* drop_node;           // the DOOR32.SYS line 11; nullptr: a chain file
        const char* instance;
    };
    // Each source in a case carries a different number, so the number printed shows which one won:
    // with 7, 4, 5 and 6 all on offer, --node gives 7. Taking away the higher source in later
    // cases uncovers the next one.
    const Case cases[] = {
        {"--node first", {"--node=7"}, {"WWIV_INSTANCE=5", "SBBSNNUM=6"}, "4", "7 (from --node)"},
        {"-n", {"-n", "8"}, {}, "4", "8 (from --node)"},
        {"the drop file before the environment", {}, {"WWIV_INSTANCE=5", "SBBSNNUM=6"}, "4", "4 (from line 11 of the DOOR32.SYS)"},
        {"WWIV_INSTANCE before SBBSNNUM", {}, {"WWIV_INSTANCE=5", "SBBSNNUM=6"}, nullptr, "5 (from WWIV_INSTANCE)"},
        {"SBBSNNUM last", {}, {"SBBSNNUM=6"}, nullptr, "6 (from SBBSNNUM)"},
        {"999", {"--node= 999 "}, {}, nullptr, "999 (from --node)"},
    };
    Bbs bbs(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With a null drop_node the file is a chain file, which has no node line, so the search
        // goes on to the environment.
        write_file(bbs.dir.path + "/drop.sys",
                   lines(c.drop_node ? door32("1", "", "SYSOP", "1", c.drop_node) : chain("1", "SYSOP", "1", bbs.data), false));
        std::vector<std::string> args = {"--check", "--dropfile=drop.sys", "--config=node1", "--data=" + bbs.data};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Proc p;
        EXPECT_EQ(run(p, door_with(bbs, args, c.env)), 0) << p.out;
        EXPECT_NE(p.out.find(std::string("instance:       ") + c.instance), std::string::npos) << p.out;
    }
}

TEST(Dropfile, BadNodeNumbersAreRefusedWithTheirSource)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* drop_node;
        std::string out;
    };
    // A bad number ends the start; the door does not go on to the next source. The --node cases
    // show this, as their drop file holds a good node 1. 65537 would turn into 1 if it were cut to
    // 16 bits, so the range has to be checked on the full value. "\0333" is an escape byte
    // followed by the digit 3, because an octal escape takes at most three digits, and the message
    // shows that byte as "?".
    const Case cases[] = {
        {{"--node=0"}, {}, "1", "ERROR - The instance number '0' from --node is not a number from 1 to 999.\r\r\n"},
        {{"--node=1000"}, {}, "1", "ERROR - The instance number '1000' from --node is not a number from 1 to 999.\r\r\n"},
        {{"--node=2x"}, {}, "1", "ERROR - The instance number '2x' from --node is not a number from 1 to 999.\r\r\n"},
        {{"--node=-3"}, {}, "1", "ERROR - The instance number '-3' from --node is not a number from 1 to 999.\r\r\n"},
        {{}, {}, "node", "ERROR - The instance number 'node' from line 11 of the DOOR32.SYS is not a number from 1 to 999.\r\r\n"},
        {{}, {"SBBSNNUM=abc"}, nullptr, "ERROR - The instance number 'abc' from SBBSNNUM is not a number from 1 to 999.\r\r\n"},
        {{}, {"WWIV_INSTANCE=-1"}, nullptr, "ERROR - The instance number '-1' from WWIV_INSTANCE is not a number from 1 to 999.\r\r\n"},
        {{}, {"WWIV_INSTANCE=65537"}, nullptr, "ERROR - The instance number '65537' from WWIV_INSTANCE is not a number from 1 to 999.\r\r\n"},
        {{}, {"WWIV_INSTANCE=\0333"}, nullptr, "ERROR - The instance number '?3' from WWIV_INSTANCE is not a number from 1 to 999.\r\r\n"},
        {{}, {}, nullptr,
         "ERROR - No instance number: give --node=N, or a drop file with a node line (DOOR32.SYS, DOOR.SYS), or set "
         "WWIV_INSTANCE or SBBSNNUM.\r\r\n"},
    };
    Bbs bbs(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        write_file(bbs.dir.path + "/drop.sys",
                   lines(c.drop_node ? door32("1", "", "SYSOP", "1", c.drop_node) : chain("1", "SYSOP", "1", bbs.data), false));
        // There is no --check here: an ordinary start must give up with the message alone.
        std::vector<std::string> args = {"--dropfile=drop.sys", "--config=node1", "--data=" + bbs.data};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Proc p;
        EXPECT_EQ(run(p, door_with(bbs, args, c.env)), 255);
        EXPECT_EQ(p.out, c.out);
    }
}

// Each refusal names what is missing and the full path where it was looked
// for; the terminal is left as it was (the door never touched it).
TEST(Dropfile, MissingFilesAndDirectoriesAreNamedInFull)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;   // with @ for the fixture's directory
    };
    // Where two spellings of a file name are tried, the message gives both paths. The data
    // directory case names a good drop file, so that the start gets as far as the missing
    // directory.
    const Case cases[] = {
        {"no configuration", {"--config=data", "--node=1"},
         "ERROR - KIVRANDO.CFG not found: looked for @/data/KIVRANDO.CFG and @/data/kivrando.cfg.\r\r\n"},
        {"no configuration directory", {"--config=nowhere", "--node=1"},
         "ERROR - The configuration directory @/nowhere/ does not exist.\r\r\n"},
        {"no drop file", {"--config=node1", "-d", "node1/DOOR32.SYS"},
         "ERROR - The drop file @/node1/DOOR32.SYS cannot be opened: not found or not readable.\r\r\n"},
        {"no chain file", {"--config=node1", "--node=2"},
         "ERROR - Chain file not found: looked for @/CHAIN.002 and @/chain.002 (or name a drop file with --dropfile).\r\r\n"},
        {"no data directory", {"--config=node1", "--node=1", "-d", "drop.sys", "--data=gone"},
         "ERROR - The data directory @/gone/ does not exist.\r\r\n"},
        {"no value", {"--config"}, "ERROR - --config needs a value, as --config=VALUE.\r\r\n"},
        {"empty value", {"--node="}, "ERROR - --node needs a value, as --node=VALUE.\r\r\n"},
    };
    Bbs bbs(2);
    write_file(bbs.dir.path + "/drop.sys", lines(door32("1", "", "SYSOP", "1", "1"), false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launch l = door_with(bbs, c.args);
        // The terminal starts in its ordinary mode, with echo and line input on. In raw mode the
        // flag checks at the end of the loop could not show that the door left it alone.
        l.raw = false;
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        EXPECT_EQ(wait_exit(p, WAIT_MS), 255);
        std::string want = c.out;
        // Some messages name two paths, so this goes on until no @ is left. The search starts from
        // the front each time, so it relies on the fixture's path having no @ in it.
        for (std::size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, bbs.dir.path);
        // Not raw: the terminal's own output processing adds a CR to each LF.
        for (std::size_t at = 0; (at = want.find("\r\n", at)) != std::string::npos; at += 3)
            want.replace(at, 2, "\r\r\n");
        EXPECT_EQ(p.out, want);
        // Read through the master side once the door has exited, so these are the settings it left
        // behind.
        termios t{};
        ASSERT_EQ(tcgetattr(p.master, &t), 0);
        EXPECT_TRUE(t.c_lflag & ECHO);
        EXPECT_TRUE(t.c_lflag & ICANON);
    }
}

// What the host hands the door is refused, never cut or read in full, when
// it is more than the door can hold: a path longer than its field, a
// directory line longer than 48 characters, a drop file above 64 KB (a
// sparse 1 GB one is refused as quickly as any).
TEST(Dropfile, PathsTooLongAndHugeFilesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;   // after "ERROR - ", with @ for the fixture's directory
    };
    Bbs bbs(2);
    write_file(bbs.dir.path + "/drop.sys", lines(door32("1", "", "SYSOP", "1", "1"), false));
    write_file(bbs.dir.path + "/huge.sys", lines(door32("1", "", "SYSOP", "1", "1"), false));
    // The file starts as a complete DOOR32.SYS and truncate extends it with zero bytes, so its
    // size is the only reason to refuse it.
    ASSERT_EQ(truncate((bbs.dir.path + "/huge.sys").c_str(), 1L << 30), 0);
    std::string long_data = lines(chain("2", "ALICE", "1", "/" + std::string(58, 'd') + "/"), false);
    write_file(bbs.dir.path + "/CHAIN.002", long_data);
    write_file(bbs.dir.path + "/CHAIN.003", long_data);
    ASSERT_EQ(truncate((bbs.dir.path + "/CHAIN.003").c_str(), 1L << 30), 0);
    std::filesystem::create_directories(bbs.dir.path + "/longcfg");
    write_file(bbs.dir.path + "/longcfg/KIVRANDO.CFG", "a\nb\n/" + std::string(50, 'c') + "/\n");
    std::string deep;
    // Three characters a round bring this to exactly 600 after 200 rounds, well over both limits
    // tested: 511 for the drop file's path and 239 for a directory.
    while (deep.size() < 600)
        deep += "ab/";
    const std::string a60 = deep.substr(0, 60);
    const Case cases[] = {
        {"a --dropfile path of 602", {"--dropfile=" + deep + "d", "--node=1", "--config=node1"},
         "The --dropfile path '" + a60 + "...' is longer than 511 characters."},
        {"a --config path of 302", {"--dropfile=drop.sys", "--config=" + deep.substr(0, 300) + "c"},
         "The --config directory '" + a60 + "...' is longer than 239 characters."},
        {"a --data path of 301", {"--dropfile=drop.sys", "--config=node1", "--data=" + deep.substr(0, 300) + "d"},
         "The --data directory '" + a60 + "...' is longer than 239 characters."},
        {"a chat directory line of 52", {"--dropfile=drop.sys", "--config=longcfg"},
         "Line 3 of @/longcfg/KIVRANDO.CFG, the chat directory, is longer than the 48 characters a directory line may have."},
        {"a data directory line of 60", {"--node=2", "--config=node1"},
         "Line 18 of @/CHAIN.002, the data directory, is longer than the 48 characters a directory line may have."},
        {"a drop file of 1 GB", {"--dropfile=huge.sys", "--config=node1", "--data=data"},
         "@/huge.sys is longer than 65536 bytes: no drop file is; it was not read."},
        {"a chain file of 1 GB", {"--node=3", "--config=node1"},
         "@/CHAIN.003 is longer than 65536 bytes: no chain file is; it was not read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Proc p;
        EXPECT_EQ(run(p, door_with(bbs, c.args)), 255);
        std::string want = "ERROR - " + c.out + "\r\r\n";
        // Only the messages about a file's contents or size hold an @; calling replace with npos
        // for the others would throw.
        if (want.find('@') != std::string::npos)
            want.replace(want.find('@'), 1, bbs.dir.path);
        EXPECT_EQ(p.out, want);
    }
}

// Started from a DOOR32.SYS, the door goes on to its menu and keeps its
// record in the host's INSTANCE.DAT under the node the file names.
TEST(Dropfile, Door32StartReachesTheMenu)
{
    Bbs bbs(4);
    // Both rounds use the same board and node, so the second start also shows that the first one's
    // exit leaves the node usable.
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf);
        write_file(bbs.dir.path + "/door32.sys", lines(door32("3", "Bob Real", "BOB", "1", "3"), crlf));
        // The file on disk is door32.sys and the option says DOOR32.SYS, so the door has to find
        // it in the other case. The three paths are relative to the fixture's directory, where the
        // door is started.
        Launch l = door_with(bbs, {"--dropfile=DOOR32.SYS", "--config=node3", "--data=data"});
        l.raw = false;
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        // Waiting for the menu puts the look at the record after the door's start-up and before
        // the "q" that ends it, so the record is read while the door is running.
        ASSERT_TRUE(read_until(p, "PL4CQ", WAIT_MS)) << p.out;
        EXPECT_NE(p.out.find("Four-Way Ansi Chat"), std::string::npos);   // line 10 said ANSI
        Instancerec r = bbs.instance(3);
        EXPECT_EQ(r.user, 3);
        EXPECT_EQ(r.loc, LOC_KIVRANDO);
        send(p, "q");
        EXPECT_EQ(wait_exit(p, WAIT_MS), 0);
    }
}

namespace {

// The door run with args in dir to its end: its exit code and output.
int run_args(const std::string& dir, std::vector<std::string> args, std::string& out)
{
    // Unlike door_with, this leaves the environment as it is and needs no board. out is replaced
    // on each call, so a caller can use one string for a series of runs.
    Proc p;
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.cwd = dir;
    l.raw = true;
    int rc = run(p, l);
    out = p.out;
    return rc;
}

}  // namespace

TEST(Options, HelpVersionAndOtherArguments)
{
    const std::string title = "\r\r\nMulti-Line Chat Module for WWIV BBS V4.23 or higher V2.44d\r\r\n";
    // The directory is empty, with no configuration or drop file. Exit code 0 therefore shows that
    // these arguments are answered before the door looks for its files.
    TempDir dir;
    // Near misses such as "-version" and "--versions" count as unknown, since an option has to
    // match in full. One unknown argument is enough to get the title and exit code 0, even after a
    // valid --node.
    const std::vector<std::string> title_only[] = {
        {"-x"}, {"extra"}, {"--utf8x"}, {"-version"}, {"--versions"},
        {"--node=2", "--frobnicate"},   // an unknown argument beside real options
    };
    std::string out;
    for (const auto& args : title_only) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run_args(dir.path, args, out), 0);
        EXPECT_EQ(out, title);
    }
    // The first element is written out with its type because the type of the whole list is deduced
    // from it; the second can then be plain braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--node=2", "--version"}}) {
        EXPECT_EQ(run_args(dir.path, args, out), 0);
        EXPECT_EQ(out, title + "kivrando 3.0.0\r\r\n");
    }
    EXPECT_EQ(run_args(dir.path, {"--help"}, out), 0);
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the help text starts with the title.
    EXPECT_EQ(out.rfind(title, 0), 0u);
    // Only the option names and exit codes are looked for, so the wording around them can change
    // without breaking the test.
    for (const char* o : {"--dropfile=PATH", "--node=N", "--config=DIR", "--data=DIR", "--utf8", "--check", "--help",
                          "Exit codes: 0", "255"})
        EXPECT_NE(out.find(o), std::string::npos) << o;
}
