// Files for programs that replay them.
#include "support/filefeed.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "runtime/fdwrite.h"

int FILEFEED_append(const char *path, const void *bytes, size_t n)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // close comes first in the test below, so the descriptor is given back after a short write
    // too.
    long w = FDWRITE_all(fd, bytes, n);
    return close(fd) == 0 && w == long(n) ? 0 : -1;
}

int FILEFEED_write(const char *path, const void *bytes, size_t n)
{
    // The temporary file lies beside path because rename replaces a file in one step only within
    // one file system.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return -1;
    long w = FDWRITE_all(fd, bytes, n);
    // mkstemp creates the file with mode 0600, so the mode is widened before rename makes it
    // visible.
    if (fchmod(fd, 0644) != 0 || close(fd) != 0 || w != long(n) || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
