// Callers who all leave a chat at once: when the host stops, or when every
// caller hangs up together. The host hangs the doors up one after another,
// so that each door sees the others leave, the last one out removes the
// chat file, and every node waits for a call again.
#include "host/served.h"

#include <csignal>
#include <memory>

namespace {

constexpr int CALLERS = 4;
const char* const names[CALLERS] = {"ALICE", "BOB", "CAROL", "DAVE"};

void enter_fourway(Served& bbs, Proc (&callers)[CALLERS])
{
    for (int i = 0; i < CALLERS; ++i) {
        dial(callers[i], bbs);
        login(callers[i], names[i]);
        send(callers[i], "k");
        ASSERT_TRUE(read_until(callers[i], "PL4CQ", SLOW_MS)) << callers[i].out;
    }
    for (Proc& c : callers) {
        send(c, "4");
        ASSERT_TRUE(read_until(c, "Four-Way Chat", SLOW_MS)) << c.out;
    }
    ASSERT_TRUE(file_exists(bbs.dir + "/chat/CHATFILE.FOR"));
}

void expect_all_waiting(const Served& bbs)
{
    EXPECT_FALSE(file_exists(bbs.dir + "/chat/CHATFILE.FOR"));
    for (int n = 1; n <= CALLERS; ++n) {
        EXPECT_EQ(bbs.record(n).loc, LOC_WAITING);
        EXPECT_EQ(bbs.record(n).user, 0);
    }
}

}  // namespace

TEST(HostStop, StoppingTheHostLeavesNoChatFile)
{
    skip_without_telnet();
    Served bbs(CALLERS, {names, names + CALLERS});
    Proc callers[CALLERS];
    enter_fourway(bbs, callers);
    kill(bbs.host.pid, SIGTERM);
    ASSERT_EQ(wait_exit(bbs.host, SLOW_MS), 0) << bbs.host.out;
    for (Proc& c : callers)
        EXPECT_TRUE(read_until(c, "The host is shutting down.", SLOW_MS));
    expect_all_waiting(bbs);
}

// Raw sockets closed in one go, so that the host learns of all four
// hang-ups in the same turn of its loop.
TEST(HostStop, CallersHangingUpTogetherLeaveNoChatFile)
{
    Served bbs(CALLERS, {names, names + CALLERS});
    std::vector<std::unique_ptr<Sock>> socks;
    for (const char* name : names) {
        auto& s = *socks.emplace_back(std::make_unique<Sock>(bbs.port));
        ASSERT_TRUE(s.until("(number or name)? "));
        s.put(std::string(name) + std::string("\r\0", 2));
        ASSERT_TRUE(s.until("(Y/n)? "));
        s.put("yu");
        ASSERT_TRUE(s.until("Choice: "));
        s.put("k");
        ASSERT_TRUE(s.until("PL4CQ"));
    }
    for (auto& s : socks) {
        s->put("4");
        ASSERT_TRUE(s->until("Four-Way Chat"));
    }
    ASSERT_TRUE(file_exists(bbs.dir + "/chat/CHATFILE.FOR"));
    socks.clear();
    for (int n = 1; n <= CALLERS; ++n)
        ASSERT_TRUE(read_until(bbs.host, "free\r\n", SLOW_MS)) << bbs.host.out;   // four nodes freed, in any order
    expect_all_waiting(bbs);
}
