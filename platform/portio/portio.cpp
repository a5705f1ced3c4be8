#include "portio.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
} // namespace

int PORTIO_request(unsigned base, unsigned count)
{
    const char *path = std::getenv(PORTIO_STANDIN_ENV);
    if (path && *path) {
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return -1;
        if (standin_fd >= 0)
            close(standin_fd);
        standin_fd = fd;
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

uint8_t PORTIO_inb(unsigned port)
{
    if (standin_fd >= 0) {
        uint8_t b;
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
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
        return -1;
    return 0;
}
