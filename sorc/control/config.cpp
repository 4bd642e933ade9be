// Start-up data: KIVRANDO.CFG (chat directory, instance colours, CB
// interval), WWIV_INSTANCE and the host's chain file for this instance,
// all read by line position, as a WWIV 4.x host provides them (the chain
// file through the drop-file reader). A missing file or variable ends the
// program with exit code 255, and so does an instance that is not 1 to 999
// or a directory line too long to hold; a short file reads as though its
// missing lines held 0, and any other long line is cut. Each file is taken
// under its lower-case name when only that exists.
#include "control/control.h"

#include "cb/cb.h"
#include "node/node.h"
#include "term/term.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int CFG_LINES = 12;
constexpr int LINE_LIMIT = 79;   // characters one read takes, line end included
constexpr int FN_SIZE = 15;      // "CHAIN.nnn"

// The text of a line without its line end, cut to fit the field.
template <std::size_t N>
void line_text(std::array<char, N>& field, const char* s)
{
    std::size_t n = std::strcspn(s, "\n");
    if (n > N - 1)
        n = N - 1;
    std::memcpy(field.data(), s, n);
    field[n] = 0;
}

// The colour of a colour line's value: 65 + n, so 0 gives "A".
void set_colour(int n, int value)
{
    nclr[n] = {'\003', static_cast<char>(65 + value), 0};
}

// Every way get_info refuses to start: the message's lines to the caller,
// then the sysop's log (the lines as one) and exit code 255.
// The settings lines after the twelfth; the log takes its facility from
// them at once, so that a refusal later in the start goes where the sysop
// looks.
void read_settings(std::FILE* f)
{
    char b[SETTING_LINE_SIZE];
    bool cut = false;
    for (int l = CFG_LINES + 1; read_text_line(f, b, sizeof b, &cut); ++l)
        settings_line(l, b, cut);
    log_use(settings.log_facility.data());
}

[[noreturn]] void fail(const char* first, const char* second = nullptr)
{
    plcr("%s", first);
    char text[PL_SIZE];
    std::snprintf(text, sizeof text, "%s", first);
    if (second) {
        plcr("%s", second);
        std::size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == ' ')
            text[--n] = 0;
        std::snprintf(text + n, sizeof text - n, " %s", second + std::strspn(second, " "));
    }
    start_refused(text);
}

}  // namespace

// A number line's value, as the 16-bit integer the host's files hold.
int line_number(const char* s)
{
    return static_cast<std::int16_t>(str_long(s));
}

void user_number(const char* s)
{
    usernum = line_number(s);
    user_line = str_long(s);
}

// The caller's name reaches every other caller's screen through the output
// writer (the arrival, departure and chat records), so it is cleaned like
// any other caller's text, colour codes included.
void caller_name(const char* s)
{
    line_text(username, s);
    others_text(username.data(), username.size(), false);
}

// A file cut short reads as though its missing lines held 0: a missing
// colour line gives "A" like an empty one, a missing interval 0. The chat
// directory is read with room for a longer line than it may be, so that
// one too long is told from one that fits and never used cut short.
int read_cfg(std::FILE* f)
{
    char* b = line.data();
    int too_long = 0;
    for (int n = 1; n <= COLOURED_NODES; ++n)
        set_colour(n, 0);
    settings_reset();
    for (int l = 1; l <= CFG_LINES; ++l) {
        if (!read_text_line(f, b, LINE_LIMIT))
            break;
        if (l == 3) {
            line_text(chatdir, b);
            if (std::strlen(chatdir.data()) > DIR_LINE_MAX) {
                chatdir[0] = 0;
                too_long = 3;
            }
        } else if (l >= 4 && l <= 3 + COLOURED_NODES) {
            set_colour(l - 3, line_number(b));
        } else if (l == CFG_LINES) {
            cb_delay = line_number(b);
        }
    }
    read_settings(f);
    return too_long;
}

void chain_name(int n, char* fn, std::size_t size)
{
    if (n == 1)
        std::snprintf(fn, size, "CHAIN.TXT");
    else
        std::snprintf(fn, size, "CHAIN.%3.3d", n);
}

// An instance's record lies at its number in INSTANCE.DAT and its chain
// file's name has three digits: anything but 1 to 999, written plainly,
// would name a record nobody reads (or one 4 GB into the file) or another
// instance's chain file.
int instance_number(const char* s)
{
    while (*s == ' ')
        ++s;
    std::size_t d = std::strspn(s, "0123456789");
    std::size_t rest = d + std::strspn(s + d, " ");
    if (d == 0 || d > 3 || s[rest] != 0)
        return -1;
    int n = std::atoi(s);
    return n >= 1 && n <= NODE_MAX ? n : -1;
}

int checked_instance(const char* value, const char* source)
{
    int n = instance_number(value);
    if (n < 0) {
        char shown[24];
        std::snprintf(shown, sizeof shown, "%.20s", value);
        others_text(shown, sizeof shown, false);
        refuse("The instance number '%s' from %s is not a number from 1 to %d.", shown, source, NODE_MAX);
    }
    return n;
}

// Every refusal here ends the program (exit code 255) through refuse, as
// the three the WWIV 4.x start always had do through fail.
int get_info()
{
    char fn[PATH_SIZE];
    pick_case(fn, sizeof fn, "", "KIVRANDO.CFG");
    std::FILE* f = fopen_local(fn);
    if (!f)
        fail("ERROR - KIVRANDO.CFG Not found.");
    int long_line = read_cfg(f);
    std::fclose(f);
    if (long_line)
        refuse("Line %d of KIVRANDO.CFG, the chat directory, is longer than the %zu characters a directory line "
               "may have.", long_line, DIR_LINE_MAX);

    const char* inst = std::getenv("WWIV_INSTANCE");
    if (!inst)
        fail("ERROR - Environment variable not set.  Each instance must ",
             "        'SET WWIV_INSTANCE = node' before running the BBS.");
    node = checked_instance(inst, "WWIV_INSTANCE");

    char chain[FN_SIZE];
    chain_name(node, chain, sizeof chain);
    pick_case(fn, sizeof fn, "", chain);
    if (!read_drop(fn, drop, Dropkind::chain)) {
        char text[PL_SIZE];
        std::snprintf(text, sizeof text, "ERROR - Opening file '%s'", chain);
        fail(text);
    }
    if (drop.too_big)
        refuse("%s is longer than %ld bytes: no chain file is; it was not read.", chain, DROP_BYTES_MAX);
    if (drop.long_line)
        refuse("Line %d of %s, the data directory, is longer than the %zu characters a directory line may have.",
               drop.long_line, chain, DIR_LINE_MAX);
    lower_names = dir_lower(datadir.data());
    return 0;
}
