// The key translation: what a terminal sends, as the keys the program sees.
#include "term/term.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the bytes; "|" in the input stands for the 50 ms after an ESC
// passing with no byte.
std::string keys_of(std::string_view bytes)
{
    Keyxlat k;
    std::string keys;
    std::uint8_t out[KEYXLAT_MAX];
    for (char c : bytes) {
        int n = c == '|' ? key_timeout(k, out) : key_feed(k, static_cast<std::uint8_t>(c), out);
        keys.append(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }
    return keys;
}

struct Case {
    std::string_view bytes, keys;
};
const Case cases[] = {
    {"ab\r", "ab\r"},
    {"x\177y", "x\010y"},                   // Backspace as 127
    {"\010", "\010"},
    {"\033[Aq", "q"},                       // up arrow dropped whole
    {"\033[B\033[C\033[Dp", "p"},
    {"\033OP\033OHz", "z"},                 // function key and Home, ESC O form
    {"\033[3~\033[15~\033[1;5A.", "."},     // Delete, F5, Ctrl+up
    {"\033[2;3~|x", "x"},                   // no timeout inside a sequence
    {"\033|", "\033"},                      // a lone ESC
    {"\033|\033|", "\033\033"},
    {"\033x", "\033x"},                     // ESC and a letter: two keys
    {"\033\177", "\033\010"},
    {"\033\033[A", "\033"},                 // the second ESC starts the sequence
    {"\033\033|", "\033\033"},
    {"\033[\r", "\r"},                      // a control byte abandons a sequence
    {"\033[1234567890123456789A", "6789A"}, // so does a runaway one
    {"|a", "a"},
    {"\200\377", "\200\377"},
};

}  // namespace

TEST(KeyTranslate, Sequences)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(keys_of(c.bytes), c.keys);
    }
}
