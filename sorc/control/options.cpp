// The command line. Without arguments the door starts as a WWIV 4.x host
// starts it; the options below let any other host say where the caller's
// data, the instance number and the files are. An argument that is none of
// them only shows the title line, as every argument did before there were
// options; --version shows it and the program's own version.
#include "control/control.h"

#include "term/term.h"

#include <cstdio>
#include <cstring>

namespace {

struct Valued {
    const char* name;      // "--node"
    char shorthand;        // 'n', or 0
    const char* Options::*field;
};

constexpr Valued VALUED[] = {
    {"--dropfile", 'd', &Options::dropfile},
    {"--node", 'n', &Options::node},
    {"--config", 'c', &Options::config},
    {"--data", 0, &Options::data},
};

struct Flag {
    const char* name;
    bool Options::*field;
};

constexpr Flag FLAGS[] = {
    {"--utf8", &Options::utf8},
    {"--check", &Options::check},
    {"--help", &Options::help},
    {"--deliver", &Options::deliver},
};

// Matches argv[i] against one valued option: "--opt=V", "--opt V", "-o V"
// or "-oV". Returns 1 when taken (i moved past the value), 0 when it is not
// this option, -1 when the value is missing or empty.
int take_valued(const Valued& v, int argc, char** argv, int& i, Options& o)
{
    const char* a = argv[i];
    std::size_t n = std::strlen(v.name);
    const char* value = nullptr;
    if (std::strncmp(a, v.name, n) == 0 && a[n] == '=') {
        value = a + n + 1;
    } else if (std::strcmp(a, v.name) == 0 || (v.shorthand && a[0] == '-' && a[1] == v.shorthand && !a[2])) {
        if (i + 1 >= argc)
            return -1;
        value = argv[++i];
    } else if (v.shorthand && a[0] == '-' && a[1] == v.shorthand) {
        value = a + 2;
    } else {
        return 0;
    }
    if (!*value)
        return -1;
    o.*v.field = value;
    return 1;
}

}  // namespace

Argv parse_options(int argc, char** argv, Options& o)
{
    if (argc <= 1)
        return Argv::none;
    for (int i = 1; i < argc; ++i) {
        int taken = 0;
        for (const auto& v : VALUED) {
            taken = take_valued(v, argc, argv, i, o);
            if (taken < 0) {
                char text[PL_SIZE];
                std::snprintf(text, sizeof text, "%s needs a value, as %s=VALUE.", v.name, v.name);
                plcr("ERROR - %s", text);
                log_refusal(text);
                return Argv::bad;
            }
            if (taken)
                break;
        }
        for (const auto& f : FLAGS)
            if (!taken && std::strcmp(argv[i], f.name) == 0) {
                o.*f.field = true;
                taken = 1;
            }
        if (!taken)
            return std::strcmp(argv[i], "--version") == 0 ? Argv::version : Argv::title;
    }
    return o.help ? Argv::help : Argv::run;
}

void title_line()
{
    plcr("\r\nMulti-Line Chat Module for WWIV BBS V4.23 or higher V%-5.5s", VERSION);
}

void version_lines()
{
    title_line();
    plcr("kivrando %s", PROGRAM_VERSION);
}

void usage()
{
    static constexpr const char* text[] = {
        "Usage: kivrando [OPTION]...",
        "Without options the door starts as a WWIV 4.x host starts it: KIVRANDO.CFG and",
        "CHAIN.TXT or CHAIN.nnn in the working directory, the instance in WWIV_INSTANCE.",
        "",
        "  -d, --dropfile=PATH  the caller's data from this drop file: a WWIV chain file,",
        "                       DOOR32.SYS or DOOR.SYS, told apart by their contents",
        "  -n, --node=N         the instance number, 1 to 999 (else the drop file's node",
        "                       line, else WWIV_INSTANCE, else SBBSNNUM)",
        "  -c, --config=DIR     where KIVRANDO.CFG and KIVRANDO.ACT are (default: here)",
        "      --data=DIR       the BBS data directory, when the drop file names none",
        "      --utf8           send the screen in UTF-8 instead of code page 437",
        "      --deliver        show the pages and messages for this instance itself, for a",
        "                       host that keeps INSTANCE.DAT but delivers its own way (WWIV 5)",
        "      --check          check the set-up as a start would and list every problem;",
        "                       nothing is written",
        "      --help           this text",
        "      --version        the title line and the program's version",
        "",
        "Exit codes: 0 the caller quit (or --help, or --check found nothing);",
        "1 --check found problems; 255 the door could not start (the message says why).",
    };
    for (const char* l : text)
        plcr("%s", l);
}
