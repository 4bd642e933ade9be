// The dry run against the guide's layout: users outside the BBS's group
// may neither read nor search the chat and data directories nor read the
// door's files in them. The guide's modes (directories 2770, files 0660)
// pass; anything that grants "other" a bit is listed, directory by
// directory and file by file, and files that are not the door's are left
// alone.
#include "support/bbs.h"

#include "host/fixture.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 10000;

// The board's shared directories and every file in them set to these modes.
void set_modes(const Bbs& b, mode_t dirs, mode_t files)
{
    for (const std::string& d : {b.data, b.chat}) {
        for (const auto& e : fs::directory_iterator(d))
            if (e.is_regular_file()) {
                ASSERT_EQ(chmod(e.path().c_str(), files), 0);
            }
        ASSERT_EQ(chmod(d.c_str(), dirs), 0);
    }
}

}  // namespace

TEST(CheckModes, GuidesLayoutPassesAndAnOpenOneIsListed)
{
    struct Case {
        const char* what;
        mode_t dirs, files;
    };
    const Case cases[] = {
        {"the guide's layout", 02770, 0660},
        {"files only the owner may touch", 02770, 0600},
        {"others may search and read", 02775, 0664},
        {"others may only search the directories", 02771, 0660},
        {"others may write the files", 02770, 0662},
        {"open to all", 0777, 0666},
    };
    const char* const chat_files[] = {"CHANEL07.CB"};
    const char* const data_files[] = {"INSTANCE.DAT", "USER.LST", "KIVRANDO.LIV", "MSG00000.002"};
    char mode[8];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bbs b(2);
        std::vector<std::string> problems;
        auto open = [&](std::string what, mode_t m, const char* fix) {
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(m));
            problems.push_back(what + " is open to users outside the BBS's group (mode " + mode + fix);
        };
        const char* dir_fix = "): make it 2770, so that they can neither read nor search it.";
        const char* file_fix = "): chmod o-rwx it; the door makes its files 0660.";
        if (c.dirs & 07) {
            open("The chat directory " + b.chat, c.dirs, dir_fix);
            open("The data directory " + b.data, c.dirs, dir_fix);
        }
        for (const char* f : chat_files) {
            write_file(b.chat + f, "");
            if (c.files & 07)
                open(b.chat + f, c.files, file_fix);
        }
        for (const char* f : data_files) {
            write_file(b.data + f, "");
            if (c.files & 07)
                open(b.data + f, c.files, file_fix);
        }
        write_file(b.chat + "notes.txt", "");   // no file of the door's
        set_modes(b, c.dirs, c.files);
        write_file(b.dir.path + "/door32.sys", door32_file(2, 2, "ALICE", 1));
        Launch l;
        l.argv = {KIVRANDO_BIN, "--check", "--dropfile=door32.sys", "--config=node1", "--data=data/"};
        l.cwd = b.dir.path;
        l.raw = true;
        Proc p;
        ASSERT_TRUE(spawn(p, l));
        EXPECT_EQ(wait_exit(p, WAIT_MS), problems.empty() ? 0 : 1) << p.out;
        std::size_t listed = 0;
        for (std::size_t at = p.out.find("problem: "); at != std::string::npos; at = p.out.find("problem: ", at + 1))
            ++listed;
        EXPECT_EQ(listed, problems.size()) << p.out;
        for (const std::string& want : problems)
            EXPECT_NE(p.out.find("problem: " + want), std::string::npos) << want << "\n" << p.out;
        if (problems.empty()) {
            EXPECT_NE(p.out.find("No problems found."), std::string::npos) << p.out;
        }
        EXPECT_EQ(p.out.find("notes.txt"), std::string::npos) << p.out;
    }
}

// The board as the sandbox lays it out is the guide's layout.
TEST(CheckModes, SandboxIsLaidOutAsTheGuideSays)
{
    Bbs b(2);
    for (const std::string& d : {b.data, b.chat}) {
        struct stat st {};
        ASSERT_EQ(stat(d.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02770u) << d;
    }
    for (const char* f : {"INSTANCE.DAT", "USER.LST"}) {
        struct stat st {};
        ASSERT_EQ(stat((b.data + f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << f;
    }
}
