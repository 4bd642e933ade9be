// The fixture writer of a sandbox BBS.
#include "host/fixture.h"

#include "control/control.h"
#include "node/node.h"
#include "node/user.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

constexpr int CHAIN_LINES = 32;
constexpr std::size_t DOORSYS_LINES = 52;

template <std::size_t N>
void append(std::string& all, const std::array<std::uint8_t, N>& b)
{
    all.append(reinterpret_cast<const char*>(b.data()), b.size());
}

// A shared file, written under the writers' lock as a BBS would, and
// readable and writable by the owner and the group only, as the guide's
// layout has it whatever the umask.
bool write_shared(const std::string& path, std::string_view bytes)
{
    int h = open_w(path.c_str(), ACCESS_NONE);
    if (h < 0)
        return false;
    bool ok = sh_write(h, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    sh_close(h);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write,
                    ec);
    return ok && !ec;
}

bool write_plain(const std::string& path, std::string_view bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace

std::string instance_file(int nodes)
{
    std::vector<Instancerec> records(static_cast<std::size_t>(nodes < 0 ? 0 : nodes) + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].number = static_cast<std::int16_t>(i);
        records[i].loc = i == 0 ? 0 : LOC_WAITING;   // record 0 is never shown
    }
    return instance_file(records);
}

std::string instance_file(const std::vector<Instancerec>& records)
{
    std::string all;
    for (const Instancerec& r : records) {
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        encode(r, b);
        append(all, b);
    }
    return all;
}

std::string user_file(const std::vector<std::string>& users)
{
    std::string all(USERREC_SIZE, '\0');   // user number 0 has no record
    for (const auto& name : users) {
        Userrec u;
        put_text(u.name, name);
        std::array<std::uint8_t, USERREC_SIZE> b{};
        encode(u, b);
        append(all, b);
    }
    return all;
}

std::string cfg_file(std::string_view chatdir, int cb_delay)
{
    std::string s = "KIVRANDO configuration (sandbox BBS)\r\n"
                    "Line 3: the chat directory; lines 4 to 11: colours of instances 1 to 8; line 12: CB interval\r\n";
    s += std::string(chatdir) + "\r\n";
    for (int c : FIXTURE_COLOURS)
        s += std::to_string(c) + "\r\n";
    s += std::to_string(cb_delay) + "\r\n";
    return s;
}

std::string chain_file(int user, std::string_view name, int ansi, std::string_view datadir)
{
    std::string lines[CHAIN_LINES + 1];
    for (auto& l : lines)
        l = "0";
    lines[1] = std::to_string(user);
    lines[2] = std::string(name);
    lines[3] = std::string(name);             // real name
    lines[9] = std::to_string(SCREEN_COLS);   // screen width
    lines[10] = std::to_string(SCREEN_ROWS);  // screen lines
    lines[14] = ansi ? "1" : "0";
    lines[15] = "1";                          // a remote caller
    lines[18] = std::string(datadir);
    lines[22] = "KIVRANDO sandbox";
    std::string text;
    for (int i = 1; i <= CHAIN_LINES; ++i)
        text += lines[i] + "\r\n";
    return text;
}

namespace {

// The lines [1..] of a drop file, each with CR LF.
std::string drop_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 1; i < lines.size(); ++i)
        text += lines[i] + "\r\n";
    return text;
}

}  // namespace

std::string door32_file(int node, int user, std::string_view name, int ansi)
{
    return drop_text({"", "2", "-1", "115200", "KIVRANDO sandbox", std::to_string(user), std::string(name),
                      std::string(name), "100", std::to_string(FIXTURE_MINUTES), ansi ? "1" : "0",
                      std::to_string(node)});
}

std::string doorsys_file(int node, int user, std::string_view name, int ansi, std::string_view dir)
{
    std::vector<std::string> lines(DOORSYS_LINES + 1, "0");
    const std::pair<int, std::string> set[] = {
        {1, "COM1:"}, {2, "38400"}, {3, "8"}, {4, std::to_string(node)}, {5, "38400"}, {6, "Y"}, {7, "N"},
        {8, "Y"}, {9, "Y"}, {10, std::string(name)}, {11, "Sandbox"}, {12, "000 000-0000"},
        {13, "000 000-0000"}, {14, "SECRET"}, {15, "100"}, {17, "01/01/26"}, {18, std::to_string(FIXTURE_MINUTES * 60)}, {19, std::to_string(FIXTURE_MINUTES)},
        {20, ansi ? "GR" : "NG"}, {21, std::to_string(SCREEN_ROWS)}, {22, "Y"}, {23, ""}, {24, ""},
        {25, "12/31/99"}, {26, std::to_string(user)}, {27, "Z"}, {31, "9999"}, {32, "01/01/00"},
        {33, std::string(dir)}, {34, std::string(dir)}, {35, "SYSOP"}, {36, std::string(name)}, {37, "00:00"},
        {38, "Y"}, {39, "N"}, {40, "Y"}, {41, "7"}, {43, "01/01/26"}, {44, "00:00"}, {45, "00:00"},
        {46, "9999"}, {50, ""},
    };
    for (const auto& [at, text] : set)
        lines[static_cast<std::size_t>(at)] = text;
    return drop_text(lines);
}

std::string chain_file_name(int n)
{
    char fn[16];
    chain_name(n, fn, sizeof fn);
    return fn;
}

std::string fixture_node_dir(const std::string& dir, int n)
{
    return dir + "/node" + std::to_string(n);
}

bool shared_dir(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    // Set-group-id: files made there take the directory's group. Where the
    // kernel will not set it (a directory of a group the user is not in),
    // it leaves the bit off without an error.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid, ec);
    return !ec;
}

bool write_sandbox(const std::string& dir, int nodes, const std::vector<std::string>& users, std::string_view cfg,
                   std::string_view act, bool lower)
{
    namespace fs = std::filesystem;
    auto name = [lower](const char* upper) { return lower ? lower_case(upper) : std::string(upper); };
    std::error_code ec;
    bool ok = shared_dir(dir + "/data") && shared_dir(dir + "/chat");
    ok = ok && write_shared(dir + "/data/" + name("USER.LST"), user_file(users));
    for (int n = 1; ok && n <= nodes; ++n) {
        std::string nd = fixture_node_dir(dir, n);
        fs::create_directories(nd, ec);
        ok = !ec && write_plain(nd + "/" + name("KIVRANDO.CFG"), cfg);
        if (ok && !act.empty())
            ok = write_plain(nd + "/" + name("KIVRANDO.ACT"), act);
    }
    return ok && write_shared(dir + "/data/" + name("INSTANCE.DAT"), instance_file(nodes));
}

std::string lower_case(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
