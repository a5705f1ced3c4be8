#include "portio.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PORTIO_HAVE_X86 1
#else
#define PORTIO_HAVE_X86 0
#endif

namespace {
int standin_fd = -1;
unsigned standin_base = 0;
dev_t standin_dev;
ino_t standin_ino;

// Opens the stand-in file; -1 with errno set when it is missing, a symbolic
// link (ELOOP) or not a regular file (EINVAL).
int open_standin(const char *path)
{
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // The old file is closed only once the new one has passed the checks, so a failure leaves it
    // in use.
    if (standin_fd >= 0)
        close(standin_fd);
    standin_fd = fd;
    standin_dev = st.st_dev;
    standin_ino = st.st_ino;
    return 0;
}
} // namespace

const char *PORTIO_standin_path(void)
{
    const char *path = std::getenv(PORTIO_STANDIN_ENV);
    return path && *path ? path : nullptr;
}

int PORTIO_request(unsigned base, unsigned count)
{
    if (const char *path = PORTIO_standin_path()) {
        if (open_standin(path) != 0)
            return -1;
        standin_base = base;
        return 0;
    }
#if PORTIO_HAVE_X86
    return ioperm(base, count, 1);
#else
    (void)base;
    (void)count;
    errno = ENOSYS;
    return -1;
#endif
}

int PORTIO_is_standin(void) { return standin_fd >= 0; }

int PORTIO_follow_standin(void)
{
    const char *path = PORTIO_standin_path();
    struct stat st;
    // lstat sees a symbolic link itself, so a link put at the path reaches open_standin and is
    // refused.
    if (standin_fd < 0 || !path || lstat(path, &st) != 0)
        return 0;
    if (st.st_dev == standin_dev && st.st_ino == standin_ino)
        return 0;
    return open_standin(path) == 0 ? 1 : -1;
}

uint8_t PORTIO_inb(unsigned port)
{
    if (standin_fd >= 0) {
        uint8_t b;
        // Reading past the file's end gives 0 bytes, hence 0xFF.
        if (pread(standin_fd, &b, 1, port - standin_base) != 1)
            return 0xFF;
        return b;
    }
#if PORTIO_HAVE_X86
    return inb(port);
#else
    return 0xFF;
#endif
}

void PORTIO_outb(uint8_t value, unsigned port)
{
    if (standin_fd >= 0) {
        ssize_t n = pwrite(standin_fd, &value, 1, port - standin_base);
        (void)n;
        return;
    }
#if PORTIO_HAVE_X86
    outb(value, port);
#endif
}

int PORTIO_drop_privileges(void)
{
    if (geteuid() != 0)
        return 0;
    struct passwd *pw = getpwnam("nobody");
    if (!pw)
        return -1;
    // The groups go first, because after setuid the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
        return -1;
    return 0;
}
