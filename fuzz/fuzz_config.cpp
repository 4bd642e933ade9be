// The start-up readers on any content: KIVRANDO.CFG, the value of
// WWIV_INSTANCE and the chain file are written from the input, then
// get_info loads them (inputs the start refuses are skipped). Every global
// must come out terminated within its field, and every colour code must be
// three bytes starting with \003.
#include "fuzzutil.h"

#include "control/control.h"
#include "node/node.h"
#include "term/term.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <std::size_t N>
void check_text(const std::array<char, N>& a, const char* what)
{
    fuzz_check(std::memchr(a.data(), 0, N) != nullptr, what);
}

// The line reader alone, on the cfg bytes with a limit of the input's
// choosing: it never writes more than limit bytes, terminator included.
void check_reader(const std::string& bytes, int limit)
{
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f)
        return;
    char buf[128];
    std::memset(buf, 0x55, sizeof buf);
    int lines = 0;
    while (read_text_line(f, buf, limit) && lines < 1000) {
        ++lines;
        fuzz_check(std::strlen(buf) < static_cast<std::size_t>(limit), "line longer than its limit");
    }
    for (std::size_t i = static_cast<std::size_t>(limit); i < sizeof buf; ++i)
        fuzz_check(static_cast<unsigned char>(buf[i]) == 0x55, "line reader wrote past its limit");
    std::fclose(f);
}

// Line n of bytes as the start-up reads it (79 characters a read), without
// its line end; "" when the file is shorter.
std::string line_of(const std::string& bytes, int n)
{
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f)
        return "";
    char buf[LINE_SIZE] = "";
    bool got = true;
    for (int l = 1; l <= n && got; ++l)
        got = read_text_line(f, buf, 79);
    std::fclose(f);
    std::string s = got ? buf : "";
    return s.substr(0, s.find('\n'));
}

// The start refuses these (exit code 255; the door tests show it): an
// instance outside 1 to 999, a directory line too long to hold, a chain
// file longer than any.
bool refused(const std::string& inst, const std::string& cfg, const std::string& chain)
{
    return instance_number(inst.c_str()) < 0 || line_of(cfg, 3).size() > DIR_LINE_MAX ||
           line_of(chain, 18).size() > DIR_LINE_MAX || chain.size() > static_cast<std::size_t>(DROP_BYTES_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::string inst = in.ConsumeRandomLengthString(12);
    std::string cfg = in.ConsumeRandomLengthString(2048);
    std::string chain = in.ConsumeRemainingBytesAsString();
    if (inst.find('\0') != std::string::npos)
        inst.resize(inst.find('\0'));
    if (!cfg.empty())
        check_reader(cfg, static_cast<unsigned char>(cfg[0]) % 100 + 1);

    fuzz_dir();
    if (refused(inst, cfg, chain))
        return 0;
    char fn[16];
    chain_name(instance_number(inst.c_str()), fn, sizeof fn);
    fuzz_write("KIVRANDO.CFG", cfg);
    fuzz_write(fn, chain);
    setenv("WWIV_INSTANCE", inst.c_str(), 1);
    std::string wire;
    out_capture(&wire);
    get_info();
    out_capture(nullptr);
    fuzz_check(wire.empty(), "start-up wrote a message with every file present");
    std::remove(fn);

    check_text(chatdir, "chatdir not terminated");
    check_text(datadir, "datadir not terminated");
    check_text(username, "username not terminated");
    fuzz_check(std::strlen(chatdir.data()) <= 48 && std::strlen(datadir.data()) <= 48, "directory longer than 48");
    fuzz_check(std::strlen(username.data()) <= 30, "name longer than 30");
    fuzz_check(node >= 1 && node <= NODE_MAX, "instance outside 1 to 999");
    fuzz_check(usernum >= -32768 && usernum <= 32767, "number beyond 16 bits");
    for (int i = 1; i <= COLOURED_NODES; ++i)
        fuzz_check(nclr[i][0] == '\003' || nclr[i][0] == 0, "colour code without \\003");
    return 0;
}
