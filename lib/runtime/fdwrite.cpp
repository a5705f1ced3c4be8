// Whole-buffer writes.
#include "runtime/fdwrite.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// One write; sockets are written without raising SIGPIPE.
static ssize_t write_some(int fd, const char *p, size_t n)
{
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    // Pipes and ordinary files refuse send() with ENOTSOCK, so they fall back to write(), which
    // has no flag to hold back SIGPIPE.
    if (r < 0 && errno == ENOTSOCK)
        r = write(fd, p, n);
    return r;
}

long FDWRITE_all(int fd, const void *buf, size_t n)
{
    if (fd < 0)
        return -1;
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = write_some(fd, p + done, n - done);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        // A zero return sets no errno, so one is supplied for the caller.
        if (r == 0)
            errno = EIO;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait gets the full timeout, so a slow peer that keeps taking bytes can hold the
            // caller longer.
            struct pollfd pfd = {fd, POLLOUT, 0};
            int pr;
            do
                pr = poll(&pfd, 1, FDWRITE_TIMEOUT_MS);
            while (pr < 0 && errno == EINTR);
            // An error or hangup also ends the poll; the next write then reports it.
            if (pr > 0)
                continue;
            if (pr == 0)
                errno = ETIMEDOUT;
        }
        if (done > 0) {
            // shutdown() may overwrite the errno that explains the failure.
            int saved = errno;
            shutdown(fd, SHUT_RDWR);
            errno = saved;
        }
        return -1;
    }
    return long(n);
}
