// The lock-holding process of the lock tests (see locker.h).
#include "support/locker.h"

#include "node/node.h"
#include "support/users.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

Locker::Locker(const std::string& path, bool write, int type, const std::vector<std::pair<long, long>>& ranges, int uid)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        char got = 0;
        if (uid < 0 || become(uid, uid == OTHER_UID ? OTHER_GID : BBS_GID, groups_of(uid))) {
            int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            got = fd >= 0;
            for (const auto& [at, len] : ranges)
                got = got && lock_byte(fd, type, at, len);
        }
        if (::write(ready[1], &got, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char got = 0;
    if (pid > 0 && read(ready[0], &got, 1) == 1)
        ok = got != 0;
    close(ready[0]);
}

void Locker::stop()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

Locker::~Locker()
{
    stop();
}
