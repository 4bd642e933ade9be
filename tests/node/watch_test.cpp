// The watch of a door's own files, on a real directory: the file itself is
// heard (a record, deleted, created again, replaced, renamed away), other
// files of its directory are not, names that appear among the arrivals
// are handed over one by one, and a watch that can no longer hear
// everything says so and ends.
#include "node/node.h"
#include "support/pty.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool readable(int fd)
{
    pollfd pf{fd, POLLIN, 0};
    return poll(&pf, 1, 0) == 1;
}

void append(const std::string& fn, const char* text = "abcdefg")
{
    std::FILE* f = std::fopen(fn.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

void names_to(const char* name, void* ctx)
{
    static_cast<std::vector<std::string>*>(ctx)->push_back(name);
}

struct Step {
    const char* what;
    void (*act)(const std::string& dir);
    bool heard;   // the file watched (dir/CHANEL07.CB) may have changed
    bool wakes;   // a door asleep on the watch wakes (and finds nothing of its own)
};

// Each step in turn on one watch of dir/CHANEL07.CB, which starts out as
// an empty file.
const Step steps[] = {
    {"a record appended", [](const std::string& d) { append(d + "/CHANEL07.CB"); }, true, false},
    {"the file read", [](const std::string& d) { read_file(d + "/CHANEL07.CB"); }, false, false},
    {"another channel's record", [](const std::string& d) { append(d + "/CHANEL08.CB"); }, false, false},
    {"another file created", [](const std::string& d) { write_file(d + "/NOISE.1", ""); }, false, false},
    {"another file removed", [](const std::string& d) { fs::remove(d + "/NOISE.1"); }, false, false},
    {"the file deleted", [](const std::string& d) { fs::remove(d + "/CHANEL07.CB"); }, true, false},
    {"another file created while it is gone", [](const std::string& d) { write_file(d + "/NOISE.2", ""); }, false, true},
    {"the file created again", [](const std::string& d) { write_file(d + "/CHANEL07.CB", ""); }, true, false},
    {"a record to the new file", [](const std::string& d) { append(d + "/CHANEL07.CB"); }, true, false},
    {"names created after it", [](const std::string& d) { write_file(d + "/NOISE.3", ""); }, false, false},
    {"another file renamed onto it",
     [](const std::string& d) {
         write_file(d + "/NEW.CB", "");
         fs::rename(d + "/NEW.CB", d + "/CHANEL07.CB");
     },
     true, false},
    {"a record to the replacement", [](const std::string& d) { append(d + "/CHANEL07.CB"); }, true, false},
    {"the file renamed away", [](const std::string& d) { fs::rename(d + "/CHANEL07.CB", d + "/OLD.CB"); }, true, false},
    {"a record to it under its new name", [](const std::string& d) { append(d + "/OLD.CB"); }, false, false},
    {"a file linked in under the name", [](const std::string& d) { fs::create_hard_link(d + "/OLD.CB", d + "/CHANEL07.CB"); }, true, false},
};

}  // namespace

TEST(FileWatch, HearsItsOwnFileAndNothingElse)
{
    TempDir dir;
    std::string cf = dir.path + "/CHANEL07.CB";
    write_file(cf, "");
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, cf.c_str())) << "the test directory should be on a local file system";
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(dir.path);
        EXPECT_EQ(readable(w.fd), s.heard || s.wakes);   // a door asleep on it would wake
        EXPECT_EQ(watch_take(w).file, s.heard);
        EXPECT_FALSE(readable(w.fd));
        ASSERT_GE(w.fd, 0);
    }
    watch_end(w);
    EXPECT_EQ(w.fd, -1);
}

// A file that does not exist yet is heard of once it is created (names
// that appear in its directory meanwhile wake the watch, and are told
// apart by name); from then on they no longer wake it.
TEST(FileWatch, AFileNotYetThereIsHeardWhenItIsCreated)
{
    TempDir dir;
    std::string cf = dir.path + "/CHATFILE.FOR";
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, cf.c_str()));
    write_file(dir.path + "/OTHER", "");
    EXPECT_TRUE(readable(w.fd));
    EXPECT_FALSE(watch_take(w).file);
    write_file(cf, "");
    EXPECT_TRUE(watch_take(w).file);
    write_file(dir.path + "/OTHER2", "");
    EXPECT_FALSE(readable(w.fd));
    append(cf);
    EXPECT_TRUE(watch_take(w).file);
}

// Another file watched in its place: only the new one is heard.
TEST(FileWatch, WatchingAnotherFileForgetsTheFirst)
{
    TempDir dir;
    write_file(dir.path + "/CHANEL01.CB", "");
    write_file(dir.path + "/CHANEL02.CB", "");
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, (dir.path + "/CHANEL01.CB").c_str()));
    ASSERT_TRUE(watch_file(w, (dir.path + "/CHANEL02.CB").c_str()));
    EXPECT_FALSE(watch_take(w).file);   // the first watch's farewell
    append(dir.path + "/CHANEL01.CB");
    EXPECT_FALSE(readable(w.fd));
    append(dir.path + "/CHANEL02.CB");
    EXPECT_TRUE(watch_take(w).file);
}

// The arrivals' names, one by one and only those that appear; the file in
// the same directory shares its watch of names while it is missing.
TEST(FileWatch, ArrivalsAreHandedOverByName)
{
    TempDir dir;
    write_file(dir.path + "/MSG00000.003", "");
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, (dir.path + "/CHANEL07.CB").c_str()));   // not there: the names watched for it
    ASSERT_TRUE(watch_arrivals(w, (dir.path + "/INSTANCE.DAT").c_str()));
    std::vector<std::string> names;
    write_file(dir.path + "/TMSG001.003", "");
    fs::rename(dir.path + "/TMSG001.003", dir.path + "/MSG00001.003");
    append(dir.path + "/MSG00000.003");       // a change, not a name that appears
    fs::remove(dir.path + "/MSG00000.003");
    Heard h = watch_take(w, names_to, &names);
    EXPECT_FALSE(h.file);
    EXPECT_FALSE(h.lost);
    EXPECT_EQ(names, (std::vector<std::string>{"TMSG001.003", "MSG00001.003"}));
    names.clear();
    write_file(dir.path + "/CHANEL07.CB", "");   // the file appears: watched itself from now on
    EXPECT_TRUE(watch_take(w, names_to, &names).file);
    EXPECT_EQ(names, (std::vector<std::string>{"CHANEL07.CB"}));
    names.clear();
    write_file(dir.path + "/MSG00002.003", "");   // the arrivals still come
    EXPECT_FALSE(watch_take(w, names_to, &names).file);
    EXPECT_EQ(names, (std::vector<std::string>{"MSG00002.003"}));
}

// More events than the kernel queues: some were dropped, so everything is
// to be looked at, and the watch goes on hearing what comes after.
TEST(FileWatch, AnOverflowedQueueSaysLookAtEverythingAndGoesOn)
{
    TempDir dir;
    std::string cf = dir.path + "/CHANEL07.CB";
    write_file(cf, "");
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, cf.c_str()));
    ASSERT_TRUE(watch_arrivals(w, cf.c_str()));
    long queued = 16384;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%ld", &queued) != 1)
            queued = 16384;
        std::fclose(f);
    }
    // Two events a turn, none like the one before it (the kernel folds
    // those into one).
    for (long i = 0; i <= queued / 2 + 1; ++i) {
        write_file(dir.path + "/N" + std::to_string(i), "");
        append(cf, "x");
    }
    int names = 0;
    Heard h = watch_take(w, [](const char*, void* n) { ++*static_cast<int*>(n); }, &names);
    EXPECT_TRUE(h.lost);
    EXPECT_TRUE(h.file);
    ASSERT_GE(w.fd, 0);
    append(cf);
    EXPECT_TRUE(watch_take(w).file);
}

TEST(FileWatch, ARemovedDirectoryEndsTheWatch)
{
    TempDir dir;
    std::string sub = dir.path + "/chat";
    fs::create_directory(sub);
    Watch w;
    ASSERT_TRUE(watch_start(w));
    ASSERT_TRUE(watch_file(w, (sub + "/CHANEL07.CB").c_str()));
    fs::remove(sub);
    Heard h = watch_take(w);
    EXPECT_TRUE(h.file);
    EXPECT_TRUE(h.lost);
    EXPECT_EQ(w.fd, -1);
}

TEST(FileWatch, NoWatchWhereTheDirectoryIsMissing)
{
    TempDir dir;
    Watch w;
    ASSERT_TRUE(watch_start(w));
    EXPECT_FALSE(watch_file(w, (dir.path + "/missing/CHANEL07.CB").c_str()));
    EXPECT_EQ(w.fd, -1);
}
