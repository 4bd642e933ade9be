// What the caller's terminal is shown. The door writes code-page-437 bytes
// (its line drawing); a caller whose terminal shows UTF-8 gets them
// translated with iconv. Code page 437 is one byte per character, so a
// chunk can be translated on its own, wherever the door's write ended.
#include "host/host.h"

#include <cerrno>
#include <iconv.h>

namespace {

iconv_t to_utf8 = reinterpret_cast<iconv_t>(-1);

}  // namespace

bool charset_open()
{
    to_utf8 = iconv_open("UTF-8", "CP437");
    return to_utf8 != reinterpret_cast<iconv_t>(-1);
}

void cp437_to_utf8(std::string_view in, std::string& out)
{
    constexpr std::size_t UTF8_MAX = 3;   // every code-page-437 character fits in three UTF-8 bytes
    std::size_t start = out.size();
    out.resize(start + in.size() * UTF8_MAX);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data() + start;
    std::size_t dst_left = in.size() * UTF8_MAX;
    while (src_left > 0) {
        if (iconv(to_utf8, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        *dst++ = '?';   // not expected for code page 437: shown as '?', never dropped silently
        --dst_left;
        ++src;
        --src_left;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}
