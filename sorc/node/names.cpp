// The case of the shared files' names. A WWIV 4.x host keeps its files in
// upper case; WWIV 5 and most Linux hosts keep them in lower case. The data
// directory's case is judged once at start from the host's own files, and
// every file the door makes there or in the chat directory follows it, so
// that all instances agree on one name for each chat and message file.
#include "node/node.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int lower_names = 0;

namespace {

// A regular file under this name, also through a link: the sysop may link
// KIVRANDO.CFG or a drop file into place. The shared files themselves are
// opened by the shared-file layer, which refuses links.
bool named(const char* fn)
{
    struct stat st {};
    return stat(fn, &st) == 0 && S_ISREG(st.st_mode);
}

void lower(char* s)
{
    for (; *s; ++s)
        *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// dir + name, lower-cased in the name part when low is set.
void join(char* fn, std::size_t n, const char* dir, const char* name, bool low)
{
    std::snprintf(fn, n, "%s%s", dir, name);
    std::size_t at = std::strlen(dir);
    if (low && at < std::strlen(fn))
        lower(fn + at);
}

}  // namespace

void shared_name(char* fn, std::size_t n, const char* dir, const char* name)
{
    join(fn, n, dir, name, lower_names != 0);
}

int pick_case(char* fn, std::size_t n, const char* dir, const char* name)
{
    join(fn, n, dir, name, false);
    if (named(fn))
        return 1;
    join(fn, n, dir, name, true);
    if (named(fn))
        return 2;
    join(fn, n, dir, name, false);
    return 0;
}

int dir_lower(const char* dir)
{
    char fn[PATH_SIZE];
    for (const char* name : {"INSTANCE.DAT", "USER.LST"}) {
        int found = pick_case(fn, sizeof fn, dir, name);
        if (found != 0)
            return found == 2;
    }
    return 0;
}
