// The MRC wire: the packet and its seven fields, the network's sanitisers,
// the colours, the bodies of our own packets and the line framing. Every
// byte from the hub passes through here before anything else looks at it,
// and every byte we send is cleaned here once more on its way out, so
// that no other code has to trust a name, a body or a line length.
#include "mrc/mrc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The arch part of the platform name, as the compiler knows it.
#if defined(__x86_64__)
constexpr const char* ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCH = "aarch64";
#elif defined(__arm__)
constexpr const char* ARCH = "arm";
#elif defined(__i386__)
constexpr const char* ARCH = "i386";
#elif defined(__riscv)
constexpr const char* ARCH = "riscv64";
#else
constexpr const char* ARCH = "unknown";
#endif

constexpr char SEP = '~';
constexpr char PIPE = '|';
constexpr char COLOUR = '\003';
constexpr char ESC = '\033';
constexpr unsigned char BODY_LOW = 32, NAME_LOW = 33, HIGH = 125;

// The ANSI colour order (the door's letters) to the DOS order (the pipe
// colours): black, red, green, yellow, blue, magenta, cyan, white. The
// table is its own inverse.
constexpr int ANSI_DOS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A pipe code |NN at s[i] with NN from 00 to 23: its number, else -1.
int pipe_at(std::string_view s, std::size_t i)
{
    if (i + 3 > s.size() || s[i] != PIPE || !std::isdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isdigit(static_cast<unsigned char>(s[i + 2])))
        return -1;
    int n = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    return n < MRC_PIPE_COLOURS ? n : -1;
}

// Writes text bytes into out with room for the NUL; returns the length.
struct Sink {
    std::span<char> out;
    std::size_t n = 0;
    bool put(char c)
    {
        if (out.empty() || n + 1 >= out.size())
            return false;
        out[n++] = c;
        return true;
    }
    bool put(std::string_view s)
    {
        if (out.empty() || n + s.size() + 1 > out.size())
            return false;
        std::memcpy(out.data() + n, s.data(), s.size());
        n += s.size();
        return true;
    }
    std::size_t end()
    {
        if (!out.empty())
            out[n] = 0;
        return n;
    }
};

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

std::size_t clean_name_as(std::string_view in, std::span<char> out, bool blanks)
{
    Sink o{out};
    in = trim_blanks(in);
    for (std::size_t i = 0; i < in.size() && o.n < MRC_NAME_MAX; ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == PIPE) {
            if (i + 2 < in.size() && std::isdigit(static_cast<unsigned char>(in[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(in[i + 2])))
                i += 2;   // a code: its digits go with it
            continue;     // a "|" alone would start a code where names are put together
        }
        if (c == ' ') {
            if (blanks && !o.put('_'))
                break;
            continue;
        }
        if (c >= NAME_LOW && c <= HIGH && !o.put(static_cast<char>(c)))
            break;
    }
    return o.end();
}

// The end of an escape sequence that starts with ESC at in[i]: the index of
// the first byte after it. CSI: parameters and intermediates (0x20 to 0x3F)
// up to a final byte (0x40 to 0x7E); OSC: up to BEL or ESC \.
std::size_t escape_end(std::string_view in, std::size_t i)
{
    std::size_t j = i + 1;
    if (j < in.size() && in[j] == '[') {
        ++j;
        while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x3F)
            ++j;
        if (j < in.size() && in[j] >= 0x40 && in[j] <= 0x7E)
            ++j;
        return j;
    }
    if (j < in.size() && in[j] == ']') {
        for (++j; j < in.size(); ++j) {
            if (in[j] == '\a')
                return j + 1;
            if (in[j] == ESC && j + 1 < in.size() && in[j + 1] == '\\')
                return j + 2;
        }
        return j;
    }
    return j;
}

// Where a text may be cut so that it shows at most `vis` characters in at
// most `bytes` bytes: the end of its longest such part (never inside a
// pipe code). When that is short of the whole text, blank is the last
// blank inside it and blank_vis the characters shown before that blank
// (both 0 when there is none).
struct Fit {
    std::size_t end = 0;
    std::size_t blank = 0;
    std::size_t blank_vis = 0;
};

Fit fit(std::string_view s, std::size_t vis, std::size_t bytes)
{
    Fit f;
    std::size_t seen = 0;
    while (f.end < s.size()) {
        std::size_t step = pipe_at(s, f.end) >= 0 ? 3 : 1;
        bool visible = step == 1;
        if (f.end + step > bytes || (visible && seen + 1 > vis))
            break;
        if (visible && s[f.end] == ' ' && f.end > 0) {
            f.blank = f.end;
            f.blank_vis = seen;
        }
        f.end += step;
        seen += visible;
    }
    if (f.end == s.size())
        f.blank = f.blank_vis = 0;
    return f;
}

}  // namespace

std::size_t mrc_clean_name(std::string_view in, std::span<char> out)
{
    return clean_name_as(in, out, true);
}

std::size_t mrc_clean_room(std::string_view in, std::span<char> out)
{
    return clean_name_as(in, out, false);
}

std::size_t mrc_clean_body(std::string_view in, std::span<char> out)
{
    Sink o{out};
    for (std::size_t i = 0; i < in.size();) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == ESC) {
            i = escape_end(in, i);
            continue;
        }
        if (c >= BODY_LOW && c <= HIGH && !o.put(static_cast<char>(c)))
            break;
        ++i;
    }
    return o.end();
}

std::size_t mrc_plain(std::string_view in, std::span<char> out)
{
    std::array<char, MRC_BODY_SIZE> clean{};
    std::size_t n = mrc_clean_body(in.substr(0, MRC_LINE_MAX), clean);
    std::string_view s(clean.data(), n);
    Sink o{out};
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (pipe_at(s, i) >= 0) {
            i += 2;
            continue;
        }
        if (!o.put(s[i]))
            break;
    }
    return o.end();
}

bool mrc_same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        char y = b[i] == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (x != y)
            return false;
    }
    return true;
}

Mrcline mrc_parse(std::string_view raw, Mrcpacket& p)
{
    p = Mrcpacket{};
    std::size_t seps = 0;
    for (char c : raw)
        seps += c == SEP;
    if (seps == 0) {
        mrc_clean_body(raw, p.body);
        return Mrcline::bare;
    }
    // Exactly seven fields, the last ended by the line's last "~": a "~"
    // more or less is a field that cannot be told from its neighbours.
    if (seps != MRC_FIELDS || raw.back() != SEP)
        return Mrcline::refused;
    std::string_view f[MRC_FIELDS];
    std::size_t at = 0;
    for (auto& field : f) {
        std::size_t end = raw.find(SEP, at);
        field = raw.substr(at, end - at);
        at = end + 1;
    }
    mrc_clean_name(f[0], p.from_user);
    mrc_clean_name(f[1], p.from_site);
    mrc_clean_room(f[2], p.from_room);
    mrc_clean_name(f[3], p.to_user);
    mrc_clean_name(f[4], p.to_site);
    mrc_clean_room(f[5], p.to_room);
    mrc_clean_body(f[6], p.body);
    return Mrcline::packet;
}

std::size_t mrc_format(const Mrcpacket& p, std::span<char> out)
{
    std::array<char, MRC_NAME_SIZE> names[6];
    mrc_clean_name(p.from_user.data(), names[0]);
    mrc_clean_name(p.from_site.data(), names[1]);
    mrc_clean_room(p.from_room.data(), names[2]);
    mrc_clean_name(p.to_user.data(), names[3]);
    mrc_clean_name(p.to_site.data(), names[4]);
    mrc_clean_room(p.to_room.data(), names[5]);
    std::array<char, MRC_BODY_SIZE> body{};
    mrc_clean_body(std::string_view(p.body.data(), strnlen(p.body.data(), p.body.size())), body);
    Sink o{out};
    bool ok = true;
    for (const auto& n : names)
        ok = ok && o.put(std::string_view(n.data())) && o.put(SEP);
    ok = ok && o.put(std::string_view(body.data())) && o.put(SEP) && o.put('\n');
    if (!ok || o.n > MRC_LINE_MAX) {
        if (!out.empty())
            out[0] = 0;
        return 0;
    }
    return o.end();
}

std::size_t mrc_greeting(std::string_view bbs, std::span<char> out)
{
    std::array<char, MRC_NAME_SIZE> name{};
    mrc_clean_name(bbs, name);
    int w = std::snprintf(out.data(), out.size(), "%s~KIVRANDO/linux.%s/%s\n", name.data(), ARCH, MRC_PROTOCOL);
    if (w < 0 || static_cast<std::size_t>(w) >= out.size()) {
        if (!out.empty())
            out[0] = 0;
        return 0;
    }
    return static_cast<std::size_t>(w);
}

int mrc_pipe_of(char letter)
{
    int c = static_cast<signed char>(letter) - 65;   // as the output writer reads a letter
    if (c > 8)
        c -= 24;
    if (c < 0 || c > 15)
        return -1;
    return c < 8 ? 8 + ANSI_DOS[c] : ANSI_DOS[c - 8];
}

// Pipe colour 0, black, would not show on a caller's black screen once
// its background is dropped: it shows dark grey.
char mrc_letter_of(int pipe)
{
    if (pipe < 0 || pipe > 15)
        return 0;
    if (pipe == 0)
        return 'A';
    return pipe >= 8 ? static_cast<char>('A' + ANSI_DOS[pipe - 8]) : static_cast<char>('a' + ANSI_DOS[pipe]);
}

std::size_t mrc_to_door(std::string_view body, std::span<char> out)
{
    Sink o{out};
    char pending = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        int code = pipe_at(body, i);
        if (code >= 0) {
            if (code < 16)
                pending = mrc_letter_of(code);
            i += 2;
            continue;
        }
        auto c = static_cast<unsigned char>(body[i]);
        if (c < BODY_LOW || c > HIGH)
            continue;
        if (pending) {
            char code_chars[3] = {COLOUR, pending, static_cast<char>(c)};
            if (!o.put(std::string_view(code_chars, 3)))
                break;
            pending = 0;
            continue;
        }
        if (!o.put(static_cast<char>(c)))
            break;
    }
    return o.end();
}

std::size_t mrc_from_door(std::string_view text, std::span<char> out)
{
    Sink o{out};
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == COLOUR) {
            if (i + 1 < text.size()) {
                int p = mrc_pipe_of(text[i + 1]);
                char code[4];
                std::snprintf(code, sizeof code, "|%02d", p);
                if (p >= 0 && !o.put(std::string_view(code, 3)))
                    break;
                ++i;
            }
            continue;
        }
        if (c >= BODY_LOW && c <= HIGH && !o.put(static_cast<char>(c)))
            break;
    }
    return o.end();
}

std::size_t mrc_visible(std::string_view body)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (pipe_at(body, i) >= 0)
            i += 2;
        else
            ++n;
    }
    return n;
}

bool mrc_compose(Mrcbody kind, std::string_view nick, char letter, std::string_view text, std::span<char> out)
{
    int cc = mrc_pipe_of(letter);
    if (cc < 0)
        cc = 7;
    std::array<char, MRC_NAME_SIZE> name{};
    mrc_clean_name(nick, name);
    char prefix[64];
    if (kind == Mrcbody::chat)
        std::snprintf(prefix, sizeof prefix, "|03<|%02d%s|03> |%02d", cc, name.data(), cc);
    else
        std::snprintf(prefix, sizeof prefix, "|%02d", cc);
    std::string_view pre(prefix);
    std::array<char, 3 * MRC_BODY_SIZE> conv{};
    std::size_t n = mrc_from_door(text.substr(0, 2 * MRC_BODY_SIZE), conv);
    std::string_view s(conv.data(), n);

    std::size_t vis_room = MRC_BODY_MAX - mrc_visible(pre);
    std::size_t byte_room = MRC_BODY_BYTES - pre.size();
    Fit f = fit(s, vis_room, byte_room);
    std::size_t end = f.end;
    bool cut = end < s.size();
    // At a word boundary when the last blank leaves at least half the room
    // used; a word longer than that is cut where the room ends.
    if (cut && f.blank > 0 && f.blank_vis >= vis_room / 2)
        end = f.blank;
    std::string_view kept = s.substr(0, end);
    if (cut) {
        for (;;) {   // no blank and no code left hanging at the cut
            if (!kept.empty() && kept.back() == ' ')
                kept.remove_suffix(1);
            else if (kept.size() >= 3 && pipe_at(kept, kept.size() - 3) >= 0)
                kept.remove_suffix(3);
            else
                break;
        }
    }
    Sink o{out};
    o.put(pre);
    o.put(kept);
    o.end();
    return cut;
}

std::string_view mrc_strip_nick(std::string_view body, std::string_view nick)
{
    constexpr std::size_t PREFIX_MAX = 3 * (MRC_NAME_MAX + 8);   // a nick of 30 with codes between its letters, and some
    std::size_t i = 0;
    while (pipe_at(body, i) >= 0)
        i += 3;
    if (i >= body.size() || body[i] != '<')
        return body;
    std::array<char, MRC_NAME_SIZE * 2> seen{};
    std::size_t n = 0, j = i + 1;
    for (; j < body.size() && j - i < PREFIX_MAX && body[j] != '>'; ++j) {
        if (pipe_at(body, j) >= 0) {
            j += 2;
            continue;
        }
        if (n + 1 >= seen.size())
            return body;
        seen[n++] = body[j];
    }
    if (j >= body.size() || body[j] != '>' || !mrc_same_name(std::string_view(seen.data(), n), nick))
        return body;
    std::string_view rest = body.substr(j + 1);
    if (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return rest;
}

void mrc_feed(Mrcframer& f, const char* data, std::size_t n, Mrcfn fn, void* ctx)
{
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (f.after_cr) {
            f.after_cr = false;
            if (c == '\n')
                continue;   // the LF of a CR LF
        }
        if (c == '\n' || c == '\r') {
            f.after_cr = c == '\r';
            if (f.skipping)
                f.skipping = false;   // the end of a line too long: it is gone
            else
                fn(std::string_view(f.buf.data(), f.n), ctx);
            f.n = 0;
            continue;
        }
        if (f.skipping)
            continue;
        if (f.n == f.buf.size()) {
            f.skipping = true;
            ++f.dropped;
            f.n = 0;
            continue;
        }
        f.buf[f.n++] = c;
    }
}

void mrc_frame_reset(Mrcframer& f)
{
    f.n = 0;
    f.skipping = false;
    f.after_cr = false;
}
