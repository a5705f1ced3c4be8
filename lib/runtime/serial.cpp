/*
 * Opens a terminal device and puts it into raw mode with a requested speed and frame. The settings
 * are built up in a local termios struct and reach the device in the single tcsetattr call at the
 * end, so an earlier failure leaves the line's configuration unchanged. Failures after the open go
 * through one helper that closes the descriptor and reports the step.
 */
#include "runtime/serial.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Speed {
    long baud;
    speed_t code;
};

// The B constants are codes for termios, not numbers to compute with, so each rate is paired with
// its code.
const Speed speeds[] = {{50, B50},       {75, B75},         {110, B110},      {134, B134},     {150, B150},
                        {200, B200},     {300, B300},       {600, B600},      {1200, B1200},   {1800, B1800},
                        {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200}, {38400, B38400},
                        {57600, B57600}, {115200, B115200}, {230400, B230400}};

int speed_code(long baud, speed_t *code)
{
    for (const Speed &s : speeds) {
        if (s.baud == baud) {
            *code = s.code;
            return 0;
        }
    }
    return -1;
}

tcflag_t size_bits(int data_bits)
{
    switch (data_bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Character size, parity, stop bits and flow control; the receiver on and the
// modem lines ignored.
void set_frame(termios *t, const SERIAL_SETTINGS *settings)
{
    t->c_cflag |= CLOCAL | CREAD;
    // CSIZE is a mask over several bits, so the old size must be cleared before the new one is
    // ORed in. 7E1 then gives CS7 | PARENB, and 7O1 adds PARODD.
    t->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
    t->c_cflag |= size_bits(settings->data_bits);
    if (settings->parity == 'E' || settings->parity == 'O')
        t->c_cflag |= PARENB | (settings->parity == 'O' ? PARODD : 0);
    if (settings->stop_bits == 2)
        t->c_cflag |= CSTOPB;
    if (settings->flags & SERIAL_FLOW_OFF)
        t->c_cflag &= ~tcflag_t(CRTSCTS);
}

int fail(int fd, int step, int *failed)
{
    // close may change errno, which the caller reads for the reason.
    int saved = errno;
    if (fd >= 0)
        close(fd);
    if (failed)
        *failed = step;
    errno = saved;
    return -1;
}

} // namespace

int SERIAL_speed_known(long baud)
{
    speed_t code;
    return speed_code(baud, &code) == 0 ? 1 : 0;
}

int SERIAL_open(const char *path, const SERIAL_SETTINGS *settings, int *failed)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(-1, SERIAL_STEP_OPEN, failed);
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return fail(fd, SERIAL_STEP_GETATTR, failed);
    // Must come before set_frame: cfmakeraw sets 8 bits without parity and would undo a 7E1 frame.
    cfmakeraw(&t);
    set_frame(&t, settings);
    // One waiting byte is enough to make the line readable, with no timer between bytes.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t code;
    if (speed_code(settings->baud, &code) != 0) {
        // The table lookup does not set errno, so the reason is supplied here.
        errno = EINVAL;
        return fail(fd, SERIAL_STEP_OSPEED, failed);
    }
    if (cfsetospeed(&t, code) != 0)
        return fail(fd, SERIAL_STEP_OSPEED, failed);
    if (cfsetispeed(&t, code) != 0)
        return fail(fd, SERIAL_STEP_ISPEED, failed);
    if (!(settings->flags & SERIAL_KEEP_INPUT))
        tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return fail(fd, SERIAL_STEP_SETATTR, failed);
    return fd;
}

const char *SERIAL_step_text(int step)
{
    switch (step) {
    case SERIAL_STEP_OPEN:
        return "unable to open %s";
    case SERIAL_STEP_GETATTR:
        return "unable to tcgetattr %s";
    case SERIAL_STEP_OSPEED:
        return "unable to set ospeed %s";
    case SERIAL_STEP_ISPEED:
        return "unable to set ispeed %s";
    default:
        return "unable to set tcsetattr %s";
    }
}
