// The sandbox BBS: a data directory with INSTANCE.DAT and USER.LST, a chat
// directory, and one working directory per node with KIVRANDO.CFG and the
// sample KIVRANDO.ACT. Records are written with the door's own encoders
// through its shared-file layer, exactly as a BBS would keep them.
#include "host/host.h"
#include "node/user.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CFG_LINES = 12;   // the door reads twelve configuration lines

// The configuration used when the sample is missing: instance colours 1 to 8
// and a CB interval of half a second.
constexpr const char* default_cfg[CFG_LINES] = {
    "KIVRANDO configuration (development host sandbox)",
    "Line 3: the chat directory; lines 4 to 11: colours of instances 1 to 8; line 12: CB interval",
    NODE_CHATDIR, "2", "3", "6", "5", "1", "4", "7", "34", "5",
};

// A sample file: from share/kivrando beside an installed host, else from
// the source tree the host was built from.
std::string sample_path(const char* name)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string exe(self, static_cast<std::size_t>(n));
        std::string installed = exe.substr(0, exe.rfind('/')) + "/../share/kivrando/" + name;
        if (exist(installed.c_str()))
            return installed;
    }
    return std::string(KIV_SHARE_DIR) + "/" + name;
}

std::string slurp(const std::string& path, bool& ok)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    ok = static_cast<bool>(f);
    return s.str();
}

bool spill(const std::string& path, std::string_view bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// The sample configuration with its chat directory line pointed at the
// sandbox's chat directory; the built-in one when the sample is missing.
std::string node_cfg()
{
    bool ok = false;
    std::string sample = slurp(sample_path("KIVRANDO.CFG"), ok);
    std::vector<std::string> lines;
    std::istringstream in(sample);
    for (std::string l; ok && std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    if (lines.size() < CFG_LINES)
        lines.assign(std::begin(default_cfg), std::end(default_cfg));
    lines[2] = NODE_CHATDIR;
    std::string cfg;
    for (const auto& l : lines)
        cfg += l + "\r\n";
    return cfg;
}

bool write_shared(const std::string& path, std::string_view bytes)
{
    int h = open_w(path.c_str(), ACCESS_NONE);
    if (h < 0)
        return false;
    bool ok = sh_write(h, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    sh_close(h);
    return ok;
}

std::string instance_file(int nodes)
{
    std::string all;
    for (int i = 0; i <= nodes; ++i) {
        Instancerec r;
        r.number = static_cast<std::int16_t>(i);
        r.loc = i == 0 ? 0 : LOC_WAITING;   // record 0 is never shown
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        encode(r, b);
        all.append(reinterpret_cast<const char*>(b.data()), b.size());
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
        all.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return all;
}

// A name goes into the chain file as one line and onto callers' screens:
// printable ASCII only, at most 30 characters, no two alike.
bool names_ok(const std::vector<std::string>& users)
{
    for (std::size_t i = 0; i < users.size(); ++i) {
        const std::string& n = users[i];
        bool printable = !n.empty() && n.size() <= USER_NAME_MAX && n.front() != ' ' && n.back() != ' ';
        for (char c : n)
            printable = printable && c >= 32 && c <= 126;
        bool digits = n.find_first_not_of("0123456789") == std::string::npos;
        if (!printable || digits) {
            std::fprintf(stderr, "kivrando-host: bad user name '%s': 1 to 30 printable characters, not all digits\n",
                         n.c_str());
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (strcasecmp(users[j].c_str(), n.c_str()) == 0) {
                std::fprintf(stderr, "kivrando-host: user name '%s' given twice\n", n.c_str());
                return false;
            }
    }
    return true;
}

}  // namespace

std::string node_dir(const Sandbox& sb, int n)
{
    return sb.dir + "/node" + std::to_string(n);
}

bool sandbox_open(const std::string& dir, Sandbox& sb)
{
    sb.dir = dir;
    sb.data = dir + "/data/";
    sb.chat = dir + "/chat/";
    std::string inst = sb.data + "INSTANCE.DAT";
    int h = open_r(inst.c_str());
    long len = h < 0 ? -1 : sh_length(h);
    if (h >= 0)
        sh_close(h);
    if (len < 0) {
        std::fprintf(stderr, "kivrando-host: %s is not a sandbox (no %s); make one with 'kivrando-host init %s'\n",
                     dir.c_str(), inst.c_str(), dir.c_str());
        return false;
    }
    sb.nodes = static_cast<int>(len / static_cast<long>(INSTANCEREC_SIZE)) - 1;
    if (sb.nodes < 1 || sb.nodes > MAX_NODES) {
        std::fprintf(stderr, "kivrando-host: %s holds %d node records; 1 to %d are served\n", inst.c_str(),
                     sb.nodes < 0 ? 0 : sb.nodes, MAX_NODES);
        return false;
    }
    return true;
}

int host_init(const std::string& dir, int nodes, const std::vector<std::string>& users)
{
    if (nodes < 1 || nodes > MAX_NODES) {
        std::fprintf(stderr, "kivrando-host: --nodes must be 1 to %d\n", MAX_NODES);
        return 1;
    }
    if (users.empty() || !names_ok(users))
        return 1;
    Sandbox sb;
    sb.dir = dir;
    sb.data = dir + "/data/";
    sb.chat = dir + "/chat/";
    std::error_code ec;
    if (fs::exists(sb.data + "INSTANCE.DAT", ec)) {
        std::fprintf(stderr, "kivrando-host: %s already holds a sandbox; nothing changed\n", dir.c_str());
        return 1;
    }
    fs::create_directories(sb.data, ec);
    fs::create_directories(sb.chat, ec);
    bool ok = !ec && write_shared(sb.data + "USER.LST", user_file(users));
    bool act_ok = false;
    std::string act_path = sample_path("KIVRANDO.ACT");
    std::string act = slurp(act_path, act_ok);
    std::string cfg = node_cfg();
    for (int n = 1; ok && n <= nodes; ++n) {
        fs::create_directories(node_dir(sb, n), ec);
        ok = !ec && spill(node_dir(sb, n) + "/KIVRANDO.CFG", cfg);
        if (ok && act_ok)
            ok = spill(node_dir(sb, n) + "/KIVRANDO.ACT", act);
    }
    // INSTANCE.DAT last: it is what marks the directory as a finished sandbox.
    ok = ok && write_shared(sb.data + "INSTANCE.DAT", instance_file(nodes));
    if (!ok) {
        std::fprintf(stderr, "kivrando-host: could not lay out the sandbox in %s\n", dir.c_str());
        return 1;
    }
    if (!act_ok)
        std::fprintf(stderr, "kivrando-host: no sample %s: the nodes have no action verbs\n", act_path.c_str());
    std::printf("kivrando-host: sandbox %s with %d nodes and %zu users\n", dir.c_str(), nodes, users.size());
    return 0;
}
