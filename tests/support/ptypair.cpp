// Pseudo-terminal pair for serial-line tests.
#include "support/ptypair.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/fdwrite.h"

namespace {

// The speeds that settings text can name, searched both ways: by number in speed_of and by termios
// constant in baud_of.
struct BAUD {
    long baud;
    speed_t speed;
};
const BAUD bauds[] = {{300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
                      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

// B0 can stand for "not found" because no entry of the table holds it; PTYPAIR_parse relies on
// that to reject a speed.
speed_t speed_of(long baud)
{
    for (const BAUD &b : bauds)
        if (b.baud == baud)
            return b.speed;
    return B0;
}

long baud_of(speed_t speed)
{
    for (const BAUD &b : bauds)
        if (b.speed == speed)
            return b.baud;
    return 0;
}

// Looks at a subset of the flags cfmakeraw clears, so a program that clears these one by one
// counts as raw too.
bool is_raw(const termios &t)
{
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP));
}

void apply(termios *t, const PTYPAIR_LINE &l)
{
    // Has to come first: cfmakeraw itself sets 8 data bits and clears parity, and would undo the
    // character format set below.
    if (l.raw)
        cfmakeraw(t);
    // CSIZE is a field of several bits, so the old size must be cleared before the new one is ORed
    // in, or the two would mix.
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= CREAD | CLOCAL;
    t->c_cflag |= l.data_bits == 5 ? CS5 : l.data_bits == 6 ? CS6 : l.data_bits == 7 ? CS7 : CS8;
    if (l.parity != 'N')
        t->c_cflag |= PARENB | (l.parity == 'O' ? PARODD : 0);
    if (l.stop_bits == 2)
        t->c_cflag |= CSTOPB;
    if (l.rtscts)
        t->c_cflag |= CRTSCTS;
    cfsetispeed(t, speed_of(l.baud));
    cfsetospeed(t, speed_of(l.baud));
}

} // namespace

int PTYPAIR_parse(const char *text, PTYPAIR_LINE *line)
{
    // Filled as a local copy, so *line keeps its old value when a word is rejected.
    PTYPAIR_LINE l;
    // The struct's default is true; starting from false lets PTYPAIR_matches tell whether the text
    // held "raw".
    l.raw = false;
    char buf[128];
    snprintf(buf, sizeof buf, "%s", text);
    for (char *save = nullptr, *w = strtok_r(buf, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
        if (!strcmp(w, "raw")) {
            l.raw = true;
        } else if (!strcmp(w, "rtscts")) {
            l.rtscts = true;
        } else if (strlen(w) == 3 && strchr("5678", w[0]) && strchr("NEO", w[1]) && strchr("12", w[2])) {
            // The length test comes before the strchr calls, which would also find a terminating
            // zero. "7E1" gives 7, 'E' and 1.
            l.data_bits = w[0] - '0';
            l.parity = w[1];
            l.stop_bits = w[2] - '0';
        } else {
            char *end = nullptr;
            long baud = strtol(w, &end, 10);
            if (*end || speed_of(baud) == B0)
                return -1;
            l.baud = baud;
        }
    }
    *line = l;
    return 0;
}

// Words come out in a fixed order whatever order they were parsed in, which lets PTYPAIR_matches
// compare two lines as strings.
std::string PTYPAIR_text(const PTYPAIR_LINE &l)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%ld %d%c%d%s%s", l.baud, l.data_bits, l.parity, l.stop_bits, l.raw ? " raw" : "",
             l.rtscts ? " rtscts" : "");
    return buf;
}

int PTYPAIR_open(PTYPAIR *p, const char *settings)
{
    PTYPAIR_LINE want;
    if (PTYPAIR_parse(settings, &want) != 0) {
        errno = EINVAL;
        return -1;
    }
    want.raw = true;
    // The devpts instance's own ptmx first: in a private namespace whose /dev
    // holds bind-mounted nodes, /dev/ptmx cannot find its pts directory.
    p->master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->master < 0)
        p->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until the master has been granted and unlocked.
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0) {
        PTYPAIR_close(p);
        return -1;
    }
    char name[128];
    if (ptsname_r(p->master, name, sizeof name) != 0) {
        PTYPAIR_close(p);
        return -1;
    }
    p->path = name;
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal.
    p->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (p->slave < 0 || tcgetattr(p->slave, &t) != 0) {
        PTYPAIR_close(p);
        return -1;
    }
    apply(&t, want);
    if (tcsetattr(p->slave, TCSANOW, &t) != 0) {
        PTYPAIR_close(p);
        return -1;
    }
    // PTYPAIR_read reads until nothing is left; with a blocking master its last read would hang
    // instead of giving EAGAIN.
    fcntl(p->master, F_SETFL, fcntl(p->master, F_GETFL) | O_NONBLOCK);
    return 0;
}

// Works on a half-opened pair, as the failure paths of PTYPAIR_open need, and a second call does
// nothing.
void PTYPAIR_close(PTYPAIR *p)
{
    if (p->slave >= 0)
        close(p->slave);
    if (p->master >= 0)
        close(p->master);
    p->slave = p->master = -1;
    p->path.clear();
}

int PTYPAIR_get(const PTYPAIR *p, PTYPAIR_LINE *l)
{
    // Settings belong to the terminal, not to a descriptor, so our own slave descriptor shows what
    // the program set.
    termios t;
    if (p->slave < 0 || tcgetattr(p->slave, &t) != 0)
        return -1;
    l->baud = baud_of(cfgetospeed(&t));
    tcflag_t size = t.c_cflag & CSIZE;
    l->data_bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    l->parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    l->stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    l->raw = is_raw(t);
    l->rtscts = (t.c_cflag & CRTSCTS) != 0;
    return 0;
}

std::string PTYPAIR_settings(const PTYPAIR *p)
{
    PTYPAIR_LINE l;
    return PTYPAIR_get(p, &l) == 0 ? PTYPAIR_text(l) : "(no line)";
}

bool PTYPAIR_matches(const PTYPAIR *p, const char *want)
{
    PTYPAIR_LINE w, got;
    if (PTYPAIR_parse(want, &w) != 0 || PTYPAIR_get(p, &got) != 0)
        return false;
    // Without "raw" in want, w.raw is false; forcing got to the same value takes raw out of the
    // comparison.
    if (!w.raw)
        got.raw = false;
    return PTYPAIR_text(w) == PTYPAIR_text(got);
}

int PTYPAIR_write(PTYPAIR *p, const void *bytes, size_t n)
{
    return FDWRITE_all(p->master, bytes, n) == long(n) ? 0 : -1;
}

long PTYPAIR_read(PTYPAIR *p, std::string *out, int timeout_ms)
{
    pollfd pfd = {p->master, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    // An interrupted poll counts as a time-out with nothing read, so the wait can end before
    // timeout_ms.
    if (r <= 0)
        return r < 0 && errno != EINTR ? -1 : 0;
    char buf[4096];
    long total = 0;
    for (;;) {
        ssize_t n = read(p->master, buf, sizeof buf);
        if (n > 0) {
            out->append(buf, size_t(n));
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read; EIO: nobody has the slave open (cannot happen while we hold it)
        return total;
    }
}
