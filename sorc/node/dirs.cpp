// What the start-up and the sysop's dry run learn about directories: does
// one exist, may this user write it, has it the sticky bit, what may users
// outside its group do there (its mode), and what lies
// in it under which kind (a link is seen as a link, never followed). Full
// paths for messages are formed here too, from the working directory.
#include "node/node.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

int is_dir(const char* path)
{
    struct stat st {};
    return stat(*path ? path : ".", &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

Dirfacts dir_facts(const char* dir)
{
    Dirfacts f;
    struct stat st {};
    if (stat(*dir ? dir : ".", &st) != 0 || !S_ISDIR(st.st_mode))
        return f;
    f.exists = true;
    f.writable = access(*dir ? dir : ".", W_OK | X_OK) == 0;
    f.sticky = (st.st_mode & S_ISVTX) != 0;
    f.mode = static_cast<int>(st.st_mode & 07777);
    return f;
}

int entry_mode(const char* path)
{
    struct stat st {};
    return lstat(path, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void dir_entries(const char* dir, void (*fn)(const char* name, Entry kind, bool rw, void* ctx), void* ctx)
{
    DIR* d = opendir(*dir ? dir : ".");
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        char path[PATH_SIZE + 256];
        std::snprintf(path, sizeof path, "%s%s", dir, e->d_name);
        struct stat st {};
        if (lstat(path, &st) != 0)
            continue;
        Entry kind = S_ISLNK(st.st_mode) ? Entry::link : S_ISREG(st.st_mode) ? Entry::regular : Entry::other;
        fn(e->d_name, kind, access(path, R_OK | W_OK) == 0, ctx);
    }
    closedir(d);
}

Filefacts file_facts(const char* path)
{
    Filefacts f;
    struct stat st {};
    if (lstat(path, &st) != 0)
        return f;
    f.exists = true;
    f.kind = S_ISLNK(st.st_mode) ? Entry::link : S_ISREG(st.st_mode) ? Entry::regular : Entry::other;
    f.links = static_cast<long>(st.st_nlink);
    f.mode = static_cast<unsigned>(st.st_mode & 07777);
    f.rw = f.kind == Entry::regular && access(path, R_OK | W_OK) == 0;
    return f;
}

void prefix_dir(const char* prefix, char* out, std::size_t n)
{
    const char* slash = std::strrchr(prefix, '/');
    std::snprintf(out, n, "%.*s", slash ? static_cast<int>(slash - prefix + 1) : 0, prefix);
}

int this_user()
{
    return static_cast<int>(getuid());
}

void full_path(const char* path, char* out, std::size_t n)
{
    if (path[0] == '/') {
        std::snprintf(out, n, "%s", path);
        return;
    }
    char cwd[DIR_SIZE * 2];
    if (!getcwd(cwd, sizeof cwd))
        std::snprintf(cwd, sizeof cwd, ".");
    std::snprintf(out, n, "%s%s%s", cwd, std::strcmp(cwd, "/") == 0 ? "" : "/", path);
}
