// The shared-file layer between real processes: a writer excludes other
// writers until it closes or dies, readers never wait, and a writer that
// cannot get in gives up after 10000 attempts with its message.
#include "child.h"
#include "support/pty.h"
#include "support/users.h"

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Another instance holding a file open as a writer until told to close it
// (or until it is killed). It says "L" once it holds the file.
struct Holder {
    Running child;
    int go = -1;   // write end: a byte (or its close) makes the holder close
    explicit Holder(const std::string& path)
    {
        int cmd[2];
        if (pipe(cmd) != 0)
            return;
        child = start_child([&] {
            close(cmd[1]);
            int h = open_w(path.c_str(), ACCESS_NONE);
            std::fputs(h >= 0 ? "L" : "F", stdout);
            std::fflush(stdout);
            char c;
            if (read(cmd[0], &c, 1) < 0)
                return 2;
            sh_close(h);
            return 0;
        });
        close(cmd[0]);
        go = cmd[1];
        char c = 0;
        if (child.pid > 0 && (read(child.out, &c, 1) != 1 || c != 'L'))
            kill9();
    }
    pid_t pid() const { return child.pid; }
    // Makes the holder close the file and waits until it has.
    void release()
    {
        char c = 'x';   // a byte, not just the close: a later fork may share the pipe
        if (write(go, &c, 1) != 1 && child.pid > 0)
            kill(child.pid, SIGKILL);
        close(go);
        go = -1;
        finish_child(child);
    }
    void kill9()
    {
        if (child.pid > 0)
            kill(child.pid, SIGKILL);
        finish_child(child);
    }
    ~Holder()
    {
        if (child.pid > 0)
            kill9();
        if (go >= 0)
            close(go);
    }
};

std::string failure(const std::string& path)
{
    return "Failed to open " + path + " in 10000 trys.\r\r\n";
}

// One writer's whole open in a separate process: "ok" when it got the file.
Child writer(const std::string& path)
{
    return run_child([&] {
        int h = open_w(path.c_str(), ACCESS_NONE);
        std::fputs(h >= 0 ? "ok" : "", stdout);
        std::fflush(stdout);
        return h >= 0 ? 0 : 1;
    });
}

}  // namespace

TEST(SharedFile, WriterRefusedWhileAnotherProcessHoldsTheFile)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    Child c = writer(f);
    EXPECT_EQ(c.rc, 1);
    EXPECT_EQ(c.out, failure(f));
}

TEST(SharedFile, WriterGetsInOnceTheHolderCloses)
{
    TempDir t;
    std::string f = t.path + "/CHANEL07.CB";
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    h.release();
    Child c = writer(f);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "ok");
}

TEST(SharedFile, WriterWaitingInItsRetriesGetsInWhenTheHolderCloses)
{
    TempDir t;
    std::string f = t.path + "/CHATFILE.FOR";
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    Running w = start_child([&] {
        int fd = open_w(f.c_str(), ACCESS_APPEND);
        std::fputs(fd >= 0 ? "ok" : "refused", stdout);
        return 0;
    });
    h.release();   // the writer is somewhere in its 10000 attempts, or not yet started
    EXPECT_EQ(finish_child(w).out, "ok");
}

TEST(SharedFile, LockOfAKilledHolderIsReleased)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    h.kill9();
    Child c = writer(f);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "ok");
}

TEST(SharedFile, ReaderOpensWhileAWriterHoldsTheFile)
{
    TempDir t;
    std::string f = t.path + "/USER.LST";
    write_file(f, "abc");
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    int r = open_r(f.c_str());
    EXPECT_GE(r, 0);
    char buf[4] = {};
    EXPECT_EQ(sh_read(r, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    sh_close(r);
}

TEST(SharedFile, WriterInAMissingDirectoryGivesUpWithTheMessage)
{
    TempDir t;
    std::string f = t.path + "/nodir/INSTANCE.DAT";
    Child c = writer(f);
    EXPECT_EQ(c.rc, 1);
    EXPECT_EQ(c.out, failure(f));
}

// Read and write for the owner and the group, less the umask, and never
// anything for others, whatever the umask leaves them.
TEST(SharedFile, OpenWCreatesAnEmptyFileForOwnerAndGroupOnly)
{
    struct Case { mode_t mask; unsigned mode; };
    constexpr Case cases[] = {{0, 0660}, {002, 0660}, {007, 0660}, {022, 0640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        TempDir t;
        std::string f = t.path + "/TMSG001.003";
        mode_t old = umask(c.mask);
        int h = open_w(f.c_str(), ACCESS_NONE);
        umask(old);
        ASSERT_GE(h, 0);
        EXPECT_EQ(sh_length(h), 0);
        sh_close(h);
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

TEST(SharedFile, OpenWExistOnAMissingFileFailsAtOnceAndCreatesNothing)
{
    TempDir t;
    std::string f = t.path + "/CHATFILE.FOR";
    Child c = run_child([&] { return open_w_exist(f.c_str(), ACCESS_APPEND) < 0 ? 0 : 1; });
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_FALSE(file_exists(f));
}

TEST(SharedFile, AppendWritesGoToTheEnd)
{
    TempDir t;
    std::string f = t.path + "/CHANEL01.CB";
    write_file(f, "12345");
    int h = open_w_exist(f.c_str(), ACCESS_APPEND);
    ASSERT_GE(h, 0);
    sh_seek(h, 0);
    EXPECT_EQ(sh_write(h, "ab", 2), 2);
    sh_close(h);
    EXPECT_EQ(read_file(f), "12345ab");
}

TEST(SharedFile, OpenRFailsSilentlyOnAMissingFile)
{
    TempDir t;
    std::string f = t.path + "/USER.LST";
    Child c = run_child([&] { return open_r(f.c_str()) < 0 ? 0 : 1; });
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.out, "");
}

TEST(SharedFile, ExistFindsRegularFilesOnly)
{
    TempDir t;
    write_file(t.path + "/plain", "x");
    write_file(t.path + "/.hidden", "x");
    mkdir((t.path + "/CHANEL01.CB").c_str(), 0777);
    struct Case { const char* name; int want; };
    const Case cases[] = {{"/plain", 1}, {"/.hidden", 1}, {"/CHANEL01.CB", 0}, {"/missing", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exist((t.path + c.name).c_str()), c.want);
    }
}

TEST(SharedFile, LengthAndSeek)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    write_file(f, std::string(250, 'x'));
    int h = open_r(f.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(sh_length(h), 250);
    EXPECT_EQ(sh_seek(h, 200), 200);
    char buf[100];
    EXPECT_EQ(sh_read(h, buf, sizeof buf), 50);   // short at the end
    sh_close(h);
}

// Both the one-call rename and its link/unlink fallback refuse to replace.
TEST(SharedFile, RenameNeverReplacesAnExistingFile)
{
    using Fn = int (*)(const char*, const char*);
    const Fn fns[] = {rename_new, rename_link};
    for (Fn fn : fns) {
        TempDir t;
        std::string tmp = t.path + "/TMSG001.003", m0 = t.path + "/MSG00000.003", m1 = t.path + "/MSG00001.003";
        write_file(tmp, "new");
        write_file(m0, "old");
        EXPECT_NE(fn(tmp.c_str(), m0.c_str()), 0);
        EXPECT_EQ(read_file(m0), "old");
        EXPECT_EQ(read_file(tmp), "new");
        EXPECT_EQ(fn(tmp.c_str(), m1.c_str()), 0);
        EXPECT_EQ(read_file(m1), "new");
        EXPECT_FALSE(file_exists(tmp));
    }
}

// What another local user may leave at a shared name: none of it is opened,
// a writer gives up at once (with its message) instead of retrying, and
// nothing reaches the file a link points to.
TEST(SharedFile, LinksFifosAndSecondNamesAreNeverOpened)
{
    TempDir t, outside;
    std::string victim = outside.path + "/victim", absent = outside.path + "/absent";
    struct Case {
        const char* what;
        void (*plant)(const std::string& victim, const std::string& absent, const std::string& at);
    };
    const Case cases[] = {
        {"link", [](const std::string& v, const std::string&, const std::string& at) { ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0); }},
        {"dangling link", [](const std::string&, const std::string& a, const std::string& at) { ASSERT_EQ(symlink(a.c_str(), at.c_str()), 0); }},
        {"fifo", [](const std::string&, const std::string&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"hard link", [](const std::string& v, const std::string&, const std::string& at) { ASSERT_EQ(link(v.c_str(), at.c_str()), 0); }},
        {"directory", [](const std::string&, const std::string&, const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(victim, "precious");
        std::string at = t.path + "/CHANEL07.CB";
        c.plant(victim, absent, at);
        bool regular_behind = std::string(c.what) == "link" || std::string(c.what) == "hard link";
        EXPECT_EQ(exist(at.c_str()), std::string(c.what) == "hard link" ? 1 : 0);   // the name is a file; its open refuses
        Child r = run_child([&] { return open_r(at.c_str()) < 0 ? 0 : 1; });
        EXPECT_EQ(r.rc, 0);
        // The sysop's own files may be links, but only to a regular file.
        Child l = run_child([&] { int h = open_local(at.c_str()); sh_close(h); return h < 0 ? 0 : 1; });
        EXPECT_EQ(l.rc, regular_behind ? 1 : 0);
        Child w = writer(at);
        EXPECT_EQ(w.rc, 1);
        EXPECT_EQ(w.out, failure(at));
        Child e = run_child([&] { return open_w_exist(at.c_str(), ACCESS_APPEND) < 0 && open_new(at.c_str()) < 0 ? 0 : 1; });
        EXPECT_EQ(e.rc, 0);
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(file_exists(absent));
        std::filesystem::remove_all(at);
        std::filesystem::remove(victim);
    }
}

// Only a name nobody has used: a file left under it, whoever made it, is
// never opened, and neither is a link or FIFO (above).
TEST(SharedFile, OpenNewNeverTakesANameThatIsThere)
{
    TempDir t;
    std::string f = t.path + "/TMSG001.002";
    int h = open_new(f.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(sh_write(h, "one", 3), 3);
    sh_close(h);
    EXPECT_EQ(open_new(f.c_str()), OPEN_TAKEN);
    EXPECT_EQ(read_file(f), "one");
}

// A temporary name of the process's own, counting past every name that is
// taken, whatever is there.
TEST(SharedFile, OpenTempPassesOverEveryNameThatIsTaken)
{
    TempDir t;
    std::string dir = t.path + "/";
    Child c = run_child([&] {
        char fn[PATH_SIZE];
        int h = open_temp(fn, sizeof fn, dir.c_str(), "TMSG001.002");   // where the count is
        if (h < 0)
            return 1;
        sh_close(h);
        std::string name = fn;
        long next = std::stol(name.substr(name.rfind('.') + 1)) + 1;
        name.erase(name.rfind('.') + 1);
        // The process's next names, as somebody who knows its id would guess them.
        for (long i = next; i < next + 5; ++i) {
            std::string at = name + std::to_string(i);
            if (i % 2 == 0 ? mkfifo(at.c_str(), 0666) != 0 : symlink("/etc/passwd", at.c_str()) != 0)
                return 1;
        }
        h = open_temp(fn, sizeof fn, dir.c_str(), "TMSG001.002");
        if (h < 0)
            return 2;
        sh_close(h);
        std::printf("%ld %s", next + 5, fn);
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(c.rc, 0);
    std::string want = c.out.substr(0, c.out.find(' '));
    std::string got = c.out.substr(c.out.find(' ') + 1);
    EXPECT_EQ(got.substr(got.rfind('.') + 1), want);
    EXPECT_EQ(read_file(got), "");
}

namespace {

// The sysop's log of a child process, printed after its own output as
// "LOG " lines, so that the parent sees both.
std::vector<std::string>* child_log = nullptr;
void keep_log(Loglevel, const char* l)
{
    child_log->emplace_back(l);
}

int print_log(const std::vector<std::string>& lines)
{
    out_flush();
    for (const auto& l : lines)
        std::printf("LOG %s\n", l.c_str());
    return 0;
}

std::vector<std::string> log_lines(const std::string& out)
{
    std::vector<std::string> v;
    for (std::size_t at = out.find("LOG "); at != std::string::npos; at = out.find("LOG ", at + 1))
        v.push_back(out.substr(at + 4, out.find('\n', at) - at - 4));
    return v;
}

}  // namespace

// A file the writer's user may not write: each open fails at once (no
// retries: they wait out nothing, so the process hardly ever yields) with
// the message, the sysop's log hears of it once, and again only after the
// file has worked in between. As root the child drops to a door user, for
// whom root's permissions do not hold.
TEST(SharedFile, PermissionRefusalIsToldOnceWithoutRetries)
{
    TempDir t;
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
    std::string f = t.path + "/CHANEL07.CB";
    write_file(f, "");
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(f.c_str(), DOOR_UID, BBS_GID), 0);
    }
    Child c = run_child([&] {
        if (geteuid() == 0 && !become(DOOR_UID, BBS_GID, groups_of(DOOR_UID)))
            return 9;
        std::vector<std::string> lines;
        child_log = &lines;
        log_capture(keep_log);
        node = 3;
        rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        bool failed = open_w(f.c_str(), ACCESS_NONE) < 0 && open_w_exist(f.c_str(), ACCESS_APPEND) < 0;
        getrusage(RUSAGE_SELF, &after);
        chmod(f.c_str(), 0644);
        int h = open_w(f.c_str(), ACCESS_NONE);
        sh_close(h);
        chmod(f.c_str(), 0444);
        failed = failed && h >= 0 && open_w(f.c_str(), ACCESS_NONE) < 0;
        print_log(lines);
        return failed && after.ru_nvcsw - before.ru_nvcsw < WRITE_TRIES / 10 ? 0 : 1;
    });
    EXPECT_EQ(c.rc, 0) << c.out;
    EXPECT_EQ(c.out.find(failure(f) + failure(f) + failure(f)), 0u) << c.out;
    std::string told = "instance 3: cannot open " + f + " for writing: Permission denied (not retried)";
    EXPECT_EQ(log_lines(c.out), (std::vector<std::string>{told, told}));
}

// What the log says of each name a writer is refused at, with the path in
// full: a relative one joined to the working directory.
TEST(SharedFile, RefusedNamesAreToldWithTheFullPath)
{
    TempDir t, outside;
    std::string victim = outside.path + "/victim";
    write_file(victim, "precious");
    struct Case {
        const char* what;
        int (*plant)(const char* victim, const char* at);
        const char* told;   // after "cannot open PATH for writing: "
    };
    const Case cases[] = {
        {"link", [](const char* v, const char* at) { return symlink(v, at); },
         "a link, FIFO, device or directory is there, no regular file"},
        {"hard link", [](const char* v, const char* at) { return link(v, at); }, "the file has a second name (a hard link)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.plant(victim.c_str(), (t.path + "/CHATFILE.FOR").c_str()), 0);
        Child w = run_child([&] {
            if (chdir(t.path.c_str()) != 0)
                return 9;
            std::vector<std::string> lines;
            child_log = &lines;
            log_capture(keep_log);
            node = 4;
            int h = open_w("CHATFILE.FOR", ACCESS_NONE);
            print_log(lines);
            return h < 0 ? 0 : 1;
        });
        EXPECT_EQ(w.rc, 0);
        EXPECT_EQ(log_lines(w.out), std::vector<std::string>{"instance 4: cannot open " + t.path +
                                                             "/CHATFILE.FOR for writing: " + c.told});
        std::filesystem::remove(t.path + "/CHATFILE.FOR");
    }
}

// Records that do not fit under a file-size limit: each is lost, the log
// hears of it once, and again after a record that fitted.
TEST(SharedFile, LostRecordIsToldOnceUntilAWriteWorks)
{
    TempDir t;
    std::string f = t.path + "/CHANEL07.CB";
    Child c = run_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r {10, 10};
        setrlimit(RLIMIT_FSIZE, &r);
        std::vector<std::string> lines;
        child_log = &lines;
        log_capture(keep_log);
        node = 5;
        int h = open_w(f.c_str(), ACCESS_NONE);
        std::string big(20, 'x');
        auto at_end = [&](const char* b, std::size_t n) { return sh_length(h) >= 0 ? sh_write(h, b, n) : -1; };
        bool lost = at_end(big.data(), big.size()) < 0 && at_end(big.data(), big.size()) < 0;
        bool fitted = at_end("abc", 3) == 3;
        lost = lost && at_end(big.data(), big.size()) < 0;
        sh_close(h);
        print_log(lines);
        return lost && fitted ? 0 : 1;
    });
    EXPECT_EQ(c.rc, 0) << c.out;
    std::string told = "instance 5: a write of 20 bytes to " + f +
                       " was cut short (a full disk or a file-size limit); the record is taken back and lost";
    EXPECT_EQ(log_lines(c.out), (std::vector<std::string>{told, told}));
    EXPECT_EQ(read_file(f), "abc");
}

// Another process holding the file through every try: told once, with
// the tries made, after the caller's message.
TEST(SharedFile, LockHeldThroughEveryTryIsTold)
{
    TempDir t;
    std::string f = t.path + "/INSTANCE.DAT";
    Holder h(f);
    ASSERT_GT(h.pid(), 0);
    Child w = run_child([&] {
        std::vector<std::string> lines;
        child_log = &lines;
        log_capture(keep_log);
        node = 6;
        int r = open_w(f.c_str(), ACCESS_NONE);
        print_log(lines);
        return r < 0 ? 0 : 1;
    });
    h.release();
    EXPECT_EQ(w.rc, 0);
    EXPECT_EQ(w.out.find(failure(f)), 0u) << w.out;
    EXPECT_EQ(log_lines(w.out), std::vector<std::string>{"instance 6: cannot open " + f + " for writing in 10000 tries: "
                                                         "another process held its lock (or replaced the file) all along"});
}
