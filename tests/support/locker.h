// A process holding locks in a shared file for as long as a test needs
// them: the hostile local user of the lock tests, with the file open for
// reading only (shared locks are all it can take) or for reading and
// writing, as the test's own user or as another Unix user (support/users.h).
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct Locker {
    pid_t pid = -1;
    bool ok = false;   // the file was opened and every lock taken
    // Opens path (read-write when `write`, never creating it) as uid (-1:
    // the test's own), takes a lock of `type` (LOCK_SHARED, LOCK_EXCL) on
    // each range (start, length; length 0: to the end of the file) and
    // holds them until it is stopped.
    Locker(const std::string& path, bool write, int type, const std::vector<std::pair<long, long>>& ranges, int uid = -1);
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;
    void stop();
    ~Locker();
};
