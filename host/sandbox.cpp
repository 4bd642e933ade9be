// The sandbox BBS of `init` and `serve`: the sample configuration pointed at
// the sandbox's chat directory and the sample verb file, laid out by the
// fixture writer (under WWIV 5's lower-case names when asked), and the
// checks of a sandbox before it is served.
#include "host/fixture.h"
#include "host/host.h"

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
        return cfg_file(NODE_CHATDIR);
    lines[2] = NODE_CHATDIR;
    std::string cfg;
    for (const auto& l : lines)
        cfg += l + "\r\n";
    return cfg;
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

std::string data_file(const Sandbox& sb, const char* name)
{
    return sb.data + (sb.lower ? lower_case(name) : std::string(name));
}

std::string node_dir(const Sandbox& sb, int n)
{
    return fixture_node_dir(sb.dir, n);
}

bool sandbox_open(const std::string& dir, Sandbox& sb)
{
    sb.dir = dir;
    sb.data = dir + "/data/";
    sb.chat = dir + "/chat/";
    sb.lower = dir_lower(sb.data.c_str()) != 0;
    std::string inst = data_file(sb, "INSTANCE.DAT");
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

int host_init(const std::string& dir, int nodes, const std::vector<std::string>& users, bool lower)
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
    if (fs::exists(sb.data + "INSTANCE.DAT", ec) || fs::exists(sb.data + "instance.dat", ec)) {
        std::fprintf(stderr, "kivrando-host: %s already holds a sandbox; nothing changed\n", dir.c_str());
        return 1;
    }
    bool act_ok = false;
    std::string act_path = sample_path("KIVRANDO.ACT");
    std::string act = slurp(act_path, act_ok);
    if (!write_sandbox(dir, nodes, users, node_cfg(), act_ok ? act : "", lower)) {
        std::fprintf(stderr, "kivrando-host: could not lay out the sandbox in %s\n", dir.c_str());
        return 1;
    }
    if (!act_ok)
        std::fprintf(stderr, "kivrando-host: no sample %s: the nodes have no action verbs\n", act_path.c_str());
    std::printf("kivrando-host: sandbox %s with %d nodes and %zu users\n", dir.c_str(), nodes, users.size());
    return 0;
}

bool bare_dir(const Sandbox& sb)
{
    std::string bare = sb.dir + "/" + BARE_DIR + "/";
    if (!shared_dir(bare) || host_table_at(bare.c_str())) {
        std::fprintf(stderr, "kivrando-host: %s must be a directory without INSTANCE.DAT\n", bare.c_str());
        return false;
    }
    return true;
}
