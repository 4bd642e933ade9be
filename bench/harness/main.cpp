// kivbench: the multi-process benchmarks. With no figure named it runs all
// of them; --smoke runs each for a tiny moment (the test suite's check that
// the harness still works; its figures mean nothing). Prints one JSON
// object on standard output. The --bare-* modes are the limits' processes.
#include "harness/figures.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

std::string self_path;

namespace {

struct Figure {
    const char* name;
    Json (*run)(const Budget&);
};

constexpr Figure figures[] = {
    {"idle", fig_idle},
    {"startup", fig_startup},
    {"appends", fig_appends},
    {"fourway", fig_fourway},
    {"cbline", fig_cbline},
    {"scale", fig_scale},
    {"attacks", fig_attacks},
};

// "4b00" as the bytes 0x4B 0x00: the bytes an attacker appends.
std::string hex_bytes(const char* hex)
{
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out += static_cast<char>(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
    return out;
}

Budget smoke_budget()
{
    Budget b;
    b.smoke = true;
    b.idle_s = 0.3;
    b.fourway_s = 0.5;
    b.cb_lines = 2;
    b.append_s = 0.05;
    b.starts = 2;
    b.scale_n = 6;
    b.scale_idle_s = 0.3;
    b.scale_limit_s = 0.2;
    b.stream_s = 0.5;
    b.attack_s = 0.3;
    b.waits = 0.2;
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    self_path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : argv[0];
    if (argc >= 2 && std::strcmp(argv[1], "--bare-poll") == 0)
        return bare_poll();
    if (argc >= 3 && std::strcmp(argv[1], "--bare-writer") == 0)
        return bare_writer(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--bare-reader") == 0)
        return bare_reader(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "--bare-peer") == 0)
        return bare_peer(argv[2], argv[3], std::atoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "--bare-relay-in") == 0)
        return bare_relay_in(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--bare-relay-out") == 0)
        return bare_relay_out(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--attack-names") == 0)
        return attack_names(argv[2], std::atol(argv[3]));
    if (argc >= 5 && std::strcmp(argv[1], "--attack-append") == 0)
        return attack_append(argv[2], hex_bytes(argv[3]), std::atol(argv[4]));
    if (argc >= 5 && std::strcmp(argv[1], "--attack-packed") == 0)
        return attack_packed(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

    Budget b;
    std::vector<std::string> want;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            b = smoke_budget();
        else if (std::strncmp(argv[i], "--scale=", 8) == 0)
            b.scale_n = std::atoi(argv[i] + 8);
        else
            want.push_back(argv[i]);
    }
    Json all;
    for (const auto& f : figures) {
        if (!want.empty() && std::find(want.begin(), want.end(), f.name) == want.end())
            continue;
        std::fprintf(stderr, "kivbench: %s ...\n", f.name);
        all.obj(f.name, f.run(b));
    }
    std::printf("%s\n", all.text().c_str());
    return 0;
}
