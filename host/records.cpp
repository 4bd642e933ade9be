// The host's side of the files it shares with the doors: its nodes' records
// in INSTANCE.DAT, the user list, and the message files that other instances
// drop for its callers. Every open goes through the door's shared-file
// layer, so the host and the doors take turns as writers of INSTANCE.DAT.
#include "host/host.h"
#include "node/user.h"
#include "term/term.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <strings.h>

namespace {

constexpr long MESSAGE_FILE_MAX = 65536;   // more is damage: the rest is dropped with the file

// The file's bytes; false when it cannot be opened (then it is left alone:
// a link, a FIFO, or a message still being moved into place by a hard link).
bool whole(const std::string& path, std::string& bytes)
{
    bytes.clear();
    int h = open_r(path.c_str());
    if (h < 0)
        return false;
    long len = sh_length(h);
    if (len > MESSAGE_FILE_MAX)
        len = MESSAGE_FILE_MAX;
    if (len > 0 && sh_seek(h, 0) == 0) {
        bytes.resize(static_cast<std::size_t>(len));
        long got = sh_read(h, bytes.data(), bytes.size());
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    sh_close(h);
    return true;
}

// The sequence number of a message file for instance n ("MSG" five digits
// "." three digits, in either case), or -1 for any other name.
int message_number(const char* name, int n)
{
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%3.3d", n);
    std::string_view s(name);
    if (s.size() != 12 || strncasecmp(name, "MSG", 3) != 0 || s.substr(8) != ext)
        return -1;
    int seq = 0;
    for (char c : s.substr(3, 5)) {
        if (c < '0' || c > '9')
            return -1;
        seq = seq * 10 + (c - '0');
    }
    return seq;
}

// Splits a message file into its messages; string messages (main 1) go to
// out. A header whose size runs past the end keeps what is there.
void parse_messages(std::string_view bytes, std::vector<Delivery>& out)
{
    while (bytes.size() >= INST_MSG_HEADER_SIZE) {
        std::array<std::uint8_t, INST_MSG_HEADER_SIZE> b{};
        std::copy_n(bytes.begin(), INST_MSG_HEADER_SIZE, b.begin());
        Inst_msg_header h;
        decode(b, h);
        bytes.remove_prefix(INST_MSG_HEADER_SIZE);
        std::size_t size = std::min<std::size_t>(h.msg_size, bytes.size());
        std::string_view text = bytes.substr(0, size);
        bytes.remove_prefix(size);
        if (h.main != 1)
            continue;
        text = text.substr(0, text.find('\0'));
        out.push_back({h.from_inst, h.from_user, std::string(text)});
    }
}

}  // namespace

bool host_status(const Sandbox& sb, int n, int user, std::uint16_t loc)
{
    if (!sb.wwiv_files)
        return true;
    std::string path = data_file(sb, "INSTANCE.DAT");
    return write_inst(path.c_str(), n, static_cast<std::int16_t>(user), loc, 0);
}

std::vector<Instancerec> read_instances(const Sandbox& sb)
{
    std::vector<Instancerec> all;
    std::string path = data_file(sb, "INSTANCE.DAT");
    int h = open_r(path.c_str());
    if (h < 0)
        return all;
    long count = inst_records(h);
    sh_seek(h, 0);
    for (long i = 0; i < count; ++i) {
        std::array<std::uint8_t, INSTANCEREC_SIZE> b{};
        if (sh_read(h, b.data(), b.size()) != static_cast<long>(b.size()))
            break;
        decode(b, all.emplace_back());
    }
    sh_close(h);
    return all;
}

std::vector<std::string> user_names(const Sandbox& sb)
{
    std::vector<std::string> names;
    std::string path = data_file(sb, "USER.LST");
    int h = open_r(path.c_str());
    if (h < 0)
        return names;
    long count = sh_length(h) / static_cast<long>(USERREC_SIZE);
    sh_seek(h, 0);
    for (long i = 0; i < count; ++i) {
        std::array<std::uint8_t, USERREC_SIZE> b{};
        if (sh_read(h, b.data(), b.size()) != static_cast<long>(b.size()))
            break;
        Userrec u;
        decode(b, u);
        others_text(u.name.data(), u.name.size(), false);   // the names reach every caller's screen
        std::string_view name(u.name.data(), u.name.size());
        names.emplace_back(i == 0 ? std::string_view() : name.substr(0, name.find('\0')));
    }
    sh_close(h);
    return names;
}

// Message files appear whole, by a rename, so a file found here is complete.
// The file is read, then deleted: a message that arrives meanwhile comes
// under another number and waits for the next look.
void take_messages(const Sandbox& sb, int n, std::vector<Delivery>& out)
{
    if (!sb.delivers)
        return;
    std::vector<std::pair<int, std::string>> found;
    if (DIR* d = opendir(sb.data.c_str())) {
        while (dirent* e = readdir(d)) {
            int seq = message_number(e->d_name, n);
            if (seq >= 0)
                found.emplace_back(seq, e->d_name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [seq, name] : found) {
        std::string path = sb.data + name;
        std::string bytes;
        if (!whole(path, bytes))
            continue;
        parse_messages(bytes, out);
        sh_delete(path.c_str());
    }
}
