// The fixture BBS.
#include "support/bbs.h"

#include "control/control.h"
#include "node/node.h"
#include "node/user.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

constexpr int fixture_colours[8] = {2, 3, 6, 5, 1, 4, 7, 34};

}  // namespace

Bbs::Bbs(int n, std::vector<std::string> u) : nodes(n), users(std::move(u))
{
    data = dir.path + "/data/";
    chat = dir.path + "/chat/";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(chat);
    std::string inst;
    for (int i = 0; i <= nodes; ++i) {
        Instancerec r;
        r.number = static_cast<std::int16_t>(i);
        r.loc = i == 0 ? 0 : LOC_WAITING;
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        encode(r, b);
        inst.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    write_file(data + "INSTANCE.DAT", inst);
    std::string list(USERREC_SIZE, '\0');   // user 0 has no record that is read
    for (const auto& name : users) {
        Userrec ur;
        put_text(ur.name, name);
        std::array<std::uint8_t, USERREC_SIZE> b{};
        encode(ur, b);
        list.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    write_file(data + "USER.LST", list);
    std::string act;
    std::ifstream sample(std::string(KIV_SOURCE_DIR) + "/share/KIVRANDO.ACT", std::ios::binary);
    if (sample)
        act.assign(std::istreambuf_iterator<char>(sample), {});
    for (int i = 1; i <= nodes; ++i) {
        std::filesystem::create_directories(node_dir(i));
        write_cfg(i);
        if (!act.empty())
            write_file(node_dir(i) + "/KIVRANDO.ACT", act);
    }
}

std::string Bbs::node_dir(int n) const
{
    return dir.path + "/node" + std::to_string(n);
}

std::string Bbs::chain_name(int n) const
{
    char fn[16];
    ::chain_name(n, fn, sizeof fn);
    return fn;
}

void Bbs::write_cfg(int n, int cb_delay) const
{
    std::string s = "KIVRANDO configuration\nfixture\n" + chat + "\n";
    for (int c : fixture_colours)
        s += std::to_string(c) + "\n";
    s += std::to_string(cb_delay) + "\n";
    write_file(node_dir(n) + "/KIVRANDO.CFG", s);
}

void Bbs::write_chain(int n, int usernum, const std::string& name, int ansi) const
{
    std::string s;
    for (int l = 1; l <= 32; ++l) {
        if (l == 1)
            s += std::to_string(usernum);
        else if (l == 2)
            s += name;
        else if (l == 14)
            s += std::to_string(ansi);
        else if (l == 18)
            s += data;
        else
            s += "0";
        s += "\n";
    }
    write_file(node_dir(n) + "/" + chain_name(n), s);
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

Instancerec Bbs::instance(int n) const
{
    std::string all = read_file(data + "INSTANCE.DAT");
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
