// The shared scratch directory, key pipe and checks of the fuzz targets.
#include "fuzzutil.h"

#include "cb/cb.h"
#include "node/node.h"
#include "term/term.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string dir;
int key_pipe[2] = {-1, -1};

void remove_dir()
{
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

}  // namespace

const std::string& fuzz_dir()
{
    if (dir.empty()) {
        // Under KIV_FUZZ_TMP when run.sh gives one (it removes it, also
        // after a finding, when no exit handler runs); else memory-backed
        // where there is one, since every run writes its files anew.
        const char* base = std::getenv("KIV_FUZZ_TMP");
        if (!base)
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string t = std::string(base) + "/kf.XXXXXX";
        char tmpl[128];
        std::snprintf(tmpl, sizeof tmpl, "%s", t.c_str());
        if (!mkdtemp(tmpl))
            fuzz_fail("mkdtemp");
        dir = tmpl;
        std::filesystem::create_directories(dir + "/data");
        std::filesystem::create_directories(dir + "/chat");
        std::atexit(remove_dir);
        if (chdir(dir.c_str()) != 0)
            fuzz_fail("chdir");
    }
    return dir;
}

void fuzz_write(const std::string& name, std::string_view bytes)
{
    std::string path = fuzz_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        fuzz_fail("cannot write a scratch file");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void fuzz_input(std::string_view bytes)
{
    if (key_pipe[0] < 0 && pipe2(key_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fuzz_fail("pipe");
    char b[256];
    while (read(key_pipe[0], b, sizeof b) > 0) {
    }
    if (!bytes.empty() && write(key_pipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fuzz_fail("key pipe full");
    console_fds(key_pipe[0], STDOUT_FILENO);
}

void fuzz_keys(std::size_t n)
{
    fuzz_input(std::string(n, 'x'));
}

void fuzz_globals(int n, int ansi_on)
{
    const std::string& d = fuzz_dir();
    node = n;
    usernum = 1;
    std::snprintf(username.data(), username.size(), "FUZZER");
    std::snprintf(chatdir.data(), chatdir.size(), "%s/chat/", d.c_str());
    std::snprintf(datadir.data(), datadir.size(), "%s/data/", d.c_str());
    ansi = ansi_on;
    ansi_xy = 0;
    cb_delay = 1;
    const char letters[] = "CDGFBEHc";
    for (int i = 1; i <= COLOURED_NODES; ++i)
        nclr[i] = {'\003', letters[i - 1], 0};
}

void fuzz_fail(const char* why)
{
    std::fprintf(stderr, "fuzz finding: %s\n", why);
    std::abort();
}

void fuzz_check_wire(std::string_view wire, int ansi_on)
{
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\n')
            fuzz_check(i > 0 && wire[i - 1] == '\r', "LF without CR on the wire");
        if (!ansi_on)
            fuzz_check(static_cast<unsigned char>(wire[i]) < 128, "byte above 127 for a caller without ANSI");
    }
}

bool fuzz_utf8_without_c1(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes.size())
            return false;
        unsigned cp = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c >> 6) != 2)
                return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        if (cp >= 0x80 && cp < 0xA0)
            return false;
        i += n;
    }
    return true;
}
