// What a sysop gets from `cmake --install` and from the Debian package: the
// programs, the man pages, the sample files and the guide where a Unix
// system keeps them, and an installed kivrando that runs. The package test
// installs on this machine with dpkg and removes the package again, so it
// runs only as root and never replaces a kivrando the machine already has.
#include "support/pty.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The callers' title line keeps its version text; --version adds the
// program's own, which is the package's.
const std::string TITLE = "\r\r\nMulti-Line Chat Module for WWIV BBS V4.23 or higher V2.44d\r\r\n";
const std::string VERSION_LINES = TITLE + "kivrando " KIV_VERSION "\r\r\n";

// Runs a shell command; returns its exit code and collects what it wrote
// (standard output and standard error) into *out.
int run(const std::string& cmd, std::string* out = nullptr)
{
    std::FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f)
        return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    int st = pclose(f);
    if (out)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have(const std::string& program)
{
    return run("command -v " + program + " >/dev/null") == 0;
}

std::string shq(const std::string& s)
{
    return "'" + s + "'";   // every path here is one of ours, without quotes in it
}

// What the program at path writes started with one argument (by default
// one that is no option: the title line).
std::string title_of(const std::string& path, const char* arg = "title")
{
    Proc p;
    Launch l;
    l.argv = {path, arg};
    l.raw = true;
    if (!spawn(p, l))
        return "(not started)";
    int rc = wait_exit(p, 30000);
    return rc == 0 ? p.out : "(exit code " + std::to_string(rc) + ")";
}

bool executable(const fs::path& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// Every file the installed tree must hold, relative to the prefix.
std::vector<std::string> expected_files()
{
    std::vector<std::string> files = {
        "bin/kivrando",
        "share/man/man1/kivrando.1.gz",
        "share/doc/kivrando/README.md",
        "share/doc/kivrando/SYSOP.md",
        "share/doc/kivrando/copyright",
    };
#ifdef KIVRANDO_MRCD_BIN
    files.push_back("bin/kivrando-mrcd");
    files.push_back("share/man/man1/kivrando-mrcd.1.gz");
    files.push_back("lib/systemd/system/kivrando-mrcd.service");
#endif
#ifdef KIVRANDO_HOST_BIN
    files.push_back("bin/kivrando-host");
    files.push_back("share/man/man1/kivrando-host.1.gz");
#endif
    for (const char* sample : {"KIVRANDO.CFG", "KIVRANDO.ACT"})
        if (fs::exists(fs::path(KIV_SOURCE_DIR) / "share" / sample))
            files.push_back(std::string("share/kivrando/") + sample);
    return files;
}

bool package_installed()
{
    std::string status;
    run("dpkg-query -W -f='${Status}' kivrando", &status);
    return status.find("install ok installed") != std::string::npos;
}

// dpkg refuses to start while another dpkg or apt holds its database lock
// (a developer's apt-get, or need-packages of another build). Such a run is
// tried again, for up to 30 seconds; any other failure is returned at once.
int run_dpkg(const std::string& args, std::string* out)
{
    int rc = -1;
    for (int i = 0; i < 60; ++i) {
        rc = run("dpkg " + args, out);
        if (rc == 0 || out->find("lock") == std::string::npos)
            break;
        usleep(500 * 1000);
    }
    return rc;
}

// One package test at a time on this machine: every build tree's tests
// install the same package into the one dpkg database, so two of them at
// once would remove each other's package. The lock is the kernel's, so it
// goes with a test that dies.
struct MachineLock {
    int fd = -1;
    bool held = false;
    explicit MachineLock(int wait_ms)
    {
        fd = open("/run/lock/kivrando-package-test", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        for (int waited = 0; fd >= 0 && !held; waited += 100) {
            held = flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!held && waited >= wait_ms)
                break;
            if (!held)
                usleep(100 * 1000);
        }
    }
    ~MachineLock()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Removes the package that the test installed on every way out, also after
// a failure.
struct Uninstall {
    bool armed = false;
    ~Uninstall()
    {
        std::string log;
        if (armed && package_installed())
            run_dpkg("--purge kivrando", &log);
    }
};

}   // namespace

TEST(Install, PutsEveryFileWhereUnixKeepsIt)
{
    TempDir prefix;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CMAKE_COMMAND) + " --install " + shq(KIV_BINARY_DIR) + " --prefix " + shq(prefix.path), &log), 0) << log;
    for (const auto& f : expected_files())
        EXPECT_TRUE(fs::is_regular_file(fs::path(prefix.path) / f)) << f;
    EXPECT_TRUE(executable(fs::path(prefix.path) / "bin/kivrando"));
    EXPECT_EQ(title_of(prefix.path + "/bin/kivrando"), TITLE);
    EXPECT_EQ(title_of(prefix.path + "/bin/kivrando", "--version"), VERSION_LINES);
}

#ifdef KIVRANDO_MRCD_BIN
// The bridge's unit starts the bridge where the install put it.
TEST(Install, BridgeUnitNamesTheInstalledBridge)
{
    TempDir prefix;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CMAKE_COMMAND) + " --install " + shq(KIV_BINARY_DIR) + " --prefix " + shq(prefix.path), &log), 0) << log;
    std::string unit = read_file(prefix.path + "/lib/systemd/system/kivrando-mrcd.service");
    EXPECT_NE(unit.find("\nExecStart=" + prefix.path + "/bin/kivrando-mrcd --foreground $KIVRANDO_MRCD_OPTIONS\n"),
              std::string::npos) << unit;
    EXPECT_TRUE(executable(fs::path(prefix.path) / "bin/kivrando-mrcd"));
    std::string out;
    EXPECT_EQ(run(shq(prefix.path + "/bin/kivrando-mrcd") + " --version", &out), 0);
    EXPECT_EQ(out, "kivrando-mrcd " KIV_VERSION " (MRC protocol 1.3.8)\n");
}
#endif

// doc/kivrando/copyright is LICENSE in Debian's machine-readable format:
// the holder and year of its copyright line, and its text word for word once
// the one-blank indent is taken off and each "." line is read as empty.
TEST(Install, CopyrightIsTheLicenceInDebiansFormat)
{
    TempDir prefix;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CMAKE_COMMAND) + " --install " + shq(KIV_BINARY_DIR) + " --prefix " + shq(prefix.path), &log), 0) << log;
    std::string copyright = read_file(prefix.path + "/share/doc/kivrando/copyright");
    std::string licence = read_file(std::string(KIV_SOURCE_DIR) + "/LICENSE");
    ASSERT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    EXPECT_NE(licence.find("\nCopyright (c) 2026, The KIVRANDO developers\n"), std::string::npos);
    const std::string head = "\n\nFiles: *\nCopyright: 2026 The KIVRANDO developers\nLicense: BSD-2-Clause\n";
    std::size_t at = copyright.find(head);
    ASSERT_NE(at, std::string::npos) << copyright;
    std::string text;
    for (std::size_t i = at + head.size(), end; (end = copyright.find('\n', i)) != std::string::npos; i = end + 1) {
        std::string l = copyright.substr(i, end - i);
        ASSERT_TRUE(!l.empty() && l[0] == ' ') << "not a continuation line: '" << l << "'";
        text += (l == " ." ? "" : l.substr(1)) + "\n";
    }
    std::size_t body = licence.find("Redistribution and use");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(text, licence.substr(body));
}

// A tree configured as `make package` configures its own never looks for the
// test and benchmark libraries, and `make package` installs no test or demo
// tool: only the installed programs' build dependencies.
TEST(PackageBuild, LooksForNoTestLibraryAndInstallsNoTestTool)
{
    if (!have("ninja") || !have("make"))
        GTEST_SKIP() << "ninja or make is not installed";
    TempDir dir;
    std::string src = KIV_SOURCE_DIR;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CMAKE_COMMAND) + " -S " + shq(src) + " -B " + shq(dir.path) + " -G Ninja -C " +
                      shq(src + "/cmake/package-build.cmake") + " --trace-expand --trace-redirect=" +
                      shq(dir.path + "/trace.txt"), &log), 0) << log;
    std::string trace = read_file(dir.path + "/trace.txt");
    EXPECT_NE(trace.find("pkg_check_modules(TELNET"), std::string::npos);   // the host's own library
    for (const char* call : {"find_package(GTest", "find_package(benchmark", "VTERM", "vterm", "gtest_discover"})
        EXPECT_EQ(trace.find(call), std::string::npos) << call;

    std::string plan;
    ASSERT_EQ(run("make -n -C " + shq(src) + " package PACKAGE_BUILD=" + shq(dir.path), &plan), 0) << plan;
    std::size_t need = plan.find("need-packages ");
    ASSERT_NE(need, std::string::npos) << plan;
    std::string line = plan.substr(need, plan.find('\n', need) - need) + " ";
    EXPECT_NE(line.find(" libtelnet-dev "), std::string::npos) << line;
    for (const char* pkg : {" libgtest-dev ", " libvterm-dev ", " libbenchmark-dev ", " tmux ", " telnet "})
        EXPECT_EQ(line.find(pkg), std::string::npos) << pkg << " in: " << line;
    EXPECT_EQ(plan.find("need-packages", need + 1), std::string::npos) << plan;   // and no second list
}

#ifdef KIVRANDO_HOST_BIN
// The installed host lays its sandbox out from the installed samples, found
// beside it in share/kivrando, not from the tree it was built in.
TEST(Install, HostTakesTheInstalledSamples)
{
    TempDir prefix;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CMAKE_COMMAND) + " --install " + shq(KIV_BINARY_DIR) + " --prefix " + shq(prefix.path), &log), 0) << log;
    std::string act = prefix.path + "/share/kivrando/KIVRANDO.ACT";
    std::string marked = read_file(act) + "MARKED\nmine\nothers\ntarget\n";
    write_file(act, marked);
    std::string sandbox = prefix.path + "/sandbox";
    ASSERT_EQ(run(shq(prefix.path + "/bin/kivrando-host") + " init " + shq(sandbox) + " --nodes 2", &log), 0) << log;
    EXPECT_EQ(read_file(sandbox + "/node1/KIVRANDO.ACT"), marked);
    EXPECT_EQ(read_file(sandbox + "/node2/KIVRANDO.ACT"), marked);
}
#endif

TEST(Install, ManPagesFormatWithoutWarnings)
{
    if (!have("groff"))
        GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"kivrando.1", "kivrando-host.1", "kivrando-mrcd.1"}) {
        SCOPED_TRACE(page);
        std::string src = std::string(KIV_SOURCE_DIR) + "/man/" + page;
        std::string out;
        EXPECT_EQ(run("groff -man -Tutf8 -ww -z " + shq(src), &out), 0);
        EXPECT_EQ(out, "");
    }
}

TEST(Package, InstallsWithDpkgRunsAndRemoves)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root";
    if (!have("dpkg") || !have("dpkg-deb"))
        GTEST_SKIP() << "dpkg is not installed";
    TempDir dir;
    std::string log;
    ASSERT_EQ(run(shq(KIV_CPACK_COMMAND) + " -G DEB --config " + shq(std::string(KIV_BINARY_DIR) + "/CPackConfig.cmake") + " -B " + shq(dir.path), &log), 0) << log;
    std::string deb;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".deb")
            deb = e.path();
    ASSERT_FALSE(deb.empty()) << log;

    std::string field;
    run("dpkg-deb -f " + shq(deb) + " Package Version", &field);
    EXPECT_EQ(field, "Package: kivrando\nVersion: " KIV_VERSION "\n");
    run("dpkg-deb -f " + shq(deb) + " Depends", &field);
    EXPECT_NE(field.find("libstdc++6"), std::string::npos) << field;
#ifdef KIVRANDO_MRCD_BIN
    EXPECT_NE(field.find("libssl3"), std::string::npos) << field;   // the bridge's TLS
#endif

    // Waits stay well inside the test's time limit: a busy machine skips.
    MachineLock lock(60000);
    if (!lock.held)
        GTEST_SKIP() << "another package test has held the machine for 60 s";
    if (package_installed())
        GTEST_SKIP() << "a kivrando package is already installed here; the test does not replace it";
    Uninstall guard;
    guard.armed = true;
    ASSERT_EQ(run_dpkg("-i " + shq(deb), &log), 0) << log;
    ASSERT_TRUE(package_installed());
    for (const auto& f : expected_files())
        EXPECT_TRUE(fs::is_regular_file("/usr/" + f)) << f;
#ifdef KIVRANDO_MRCD_BIN
    EXPECT_NE(read_file("/usr/lib/systemd/system/kivrando-mrcd.service").find("\nExecStart=/usr/bin/kivrando-mrcd "),
              std::string::npos);
#endif
    EXPECT_EQ(title_of("/usr/bin/kivrando"), TITLE);
    EXPECT_EQ(title_of("/usr/bin/kivrando", "--version"), VERSION_LINES);
    if (have("man")) {
        std::string where;
        EXPECT_EQ(run("man -w kivrando", &where), 0) << where;
        EXPECT_EQ(where, "/usr/share/man/man1/kivrando.1.gz\n");
    }

    ASSERT_EQ(run_dpkg("--purge kivrando", &log), 0) << log;
    EXPECT_FALSE(package_installed());
    EXPECT_FALSE(fs::exists("/usr/bin/kivrando"));
    EXPECT_FALSE(fs::exists("/usr/share/man/man1/kivrando.1.gz"));
}
