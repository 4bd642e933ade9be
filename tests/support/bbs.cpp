// The fixture BBS, laid out by the sandbox's fixture writer.
#include "support/bbs.h"

#include "host/fixture.h"
#include "node/node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

Bbs::Bbs(int n, std::vector<std::string> u) : nodes(n), users(std::move(u))
{
    data = dir.path + "/data/";
    chat = dir.path + "/chat/";
    table = data;
    kiv = dir.path + "/kivrando/";
    kivdata = kiv + "data/";
    std::string act;
    std::ifstream sample(std::string(KIV_SOURCE_DIR) + "/share/KIVRANDO.ACT", std::ios::binary);
    if (sample)
        act.assign(std::istreambuf_iterator<char>(sample), {});
    if (!write_sandbox(dir.path, nodes, users, cfg_file(chat), act))
        ADD_FAILURE() << "fixture BBS not written in " << dir.path;
}

std::string Bbs::node_dir(int n) const
{
    return fixture_node_dir(dir.path, n);
}

std::string Bbs::chain_name(int n) const
{
    return chain_file_name(n);
}

void Bbs::write_cfg(int n, int cb_delay) const
{
    write_file(node_dir(n) + "/KIVRANDO.CFG", cfg_file(chat, cb_delay));
}

void Bbs::write_chain(int n, int usernum, const std::string& name, int ansi) const
{
    write_file(node_dir(n) + "/" + chain_name(n), chain_file(usernum, name, ansi, data));
}

void Bbs::set_instance(int n, int user, int loc, int subloc) const
{
    std::string all = read_file(data + "INSTANCE.DAT");
    std::size_t at = static_cast<std::size_t>(n) * INSTANCEREC_SIZE;
    if (all.size() < at + INSTANCEREC_SIZE)
        all.resize(at + INSTANCEREC_SIZE, '\0');
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    std::copy(all.begin() + at, all.begin() + at + INSTANCEREC_SIZE, b.begin());
    Instancerec r;
    decode(b, r);
    r.number = static_cast<std::int16_t>(n);
    r.user = static_cast<std::int16_t>(user);
    r.loc = static_cast<std::uint16_t>(loc);
    r.subloc = static_cast<std::uint16_t>(subloc);
    encode(r, b);
    std::copy(b.begin(), b.end(), all.begin() + at);
    write_file(data + "INSTANCE.DAT", all);
}

void Bbs::no_wwiv_files()
{
    std::filesystem::remove(data + "INSTANCE.DAT");
    std::filesystem::remove(data + "USER.LST");
    table = chat;
}

Instancerec Bbs::instance(int n) const
{
    return instance_in(table + "INSTANCE.DAT", n);
}

Instancerec instance_in(const std::string& file, int n)
{
    std::string all = read_file(file);
    std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
    std::size_t at = static_cast<std::size_t>(n) * INSTANCEREC_SIZE;
    if (all.size() >= at + INSTANCEREC_SIZE)
        std::copy(all.begin() + at, all.begin() + at + INSTANCEREC_SIZE, b.begin());
    Instancerec r;
    decode(b, r);
    return r;
}

Launch Bbs::door(int n, int user, int ansi) const
{
    std::string name = user >= 1 && static_cast<std::size_t>(user) <= users.size() ? users[user - 1] : "";
    write_chain(n, user, name, ansi);
    Launch l;
    l.argv = {KIVRANDO_BIN};
    l.cwd = node_dir(n);
    l.env = {"WWIV_INSTANCE=" + std::to_string(n)};
    return l;
}

std::string Bbs::host_dir(int n) const
{
    return dir.path + "/host/node" + std::to_string(n);
}

Launch Bbs::door_as(Host h, int n, int user, int ansi) const
{
    std::filesystem::create_directories(kivdata);
    std::filesystem::create_directories(host_dir(n));
    if (!file_exists(kiv + "KIVRANDO.CFG")) {
        write_file(kiv + "KIVRANDO.CFG", cfg_file(chat));
        std::filesystem::copy_file(node_dir(1) + "/KIVRANDO.ACT", kiv + "KIVRANDO.ACT");
    }
    std::string name = user >= 1 && static_cast<std::size_t>(user) <= users.size() ? users[user - 1] : "";
    bool enigma = h == Host::enigma;
    std::vector<std::string> lines = {enigma ? "2" : "0", "-1", enigma ? "115200" : "38400",
                                      enigma ? "Test Board" : "Synchronet BBS for Linux  Version 3.22a",
                                      std::to_string(user), name + " Real", name, enigma ? "10" : "50",
                                      enigma ? "546" : "239", ansi ? "1" : "0", std::to_string(n)};
    std::string text;
    for (const auto& l : lines)
        text += l + (enigma ? "\r\n" : "\n");
    std::string drop = host_dir(n) + (enigma ? "/door32.sys" : "/DOOR32.SYS");
    write_file(drop, text);
    Launch l;
    l.argv = {KIVRANDO_BIN, "--dropfile=" + drop, "--config=" + kiv, "--data=" + kivdata};
    l.cwd = host_dir(n);
    l.env = {"WWIV_INSTANCE", "SBBSNNUM"};
    return l;
}

void enter_channel(Proc& p, int chnl)
{
    send(p, "c");
    ASSERT_TRUE(read_until(p, "Select Channel", 10000)) << p.out;
    send(p, std::to_string(chnl) + "\r");
    ASSERT_TRUE(read_until(p, "Entering CB Chat... on Channel " + std::to_string(chnl), 10000)) << p.out;
}

std::string Bbs::channel_file(int chnl) const
{
    char fn[16];
    std::snprintf(fn, sizeof fn, "CHANEL%2.2d.CB", chnl);
    return chat + fn;
}

std::string wire(std::string_view text)
{
    std::string w;
    for (char c : text) {
        if (c == '\n')
            w += '\r';
        w += c;
    }
    return w;
}
