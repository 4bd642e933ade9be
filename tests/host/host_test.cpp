// The development host from a caller's seat: the built kivrando-host serving
// a sandbox that its own init laid out, callers on the real telnet client in
// pseudo-terminals, and a raw socket for protocol noise.
#include "host/served.h"
#include "node/user.h"

#include <filesystem>

namespace {

std::string first_lines(const std::string& text, int n)
{
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i)
        at = text.find('\n', at + (i ? 1 : 0));
    return text.substr(0, at);
}

// A message file for instance dest as a door leaves it: whole, by a rename.
void drop_message(const Served& bbs, int seq, int dest, const std::vector<Inst_msg_header>& heads,
                  const std::vector<std::string>& texts)
{
    std::string bytes;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
        encode(heads[i], b);
        bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
        bytes += texts[i];
    }
    char name[32];
    std::snprintf(name, sizeof name, "MSG%5.5d.%3.3d", seq, dest);
    write_file(bbs.data + "TMSG.tmp", bytes);
    std::filesystem::rename(bbs.data + "TMSG.tmp", bbs.data + name);
}

Inst_msg_header string_message(int from_inst, int from_user, int dest, std::size_t size)
{
    Inst_msg_header h;
    h.main = 1;
    h.from_inst = static_cast<std::uint16_t>(from_inst);
    h.from_user = static_cast<std::uint16_t>(from_user);
    h.dest_inst = static_cast<std::uint16_t>(dest);
    h.msg_size = static_cast<std::uint32_t>(size);
    return h;
}

}  // namespace

TEST(HostInit, LaysOutASandboxOfWaitingNodes)
{
    TempDir tmp;
    std::string dir = tmp.path + "/bbs";
    ASSERT_EQ(run_host({"init", dir, "--nodes", "3", "--user", "ALICE", "--user", "BOB"}), 0);
    std::string inst = read_file(dir + "/data/INSTANCE.DAT");
    ASSERT_EQ(inst.size(), 4 * INSTANCEREC_SIZE);
    for (int n = 1; n <= 3; ++n) {
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        std::copy_n(inst.begin() + n * static_cast<long>(INSTANCEREC_SIZE), INSTANCEREC_SIZE, b.begin());
        Instancerec r;
        decode(b, r);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(r.user, 0);
        EXPECT_EQ(r.loc, LOC_WAITING);
    }
    std::string users = read_file(dir + "/data/USER.LST");
    ASSERT_EQ(users.size(), 3 * USERREC_SIZE);
    EXPECT_EQ(std::string(users.c_str() + USERREC_SIZE), "ALICE");
    EXPECT_EQ(std::string(users.c_str() + 2 * USERREC_SIZE), "BOB");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/chat"));
    std::string act = read_file(std::string(KIV_SOURCE_DIR) + "/share/KIVRANDO.ACT");
    for (int n = 1; n <= 3; ++n) {
        std::string node = dir + "/node" + std::to_string(n);
        std::string cfg = read_file(node + "/KIVRANDO.CFG");
        EXPECT_NE(cfg.find("\n../chat/\r\n"), std::string::npos) << cfg;   // line 3, from the node's directory
        if (!act.empty()) {
            EXPECT_EQ(read_file(node + "/KIVRANDO.ACT"), act);
        }
    }
    EXPECT_FALSE(file_exists(dir + "/node4"));
}

TEST(HostInit, RefusesBadArgumentsAndChangesNothing)
{
    struct Case { std::vector<std::string> args; std::string_view says; };
    const Case cases[] = {
        {{"--nodes", "0"}, "--nodes must be 1 to 99"},
        {{"--nodes", "100"}, "--nodes must be 1 to 99"},
        {{"--nodes", "2x"}, "--nodes must be 1 to 99"},
        {{"--user", std::string(31, 'A')}, "bad user name"},
        {{"--user", ""}, "bad user name"},
        {{"--user", "12"}, "bad user name"},                   // a number would name another user at login
        {{"--user", "BAD\033[2JNAME"}, "bad user name"},
        {{"--user", "ALICE", "--user", "alice"}, "given twice"},
        {{"--colour"}, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir tmp;
        std::vector<std::string> args = {"init", tmp.path + "/bbs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(run_host(args, &out), 1);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(file_exists(tmp.path + "/bbs/data/INSTANCE.DAT"));
    }
    TempDir tmp;
    ASSERT_EQ(run_host({"init", tmp.path, "--user", "ALICE"}), 0);
    std::string before = read_file(tmp.path + "/data/USER.LST");
    std::string out;
    EXPECT_EQ(run_host({"init", tmp.path, "--user", "BOB"}, &out), 1);
    EXPECT_NE(out.find("already holds a sandbox"), std::string::npos) << out;
    EXPECT_EQ(read_file(tmp.path + "/data/USER.LST"), before);
}

TEST(HostServe, RefusesEveryAddressButLoopback)
{
    TempDir tmp;
    ASSERT_EQ(run_host({"init", tmp.path}), 0);
    for (const char* addr : {"0.0.0.0", "192.168.1.10", "::", "10.0.0.1", "example.com", ""}) {
        SCOPED_TRACE(addr);
        std::string out;
        EXPECT_EQ(run_host({"serve", tmp.path, "--port", "0", "--bind", addr}, &out), 2);
        EXPECT_NE(out.find("refusing to listen on"), std::string::npos) << out;
    }
}

TEST(HostServe, KeepsEachCallersNodeRecord)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"});
    Proc alice, bob;
    dial(alice, bbs);
    ASSERT_TRUE(read_until(alice, "node 1 of 2.", SLOW_MS)) << alice.out;
    ASSERT_TRUE(bbs.logged("node 1: caller connected"));
    EXPECT_EQ(bbs.record(1).loc, 13);   // logging on
    login(alice, "alice");
    dial(bob, bbs);
    login(bob, "2", false, false);       // by number
    for (int n : {1, 2}) {
        Instancerec r = bbs.record(n);
        EXPECT_EQ(r.number, n);
        EXPECT_EQ(r.user, n);
        EXPECT_EQ(r.loc, 3);             // Main Menu
        EXPECT_EQ(r.subloc, 0);
    }
    send(alice, "w");
    ASSERT_TRUE(read_until(alice, "Choice: ", SLOW_MS));
    EXPECT_NE(alice.out.find("   1  ALICE                           Main Menu"), std::string::npos) << alice.out;
    EXPECT_NE(alice.out.find("   2  BOB                             Main Menu"), std::string::npos) << alice.out;
    send(bob, "g");
    EXPECT_TRUE(read_until(bob, "Goodbye.", SLOW_MS));
    EXPECT_EQ(wait_exit(bob, SLOW_MS), 0) << bob.out;   // the host closed the connection
    ASSERT_TRUE(bbs.logged("node 2: free"));
    EXPECT_EQ(bbs.record(2).loc, LOC_WAITING);
    EXPECT_EQ(bbs.record(2).user, 0);
    EXPECT_EQ(bbs.record(1).loc, 3);
}

TEST(HostServe, DeliversMessageFilesAtTheMenuAndDeletesThem)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"});
    Proc alice;
    dial(alice, bbs);
    login(alice, "ALICE");
    // One file, three messages: a page, a text full of control codes and a
    // message that is no string (main 2), which is taken but not shown.
    std::string page = std::string("is paging you to chat.  Use /C to enter KIVRANDO.") + '\0';
    std::string loud = std::string("\003BRED \033[2J\004" "0101moved \x81" "ber\005 \xC2\x9B \xC2\x9B" "2J") + '\0';
    Inst_msg_header other = string_message(2, 2, 1, 4);
    other.main = 2;
    drop_message(bbs, 0, 1, {string_message(2, 2, 1, page.size()), string_message(2, 2, 1, loud.size()), other},
                 {page, loud, "\033[2J"});
    drop_message(bbs, 0, 2, {string_message(1, 1, 2, page.size())}, {page});   // for the other node: stays
    ASSERT_TRUE(read_until(alice, "Message from instance 2 (BOB): is paging you to chat.  Use /C to enter KIVRANDO.\r\n",
                           SLOW_MS)) << alice.out;
    // Through the door's filter: every control byte, colour codes too (the
    // host reads none of the door's codes), shows as "?"; the UTF-8 pair
    // that is a C1 control (C2 9B) loses its C2.
    ASSERT_TRUE(read_until(alice, "Message from instance 2 (BOB): ?BRED ?[2J?0101moved \xC3\xBC" "ber? ?\xC2\xA2 ?\xC2\xA2" "2J\r\n",
                           SLOW_MS)) << alice.out;
    ASSERT_TRUE(read_until(alice, "Choice: ", SLOW_MS));
    EXPECT_EQ(alice.out.find('\033', alice.out.find("Message from")), std::string::npos);
    EXPECT_FALSE(file_exists(bbs.data + "MSG00000.001"));
    EXPECT_TRUE(file_exists(bbs.data + "MSG00000.002"));
}

TEST(HostServe, TurnsAwayCallersBeyondItsNodes)
{
    skip_without_telnet();
    Served bbs(1, {"ALICE", "BOB"});
    Proc alice, bob;
    dial(alice, bbs);
    login(alice, "ALICE");
    dial(bob, bbs);
    EXPECT_TRUE(read_until(bob, "All nodes are busy, try again later.\r\n", SLOW_MS)) << bob.out;
    EXPECT_EQ(wait_exit(bob, SLOW_MS), 0);
    EXPECT_EQ(bbs.record(1).user, 1);
    send(alice, "w");
    EXPECT_TRUE(read_until(alice, "Choice: ", SLOW_MS));   // the first caller is served on
}

TEST(HostServe, FreesTheNodeOfACallerWhoLeavesDuringLogin)
{
    skip_without_telnet();
    Served bbs(1, {"ALICE", "BOB"});
    {
        Proc alice;
        dial(alice, bbs);
        ASSERT_TRUE(read_until(alice, "(number or name)? ", SLOW_MS));
        send(alice, "ALI");
        ASSERT_TRUE(read_until(alice, "ALI", SLOW_MS));
        hangup(alice);
        ASSERT_TRUE(bbs.logged("node 1: free"));
    }
    EXPECT_EQ(bbs.record(1).loc, LOC_WAITING);
    Proc bob;
    dial(bob, bbs);
    login(bob, "BOB");
    EXPECT_NE(bob.out.find("node 1 of 1."), std::string::npos);
}

TEST(HostServe, LogsInThroughOptionNoiseAndANulFlood)
{
    Served bbs(1, {"ALICE"});
    Sock s(bbs.port);
    ASSERT_GE(s.fd, 0);
    ASSERT_TRUE(s.until("(number or name)? "));
    const char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', DO = '\xFD', DONT = '\xFE', AYT = '\xF6';
    std::string noise;
    for (int opt = 0; opt < 256; ++opt)
        noise += std::string{IAC, opt % 2 ? WILL : DO, static_cast<char>(opt)};
    noise += std::string{IAC, SB, 24} + std::string(20000, 'x') + std::string{IAC, SE};   // oversized subnegotiation
    noise += std::string{IAC, SE, IAC, AYT, IAC, DONT, 1, IAC, IAC, IAC, SB, IAC, SE};
    s.put(noise);
    s.put(std::string(200000, '\0'));
    // What overflowed the subnegotiation buffer may have come through as
    // typing: Enter ends that line, and the prompt comes back.
    s.put("\r");
    ASSERT_TRUE(s.until("(number or name)? ")) << bbs.host.out;
    s.put("ALICE\r");
    s.put(std::string(1000, '\0'));
    s.put(std::string("y") + "u");
    EXPECT_TRUE(s.until("Choice: ")) << first_lines(s.in.substr(s.seen), 20) << bbs.host.out;
    EXPECT_EQ(bbs.record(1).user, 1);
    EXPECT_EQ(bbs.record(1).loc, 3);
}

TEST(HostServe, AWrongUserTooOftenIsToldGoodbye)
{
    Served bbs(1, {"ALICE"});
    Sock s(bbs.port);
    ASSERT_TRUE(s.until("(number or name)? "));
    const std::string typed[] = {"MALLORY\r\n", "0\r\n", "2\r\n", "99999999999\r\n", std::string("ALICE2\r\0", 8)};
    for (const auto& t : typed)
        s.put(t);
    EXPECT_TRUE(s.until("No such sandbox user.  Goodbye.\r\n"));
    EXPECT_TRUE(s.closed());
    EXPECT_TRUE(bbs.logged("node 1: free"));
}

// A connection that sits at the login questions, even one that trickles
// keys, is dropped when its time is up (two minutes unless told), and its
// node is free again; a caller who got through in time stays.
TEST(HostServe, DropsAConnectionStillAtLoginWhenItsTimeIsUp)
{
    Served bbs(2, {"ALICE"}, {"--login-wait", "1"});
    Sock idle(bbs.port), ansi(bbs.port);
    ASSERT_TRUE(idle.until("(number or name)? "));
    ASSERT_TRUE(ansi.until("(number or name)? "));
    ansi.put("ALICE\r");
    ASSERT_TRUE(ansi.until("(Y/n)? "));
    idle.put("A");
    EXPECT_TRUE(idle.until("No answer in time.  Goodbye.\r\n"));
    EXPECT_TRUE(idle.closed());
    EXPECT_TRUE(ansi.until("No answer in time.  Goodbye.\r\n"));
    EXPECT_TRUE(ansi.closed());
    EXPECT_TRUE(bbs.logged("idle at login; dropped"));
    EXPECT_TRUE(bbs.logged("node 1: free") || bbs.logged("node 2: free"));

    Sock in_time(bbs.port);
    ASSERT_TRUE(in_time.until("(number or name)? "));
    in_time.put("ALICE\ryu");
    ASSERT_TRUE(in_time.until("Choice: "));
    EXPECT_EQ(in_time.fill(served_detail::ms_now() + 1500), 0) << "a caller at the menu was dropped";
    in_time.put("w");
    EXPECT_TRUE(in_time.until("Choice: "));
}

TEST(HostServe, RefusesABadLoginWait)
{
    TempDir t;
    std::string out;
    EXPECT_EQ(run_host({"serve", t.path, "--login-wait", "0"}, &out), 1);
    EXPECT_NE(out.find("--login-wait must be 1 to 86400 seconds"), std::string::npos) << out;
}

// A message file planted as a link to another file: the host neither reads
// the file behind it as messages nor removes anything.
TEST(HostServe, TakesNoMessageThroughALink)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"});
    Proc alice;
    dial(alice, bbs);
    login(alice, "ALICE");
    TempDir outside;
    std::string secret = std::string("the victim's secret") + '\0';
    std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
    encode(string_message(2, 2, 1, secret.size()), b);
    std::string victim = outside.path + "/victim";
    write_file(victim, std::string(reinterpret_cast<const char*>(b.data()), b.size()) + secret);
    ASSERT_EQ(symlink(victim.c_str(), (bbs.data + "MSG00000.001").c_str()), 0);
    std::string page = std::string("after the link") + '\0';
    drop_message(bbs, 1, 1, {string_message(2, 2, 1, page.size())}, {page});
    ASSERT_TRUE(read_until(alice, "after the link", SLOW_MS)) << alice.out;
    EXPECT_EQ(alice.out.find("secret"), std::string::npos);
    EXPECT_TRUE(file_exists(victim));
    EXPECT_EQ(std::filesystem::is_symlink(bbs.data + "MSG00000.001"), true);
}

TEST(HostDoor, APageFromKivrandoReachesTheOtherCallersHostMenu)
{
    skip_without_telnet();
    Served bbs(2, {"ALICE", "BOB"});
    Proc alice, bob;
    dial_two(alice, bob, bbs);
    send(alice, "k");
    ASSERT_TRUE(read_until(alice, "\xE2\x95\x94\xE2\x95\x90", SLOW_MS)) << alice.out;   // the banner's corner, in UTF-8
    ASSERT_TRUE(read_until(alice, "PL4CQ", SLOW_MS)) << alice.out;
    ASSERT_TRUE(bbs.logged("node 1: KIVRANDO started"));
    send(alice, "p");
    ASSERT_TRUE(read_until(alice, "Which instance to page ? ", SLOW_MS));
    send(alice, "2\r");
    EXPECT_TRUE(read_until(alice, "Instance 2 paged.", SLOW_MS)) << alice.out;
    EXPECT_TRUE(read_until(bob, "Message from instance 1 (ALICE): is paging you to chat.  Use /C to enter KIVRANDO.\r\n",
                           SLOW_MS)) << bob.out;
    std::size_t entered = bob.out.size();
    send(bob, "/c");   // as the page says
    ASSERT_TRUE(read_until(bob, "/C\r\n", SLOW_MS)) << bob.out;
    ASSERT_TRUE(read_until(bob, "\xC9\xCD\xCD", SLOW_MS)) << bob.out;   // the same corner, in code page 437
    ASSERT_TRUE(read_until(bob, "PL4CQ", SLOW_MS));
    EXPECT_EQ(bob.out.find("\xE2\x95", entered), std::string::npos);
    EXPECT_EQ(bbs.record(2).loc, LOC_KIVRANDO);
    // The chain files the door read: 32 lines, of which 1, 2, 14 and 18 count.
    struct Chain { std::string file; std::string lines[4]; };
    const Chain chains[] = {{"/node1/CHAIN.TXT", {"1", "ALICE", "1", "../data/"}},
                            {"/node2/CHAIN.002", {"2", "BOB", "1", "../data/"}}};
    for (const auto& c : chains) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> lines;
        std::string text = read_file(bbs.dir + c.file);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        ASSERT_EQ(lines.size(), 32u) << text;
        EXPECT_EQ(lines[0], c.lines[0]);
        EXPECT_EQ(lines[1], c.lines[1]);
        EXPECT_EQ(lines[13], c.lines[2]);
        EXPECT_EQ(lines[17], c.lines[3]);
    }
    for (Proc* p : {&alice, &bob})
        send(*p, "\r");   // past the pause code, back to the menu key
    send(alice, "q");
    EXPECT_TRUE(read_until(alice, "Choice: ", SLOW_MS)) << alice.out;
    ASSERT_TRUE(bbs.logged("node 1: KIVRANDO ended with exit code 0"));
    EXPECT_EQ(bbs.record(1).loc, 3);
}

// A slash followed by any key but C is taken back, and that key with it:
// "/G" says no goodbye, and the W after it still finds the menu.
TEST(HostServe, ASlashWithoutCIsTakenBackWithItsKey)
{
    skip_without_telnet();
    Served bbs(1, {"ALICE"});
    Proc alice;
    dial(alice, bbs);
    login(alice, "ALICE");
    send(alice, "/g");
    ASSERT_TRUE(read_until(alice, "/\b \b", SLOW_MS)) << alice.out;
    send(alice, "w");
    ASSERT_TRUE(read_until(alice, "Node  User", SLOW_MS)) << alice.out;
    ASSERT_TRUE(read_until(alice, "Choice: ", SLOW_MS)) << alice.out;
    EXPECT_EQ(alice.out.find("Goodbye."), std::string::npos) << alice.out;
    EXPECT_EQ(bbs.record(1).loc, 3);   // still at the host's menu: no door was started
}

TEST(HostDoor, ACallerWhoHangsUpInKivrandoFreesTheNode)
{
    skip_without_telnet();
    Served bbs(1, {"ALICE"});
    {
        Proc alice;
        dial(alice, bbs);
        login(alice, "ALICE");
        send(alice, "k");
        ASSERT_TRUE(read_until(alice, "PL4CQ", SLOW_MS));
        ASSERT_EQ(bbs.record(1).loc, LOC_KIVRANDO);
        hangup(alice);
    }
    ASSERT_TRUE(bbs.logged("node 1: caller left"));
    ASSERT_TRUE(bbs.logged("node 1: KIVRANDO ended with exit code 0"));   // hung up, it left on its own
    ASSERT_TRUE(bbs.logged("node 1: free"));
    EXPECT_EQ(bbs.record(1).loc, LOC_WAITING);
    EXPECT_EQ(bbs.record(1).user, 0);
}

TEST(HostServe, RefusesASecondHostOnTheSameSandbox)
{
    Served bbs(1, {"ALICE"});
    std::string out;
    EXPECT_EQ(run_host({"serve", bbs.dir, "--port", "0"}, &out), 1);
    EXPECT_NE(out.find("another host serves"), std::string::npos) << out;
    Sock s(bbs.port);
    EXPECT_TRUE(s.until("node 1 of 1."));   // the first serves on
}

TEST(HostDoor, ABareCrGoesOutAsCrNulUnlessTheCallerTakesBinary)
{
    struct Case { char answer; bool nul; };
    const Case cases[] = {{'\xFE', true}, {'\xFD', false}};   // DONT or DO binary
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nul ? "DONT BINARY" : "DO BINARY");
        Served bbs(1, {"ALICE"});
        Sock s(bbs.port);
        s.put(std::string{'\xFF', c.answer, 0});
        ASSERT_TRUE(s.until("(number or name)? "));
        s.put(std::string("ALICE\r\0yu", 9));
        ASSERT_TRUE(s.until("Choice: "));
        s.put("k");
        ASSERT_TRUE(s.until("PL4CQ"));   // the door's plcr lines end in CR CR LF
        std::string door = s.in.substr(s.in.rfind("Choice: "));
        EXPECT_EQ(door.find(std::string("\r\0\r\n", 4)) != std::string::npos, c.nul);
        EXPECT_EQ(door.find(std::string("\r\r\n", 3)) != std::string::npos, !c.nul);
    }
}
