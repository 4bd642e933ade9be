// The development host's telnet input on any byte stream: a caller's
// session from its greeting on, through the user prompt, the terminal
// questions and the host's menu. A door that the input starts is ended at
// once (the host's door is /bin/true here), so only the host's own parsing
// is fuzzed. The session must stay within its limits whatever arrives.
#include "fuzzutil.h"

#include "host/host.h"

#include <csignal>
#include <fcntl.h>
#include <libtelnet.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void set_up()
{
    static bool done = false;
    if (done)
        return;
    std::string dir = fuzz_dir() + "/sandbox";
    if (host_init(dir, 4, {"ALICE", "BOB", "CAROL", "DAVE"}, false) != 0 || !sandbox_open(dir, host.sb))
        fuzz_fail("no sandbox");
    host.users = user_names(host.sb);
    host.door = "/bin/true";
    int null = open("/dev/null", O_WRONLY);   // the host's log lines, one per caller
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    charset_open();
    done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    set_up();
    Session s;
    s.node = 1;
    session_start(s);
    // In pieces, as a socket delivers them: the first byte says where the
    // input is cut, so that sequences split across reads are covered.
    std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    session_recv(s, reinterpret_cast<const char*>(data), cut);
    session_recv(s, reinterpret_cast<const char*>(data) + cut, size - cut);
    fuzz_check(s.line.size() <= USER_NAME_MAX, "user line longer than a name");
    fuzz_check(s.user >= 0 && static_cast<std::size_t>(s.user) < host.users.size(), "user out of range");
    fuzz_check(s.stage == Stage::door || s.to_door.empty(), "keys for a door that is not running");
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    if (s.master >= 0)
        close(s.master);
    if (s.tn)
        telnet_free(s.tn);
    return 0;
}
