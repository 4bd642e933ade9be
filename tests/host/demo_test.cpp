// make demo's script, run apart from any demo of the developer's: its own
// sandbox, its own tmux server and session, and no terminal (so it starts
// the session and does not attach).
#include "host/served.h"

#include <cstdlib>
#include <filesystem>

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(Demo, OpensFourPanesOfCallersAtTheHostMenuAndStopsCleanly)
{
    if (run("command -v tmux").empty() || !file_exists(TELNET))
        GTEST_SKIP() << "no tmux or telnet (make demo installs them)";
    TempDir tmp;
    std::string build = std::filesystem::path(KIVRANDO_HOST_BIN).parent_path();
    std::string sock = "kivdemo" + std::to_string(getpid());
    std::string env = "KIV_DEMO_DIR=" + tmp.path + "/demo KIV_DEMO_SESSION=demo KIV_DEMO_SOCKET=" + sock + " ";
    std::string tmux = "tmux -L " + sock + " ";
    std::string out = run(env + KIV_SOURCE_DIR + "/scripts/demo " + build + " </dev/null 2>&1");
    EXPECT_NE(out.find("four callers at the host's menu"), std::string::npos) << out;
    std::vector<std::string> seen;
    for (int pane = 0; pane < 4; ++pane) {
        std::string screen = run(tmux + "capture-pane -p -t demo:callers." + std::to_string(pane));
        EXPECT_NE(screen.find("Choice:"), std::string::npos) << screen;
        auto at = screen.rfind("[Node ");
        if (at != std::string::npos)
            seen.push_back(screen.substr(at, screen.find(']', at) - at));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"[Node 1, ALICE", "[Node 2, BOB", "[Node 3, CAROL", "[Node 4, DAVE"}));
    std::string again = run(env + KIV_SOURCE_DIR + "/scripts/demo " + build + " </dev/null 2>&1");
    EXPECT_NE(again.find("already running"), std::string::npos) << again;
    run(tmux + "kill-session -t demo 2>&1");
    std::string log;
    for (int i = 0; i < 400 && log.find("kivrando-host: stopped") == std::string::npos; ++i) {
        usleep(50000);   // polls the log for the host's last line: at most 20 s
        log = read_file(tmp.path + "/demo/host.log");
    }
    EXPECT_NE(log.find("kivrando-host: stopped"), std::string::npos) << log;
    run(tmux + "kill-server 2>/dev/null");
}

// In a terminal too small for the four 80x24 panes (161x50 with the
// borders and tmux's status line) the demo says what it needs and starts
// nothing; in one large enough it goes on (here to the next check, the
// missing host of an empty build directory).
TEST(Demo, SaysWhatTerminalSizeItNeeds)
{
    TempDir tmp;
    std::string sock = "kivdemosize" + std::to_string(getpid());
    struct Case {
        int cols, rows;
        bool fits;
    };
    for (const Case& c : {Case{100, 30, false}, Case{160, 50, false}, Case{161, 49, false}, Case{161, 50, true}}) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        Launch l;
        l.argv = {"/bin/sh", std::string(KIV_SOURCE_DIR) + "/scripts/demo", tmp.path};
        l.env = {"KIV_DEMO_DIR=" + tmp.path + "/demo", "KIV_DEMO_SESSION=demo", "KIV_DEMO_SOCKET=" + sock};
        l.cols = c.cols;
        l.rows = c.rows;
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        EXPECT_EQ(wait_exit(p, SLOW_MS), 1) << p.out;
        std::string said = "this terminal is " + std::to_string(c.cols) + "x" + std::to_string(c.rows);
        EXPECT_EQ(p.out.find(said) != std::string::npos, !c.fits) << p.out;
        EXPECT_EQ(p.out.find("needs at least 161x50") != std::string::npos, !c.fits) << p.out;
        EXPECT_EQ(p.out.find("was not built") != std::string::npos, c.fits) << p.out;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/demo"));
    EXPECT_NE(run("tmux -L " + sock + " has-session -t demo 2>&1"), "");   // no session was started
    run("tmux -L " + sock + " kill-server 2>/dev/null");
}

