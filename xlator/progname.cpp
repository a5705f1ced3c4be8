/*
 * Follows symbolic links from argv0 one at a time, because the name wanted may be that of the last
 * link before the program, which resolving the whole path in one go would lose.
 */
#include "xlator/progname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/errlog.h"

static std::string last_component(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static bool names_zvxlator(const char *target)
{
    size_t n = strlen(target);
    // The length test keeps target + n - 8 from pointing before the start of the string.
    return n > 7 && strcmp(target + n - 8, "zvxlator") == 0;
}

static int store(const std::string &name, char *out, size_t size)
{
    if (size == 0)
        return -1;
    snprintf(out, size, "%s", name.c_str());
    return 0;
}

int PROGNAME_resolve(const char *argv0, char *out, size_t size)
{
    std::string path = argv0;
    if (path.find('/') == std::string::npos)
        return store(path, out, size);
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            ERRLOG_report_errno("stat(\"%s\") failed", path.c_str());
            return -1;
        }
        if (!S_ISLNK(st.st_mode))
            return store(last_component(path), out, size);
        // Up to 40 links are followed; one more, as in a loop of links, fails with ELOOP, set by
        // hand because no system call failed here.
        if (hops >= PROGNAME_MAX_LINKS) {
            errno = ELOOP;
            ERRLOG_report_errno("readlink(\"%s\") failed", path.c_str());
            return -1;
        }
        char target[4096];
        // readlink writes no terminating NUL, so one byte is kept free for it.
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) {
            ERRLOG_report_errno("readlink(\"%s\") failed", path.c_str());
            return -1;
        }
        target[n] = '\0';
        if (debug_mode)
            ERRLOG_report("\"%s\" -> \"%s\"", path.c_str(), target);
        if (names_zvxlator(target))
            return store(last_component(path), out, size);
        // A relative target is relative to the directory holding the link.
        if (target[0] == '/') {
            path = target;
        } else {
            // A bare name has returned early, so path holds a slash here: /a/pan78 with target
            // ../b/x becomes /a/../b/x.
            size_t slash = path.find_last_of('/');
            path = path.substr(0, slash + 1) + target;
        }
    }
}
