#include "control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <tuple>

#include "runtime/errlog.h"

namespace {

using FileVersion = std::tuple<dev_t, ino_t, time_t, long, time_t, long>;

// Logs a refusal once for each version of a file, so a file left behind
// does not fill the log at every pass.
void refuse(const char *path, const struct stat &st, const char *why)
{
    static std::map<std::string, FileVersion> logged;
    FileVersion v{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    auto it = logged.find(path);
    if (it != logged.end() && it->second == v)
        return;
    logged[path] = v;
    ERRLOG_REPORT("control file %s ignored: %s", path, why);
}

} // namespace

int CONTROL_check(const char *path, ControlTest test)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT)
            ERRLOG_REPORT_ERRNO("access(\"%s\")", path);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(path, st, S_ISLNK(st.st_mode) ? "it is a link" : "not a regular file");
        return 0;
    }
    if (st.st_uid != geteuid()) {
        refuse(path, st, "owned by another user");
        return 0;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        refuse(path, st, "writable by group or others");
        return 0;
    }
    if (access(path, test == CONTROL_EXECUTABLE ? X_OK : R_OK) != 0) {
        if (errno != ENOENT && errno != EACCES)
            ERRLOG_REPORT_ERRNO("access(\"%s\")", path);
        return 0;
    }
    // access() as root grants execute when any execute bit is set; insist on the owner's.
    if (test == CONTROL_EXECUTABLE && !(st.st_mode & S_IXUSR))
        return 0;
    return 1;
}
