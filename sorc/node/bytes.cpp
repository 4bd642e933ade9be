// Little-endian fields and fixed text fields of the shared records. Every
// record is encoded field by field through these helpers, so no record
// depends on the host's struct layout or byte order.
#include "node/node.h"

#include <algorithm>

void put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_i16(std::uint8_t* p, std::int16_t v)
{
    put_u16(p, static_cast<std::uint16_t>(v));
}

void put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t get_i16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(get_u16(p));
}

std::uint32_t get_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The text stops at its first NUL, as a C string would.
void put_text(std::span<char> field, std::string_view text)
{
    if (field.empty())
        return;
    std::size_t n = std::min(text.find('\0'), text.size());
    n = std::min(n, field.size() - 1);
    std::copy_n(text.begin(), n, field.begin());
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), '\0');
}

void put_text(std::span<std::uint8_t> field, std::string_view text)
{
    put_text(std::span<char>(reinterpret_cast<char*>(field.data()), field.size()), text);
}
