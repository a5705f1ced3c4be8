#include "serialline.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/errlog.h"

namespace {

struct SPEED {
    int baud;
    speed_t code;
};

const SPEED SPEEDS[] = {{50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
                        {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
                        {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {115200, B115200}, {230400, B230400}};

const SPEED *speed_of(int baud)
{
    for (const SPEED &s : SPEEDS)
        if (s.baud == baud)
            return &s;
    return nullptr;
}

// Closes fd keeping errno for the caller's message.
int fail(int fd)
{
    int err = errno;
    close(fd);
    errno = err;
    return -1;
}

} // namespace

int SERIALLINE_parse(const char *text, SERIALLINE_PARAMS *params)
{
    SERIALLINE_PARAMS p = {};
    if (std::sscanf(text, "%d-%d%c%d", &p.speed, &p.data_bits, &p.parity, &p.stop_bits) != 4)
        return SERIALLINE_INCOMPLETE;
    bool ok = speed_of(p.speed) && (p.data_bits == 7 || p.data_bits == 8) &&
              (p.parity == 'N' || p.parity == 'E' || p.parity == 'O') && (p.stop_bits == 1 || p.stop_bits == 2);
    if (!ok)
        return SERIALLINE_REFUSED;
    *params = p;
    return SERIALLINE_OK;
}

int SERIALLINE_open(const char *path, const SERIALLINE_PARAMS *params)
{
    // O_NOCTTY: a hang-up of the line must not signal the program.
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("open(\"%s\") failed", path);
        return -1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        ERRLOG_REPORT_ERRNO("tcgetattr() failed");
        return fail(fd);
    }
    cfmakeraw(&t);
    speed_t speed = speed_of(params->speed)->code;
    if (cfsetispeed(&t, speed) != 0) {
        ERRLOG_REPORT_ERRNO("cfsetispeed() failed");
        return fail(fd);
    }
    if (cfsetospeed(&t, speed) != 0) {
        ERRLOG_REPORT_ERRNO("cfsetospeed() failed");
        return fail(fd);
    }
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    if (params->parity != 'N')
        t.c_cflag |= PARENB | (params->parity == 'O' ? PARODD : 0);
    t.c_cflag |= (params->data_bits == 7 ? CS7 : CS8) | (params->stop_bits == 2 ? CSTOPB : 0);
    // A three-wire POS link: receive on, modem lines ignored.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ERRLOG_REPORT_ERRNO("tcsetattr() failed");
        return fail(fd);
    }
    return fd;
}
