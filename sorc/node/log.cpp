// The sysop's log: one line through syslog(3) for each thing the sysop
// must hear of and the caller alone would otherwise see (a refusal at
// start, a shared file that cannot be opened or written, a door leaving
// on the time limit or a hang-up). Every entry begins with the instance,
// so `journalctl -t kivrando` reads as a list of which node did what.
#include "node/node.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <syslog.h>

namespace {

int facility = LOG_LOCAL0;
bool opened = false;
void (*capture)(Loglevel, const char*) = nullptr;
const char* tag = "kivrando";
bool program = false;   // not the door: no instance to name
bool echo = false;

int priority(Loglevel l)
{
    switch (l) {
    case Loglevel::error: return LOG_ERR;
    case Loglevel::warning: return LOG_WARNING;
    case Loglevel::notice: return LOG_NOTICE;
    case Loglevel::info: break;
    }
    return LOG_INFO;
}

// A log line is no terminal's text: it carries no colour codes and is
// never converted for --utf8, so the filter of callers' text does not
// fit. It is read as UTF-8 (journalctl, less on a Linux console), though,
// where C2 80 to C2 9F are C1 controls: such a C2 becomes "?" like every
// byte below 32 and 127, so that an entry is one line of text whatever it
// quotes.
void one_line(char* text)
{
    for (char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        auto next = static_cast<unsigned char>(p[1]);
        if (c < 32 || c == 127 || (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            *p = '?';
    }
}

}  // namespace

bool log_use(const char* name)
{
    struct Named {
        const char* name;
        int facility;
    };
    static constexpr Named FACILITIES[] = {
        {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
        {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
        {"user", LOG_USER},     {"daemon", LOG_DAEMON},
    };
    for (const auto& f : FACILITIES)
        if (!strcasecmp(name, f.name)) {
            facility = f.facility;
            if (opened) {
                closelog();
                opened = false;
            }
            return true;
        }
    return false;
}

void log_capture(void (*fn)(Loglevel, const char*))
{
    capture = fn;
}

void log_program(const char* name)
{
    tag = name;
    program = true;
    if (opened) {
        closelog();
        opened = false;
    }
}

void log_echo(bool on)
{
    echo = on;
}

void sysop_log(Loglevel level, const char* fmt, ...)
{
    char text[LOG_LINE_SIZE];
    // Before the start has found its instance (a refusal of the
    // configuration, a bad instance number) there is none to name.
    int w = program ? 0
            : node > 0 ? std::snprintf(text, sizeof text, "instance %d: ", node)
                       : std::snprintf(text, sizeof text, "instance unknown: ");
    std::size_t at = w > 0 && static_cast<std::size_t>(w) < sizeof text ? static_cast<std::size_t>(w) : 0;
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + at, sizeof text - at, fmt, ap);   // a longer entry is cut: it is still one line
    va_end(ap);
    one_line(text);
    if (echo)
        std::fprintf(stderr, "%s: %s\n", tag, text);
    if (capture) {
        capture(level, text);
        return;
    }
    if (!opened) {
        openlog(tag, LOG_PID | LOG_NDELAY, facility);
        opened = true;
    }
    syslog(priority(level), "%s", text);
}
