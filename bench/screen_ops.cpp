// write(2) calls and bytes for one menu screen and one four-way screen,
// beside the number of text operations that drew them. The program runs
// the real menu and four-way chat in-process on a fixture BBS, with keys
// from a pipe. The linker wraps (--wrap) the five text operations and
// write, so every call that one area makes into the output writer is
// counted, and every write that reaches the kernel; calls inside the
// writer itself are not wrapped and so not counted twice.
#include "cb/cb.h"
#include "control/control.h"
#include "host/fixture.h"
#include "node/node.h"
#include "node/user.h"
#include "term/term.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

struct Count {
    long ops = 0, writes = 0, bytes = 0;
};
Count now;
int counted_fd = -1;
Count menu_from, menu_to, fw_from, fw_to;
int onek_calls = 0, fw_inkeys = -1;

Count minus(const Count& a, const Count& b) { return {a.ops - b.ops, a.writes - b.writes, a.bytes - b.bytes}; }

}  // namespace

// The wrapped functions keep their C++ names; the linker adds the prefixes.
extern "C" {
void __real__Z6outstrPKc(const char* s);
void __real__Z4plnrPKcz(const char* fmt, ...);
void __real__Z4plcrPKcz(const char* fmt, ...);
void __real__Z2nlv();
void __real__Z6outchrc(char c);
char __real__Z4onekPc(char* s);
char __real__Z5inkeyv();
void __real__Z13four_way_chatv();
ssize_t __real_write(int fd, const void* p, size_t n);

void __wrap__Z6outstrPKc(const char* s) { ++now.ops; __real__Z6outstrPKc(s); }
void __wrap__Z2nlv() { ++now.ops; __real__Z2nlv(); }
void __wrap__Z6outchrc(char c) { ++now.ops; __real__Z6outchrc(c); }

// plnr and plcr format into their buffer of PL_SIZE and write the result;
// formatting here into the same size and handing the text on whole gives
// the same bytes.
void __wrap__Z4plnrPKcz(const char* fmt, ...)
{
    char b[PL_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    ++now.ops;
    __real__Z4plnrPKcz("%s", b);
}

void __wrap__Z4plcrPKcz(const char* fmt, ...)
{
    char b[PL_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    ++now.ops;
    __real__Z4plcrPKcz("%s", b);
}

// The second menu screen lies between the first key's return and the
// second key's wait.
char __wrap__Z4onekPc(char* s)
{
    if (++onek_calls == 2)
        menu_to = now;
    char c = __real__Z4onekPc(s);
    if (onek_calls == 1)
        menu_from = now;
    return c;
}

// The four-way screen lies between the entry and the first key test.
void __wrap__Z13four_way_chatv()
{
    fw_from = now;
    fw_inkeys = 0;
    __real__Z13four_way_chatv();
}

char __wrap__Z5inkeyv()
{
    if (fw_inkeys == 0)
        fw_to = now;
    if (fw_inkeys >= 0)
        ++fw_inkeys;
    return __real__Z5inkeyv();
}

ssize_t __wrap_write(int fd, const void* p, size_t n)
{
    if (fd == counted_fd) {
        ++now.writes;
        now.bytes += static_cast<long>(n);
    }
    return __real_write(fd, p, n);
}
}

namespace {

void write_file(const std::string& fn, const std::string& bytes)
{
    std::FILE* f = std::fopen(fn.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Four instances: this one, a caller in CB chat, one reading messages, one
// waiting for a call; the user list names them.
void fixture(const std::string& dir)
{
    std::filesystem::create_directories(dir + "/chat");
    std::snprintf(datadir.data(), datadir.size(), "%s/", dir.c_str());
    std::snprintf(chatdir.data(), chatdir.size(), "%s/chat/", dir.c_str());
    const std::uint16_t locs[] = {0, LOC_KIVRANDO, LOC_KIVRANDO, 29, LOC_WAITING};
    const std::uint16_t sublocs[] = {0, 0, 7, 0, 0};
    std::vector<Instancerec> records(5);
    for (int i = 0; i <= 4; ++i) {
        records[i].number = static_cast<std::int16_t>(i);
        records[i].user = static_cast<std::int16_t>(i < 4 ? i : 0);
        records[i].loc = locs[i];
        records[i].subloc = sublocs[i];
    }
    write_file(dir + "/INSTANCE.DAT", instance_file(records));
    write_file(dir + "/USER.LST", user_file({"SYSOP", "ALICE", "BOB"}));
    node = 1;
    usernum = 1;
    put_text(username, "SYSOP");
    ansi = 1;
    cb_delay = 5;
    for (int n = 1; n <= COLOURED_NODES; ++n)
        std::snprintf(nclr[static_cast<std::size_t>(n)].data(), COLOUR_SIZE, "\003%c", 65 + FIXTURE_COLOURS[n - 1]);
}

void show(const char* name, const Count& c, bool last)
{
    std::printf("\"%s\": {\"ops\": %ld, \"writes\": %ld, \"bytes\": %ld}%s", name, c.ops, c.writes, c.bytes, last ? "" : ", ");
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/kivscreen.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    fixture(dir);
    int keys[2];
    if (pipe(keys) != 0)
        return 1;
    // L: the menu again; 4: four-way chat; ESC followed by another byte is
    // the key ESC at once: back to the menu; Q: quit. The pipe stays open
    // meanwhile: its end would be the caller hanging up.
    const char typed[] = "L4\033Q";
    if (write(keys[1], typed, sizeof typed - 1) < 0)
        return 1;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    counted_fd = devnull;
    console_fds(keys[0], devnull);
    main_menu();
    std::filesystem::remove_all(dir);
    std::printf("{");
    show("menu", minus(menu_to, menu_from), false);
    show("fourway", fw_inkeys > 0 ? minus(fw_to, fw_from) : Count{}, true);
    std::printf("}\n");
    return 0;
}
