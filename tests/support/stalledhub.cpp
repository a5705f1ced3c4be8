/*
 * Plays a hub that accepts a tool's connection and then does not read from it, so the tool's
 * output backs up. STALLEDHUB_start brings up the listener and the tool, feeds it and waits for
 * the connection to stand still. STALLEDHUB_measure can then tell what the stuck tool costs, and
 * STALLEDHUB_release reads everything out. All input comes from one fixed pattern, and the fed
 * count in STALLEDHUB says how much of it must arrive.
 */
#include "support/stalledhub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "support/threadstat.h"

namespace {

// The text depends on the position alone, so pattern(n) is the start of any longer pattern and a
// byte count is enough to check what arrived. The i / 26 term shifts each row of 26: byte 0 is A,
// byte 26 is B.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + (i * 7 + i / 26) % 26);
    return s;
}

// start_tool passes the same port to serialpipe as text, so the two must change together.
constexpr int HUB_POS_PORT = 9162;
constexpr int WAIT_MS = 15000;
constexpr size_t LINE_MAX_FEED = 2 * 1024 * 1024; // more than the link and the kernel hold
constexpr size_t CAPTURE_BYTES = 2 * 1024 * 1024;
constexpr size_t DATAGRAM = 1000;
// Datagrams for udpbridge: more than its link's queue takes, and few enough
// that the rest waits in its receive queue without loss.
constexpr int DATAGRAMS = 400;

// Writes the pattern on the line until it takes nothing more for a second.
size_t feed_line(PTYPAIR *line)
{
    const std::string bytes = pattern(LINE_MAX_FEED);
    // Without O_NONBLOCK a write to a full line could hang here instead of letting the poll
    // timeout end the loop.
    fcntl(line->master, F_SETFL, fcntl(line->master, F_GETFL) | O_NONBLOCK);
    size_t off = 0;
    while (off < bytes.size()) {
        pollfd p = {line->master, POLLOUT, 0};
        if (poll(&p, 1, 1000) != 1)
            break;
        ssize_t w = write(line->master, bytes.data() + off, std::min<size_t>(4096, bytes.size() - off));
        if (w > 0)
            off += size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    // The line may take less than the whole pattern, and this count is what STALLEDHUB_release
    // will expect.
    return off;
}

size_t feed_datagrams()
{
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0)
        return 0;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(24191);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string bytes = pattern(DATAGRAM * DATAGRAMS);
    size_t sent = 0;
    for (int i = 0; i < DATAGRAMS; i++) {
        if (i % 16 == 0)
            usleep(1000); // the bridge keeps up until its link is full
        // The offset moves on after a full send only. A failed datagram leaves no gap, because the
        // next one carries the same bytes.
        if (sendto(udp, bytes.data() + sent, DATAGRAM, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
            ssize_t(DATAGRAM))
            sent += DATAGRAM;
    }
    close(udp);
    return sent;
}

// FIONREAD counts unread bytes without taking them, so looking does not make room for the tool.
int queued_at_hub(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// The tool's connection holds still once the stand-in's receive queue has
// bytes and gets no more.
bool held_still(int fd)
{
    // Starting at -1 means the first look cannot pass. Counts of 0, 4096, 4096 succeed on the
    // third.
    int last = -1;
    return TESTCLOCK_wait_until(
        [&] {
            int now = queued_at_hub(fd);
            bool still = now > 0 && now == last;
            last = now;
            return still;
        },
        WAIT_MS, 300);
}

int fail(const char *what)
{
    std::fprintf(stderr, "stalled hub: %s\n", what);
    return -1;
}

int start_tool(STALLEDHUB *s, const std::string &tool)
{
    if (tool == "udpbridge")
        return CHILD_start(&s->tool, {ZVTEST_program("udpbridge"), "-c", "127.0.0.1"}, {.merge_stderr = true});
    if (tool == "serialpipe") {
        if (PTYPAIR_open(&s->line, "9600 8N1") != 0)
            return fail("no pseudo-terminal");
        return CHILD_start(&s->tool,
                           {ZVTEST_program("serialpipe"), "-g", "-d", s->line.path, "9600-8N1", "-c", "127.0.0.1", "9162"},
                           {.merge_stderr = true});
    }
    if (tool == "zvethdump") {
        char tmpl[] = "/tmp/stalledhubXXXXXX";
        if (!mkdtemp(tmpl))
            return fail("no scratch directory");
        // The path is stored before the file is written, so the destructor removes the directory
        // even if the write fails.
        s->capture = std::string(tmpl) + "/serial.cap"; // a raw capture is its bytes as they are
        s->fed = CAPTURE_BYTES;
        if (TESTFILE_write(s->capture, pattern(s->fed)) != 0)
            return fail("capture not written");
        return CHILD_start(&s->tool, {ZVTEST_program("zvethdump"), "-r", "-q", s->capture}, {.merge_stderr = true});
    }
    return fail("unknown tool");
}

} // namespace

// The tool is stopped before its connection and line are closed, so it does not see them vanish.
// The capture goes before its directory, since rmdir needs an empty one.
STALLEDHUB::~STALLEDHUB()
{
    CHILD_stop(&tool);
    if (hub >= 0)
        close(hub);
    if (listener >= 0)
        close(listener);
    PTYPAIR_close(&line);
    if (!capture.empty()) {
        unlink(capture.c_str());
        rmdir(capture.substr(0, capture.rfind('/')).c_str());
    }
}

int STALLEDHUB_start(STALLEDHUB *s, const std::string &tool)
{
    if (!s->buffers.set)
        return fail("TCP buffers not set (not in a private namespace?)");
    if ((s->listener = HUBTEST_listen_tcp(HUB_POS_PORT)) < 0)
        return fail("cannot listen on the POS port");
    int small = 4096;
    // Set before the tool starts, so the accepted connection inherits the small buffer and fills
    // early.
    setsockopt(s->listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (start_tool(s, tool) != 0)
        return -1;
    if ((s->hub = HUBTEST_accept(s->listener, WAIT_MS)) < 0)
        return fail("the tool did not connect");
    if (tool == "serialpipe") {
        // The line is fed once the tool has reported it, so the pattern does not arrive before
        // anyone reads it.
        if (!CHILD_wait_text(&s->tool, "Serial Port", WAIT_MS))
            return fail("serialpipe did not open the line");
        s->fed = feed_line(&s->line);
    } else if (tool == "udpbridge") {
        s->fed = feed_datagrams();
    }
    if (!held_still(s->hub))
        return fail("the tool's connection did not fill");
    return 0;
}

// Call between start and release, while the tool is still stuck. Both figures are differences over
// the sleep, so the cost of starting up and filling is not included.
STALLEDHUB_COST STALLEDHUB_measure(STALLEDHUB *s, int ms)
{
    long wakeups = THREADSTAT_voluntary_switches_of(s->tool.pid);
    double cpu = THREADSTAT_run_seconds_of(s->tool.pid);
    usleep(unsigned(ms) * 1000);
    return {THREADSTAT_voluntary_switches_of(s->tool.pid) - wakeups, THREADSTAT_run_seconds_of(s->tool.pid) - cpu};
}

// timeout_ms limits each wait, not the whole transfer. A timeout, a closed connection or a read
// error ends the loop early, and the short result then fails the comparison.
bool STALLEDHUB_release(STALLEDHUB *s, int timeout_ms)
{
    std::string got;
    char buf[65536];
    while (got.size() < s->fed) {
        pollfd p = {s->hub, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            break;
        ssize_t n = read(s->hub, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got == pattern(s->fed);
}
