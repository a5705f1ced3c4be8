// Panasonic translator benchmark: the real zvserver starts zvpan79 in a
// private namespace; a POS on port 9162 repaints a 15-line order (16 item
// rows and the tax/total row) again and again, and a subscriber (mask 0x8)
// takes the COD frames. Prints the time from the last POS byte of a repaint
// to the last COD frame of it at the subscriber (p50, p99, max) and the COD
// frames per repaint. Needs root (namespace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fdwrite.h"
#include "runtime/zvmsg.h"
#include "runtime/zvwire.h"
#include "support/hubtest.h"
#include "support/nsmain.h"

namespace {
constexpr int kRepaints = 500;
constexpr int kLines = 15;

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int connect_port(int port)
{
    int fd = HUBTEST_connect_tcp(port, 10000);
    if (fd < 0) {
        fprintf(stderr, "cannot connect to port %d\n", port);
        exit(1);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void send_all(int fd, const std::string &s)
{
    if (FDWRITE_all(fd, s.data(), s.size()) != long(s.size())) {
        perror("write");
        exit(1);
    }
}

std::string row(int r, const std::string &text)
{
    char head[16];
    snprintf(head, sizeof head, "W%02d01", r);
    return "\x02" + std::string(head) + text + "\x03";
}

// Rows 1..16 (15 items, row 16 blank) and row 17 with tax and total.
std::string repaint()
{
    std::string s;
    for (int i = 1; i <= 16; i++) {
        char text[64];
        if (i <= kLines)
            snprintf(text, sizeof text, "1 ITEM %-9d %5d.%02d", i, i, 50);
        else
            snprintf(text, sizeof text, "%30s", "");
        s += row(i, text);
    }
    return s + row(17, "TAX 1.20      TOTAL   126.00");
}

struct Sub {
    int fd;
    FRAMER *framer;
    long cods = 0;
    int64_t last_ns = 0;
    // Counts COD frames only: hub broadcasts (day part) come to every client.
    static void on_frame(void *u, const unsigned char *frame, int len)
    {
        Sub *s = static_cast<Sub *>(u);
        ZV_HDR h;
        const uint8_t *data;
        if (zvwire_frame_decode(frame, size_t(len), &h, &data) != 0 || h.type != ZV_MSG_COD)
            return;
        s->cods++;
        s->last_ns = now_ns();
    }
    // Reads until want frames have come in total; false on a 5 s stall.
    bool read_until(long want)
    {
        char buf[65536];
        while (cods < want) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            FRAMER_feed(framer, buf, int(n));
        }
        return true;
    }
};
} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    HUBTEST_HUB hub;
    if (HUBTEST_hub_start(&hub, "start = " + std::string(ZVTEST_program("zvpan79")) + "\n") != 0) {
        fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    Sub sub{connect_port(10162), nullptr};
    sub.framer = zv_io_open_ctx(512, Sub::on_frame, &sub);
    send_zvreg(sub.fd, "bench", 0, ZV_ID_RPORT);
    int pos = connect_port(9162);
    // zvpan79 is up once it answers ~AT on the POS port (the hub's day-part
    // frame comes on this socket too, so look for the answer itself).
    bool up = false;
    std::string answers;
    for (int i = 0; i < 100 && !up; i++) {
        send_all(pos, "\x02~AT\x03");
        pollfd p{pos, POLLIN, 0};
        char buf[256];
        ssize_t got = poll(&p, 1, 100) == 1 ? read(pos, buf, sizeof buf) : 0;
        if (got > 0)
            answers.append(buf, size_t(got));
        up = answers.find("OK\x03") != std::string::npos;
    }
    if (!up) {
        fprintf(stderr, "zvpan79 did not answer\n");
        return 1;
    }
    send_all(pos, "\x02~OS\x03");
    if (!sub.read_until(2)) { // start and clear
        fprintf(stderr, "no start of order from zvpan79 (%ld COD frames)\n", sub.cods);
        return 1;
    }
    std::string paint = repaint();
    std::string head = paint.substr(0, paint.size() - 1), last = paint.substr(paint.size() - 1);
    std::vector<int64_t> lat;
    long per_repaint = 0;
    for (int i = 0; i < kRepaints; i++) {
        long before = sub.cods;
        send_all(pos, head);
        usleep(200);
        int64_t t0 = now_ns();
        send_all(pos, last);
        long want = before + (per_repaint ? per_repaint : 1);
        if (!sub.read_until(want))
            break;
        if (!per_repaint) { // first repaint: wait for the rest of it to learn the count
            usleep(200 * 1000);
            pollfd p{sub.fd, POLLIN, 0};
            while (poll(&p, 1, 0) == 1 && sub.read_until(sub.cods + 1))
                ;
            per_repaint = sub.cods - before;
            continue;
        }
        lat.push_back(sub.last_ns - t0);
    }
    std::sort(lat.begin(), lat.end());
    printf("zvpan79 repaint of a %d-line order through zvserver (%zu repaints)\n", kLines, lat.size());
    printf("  COD frames per repaint: %ld\n", per_repaint);
    if (!lat.empty())
        printf("  last POS byte -> last COD frame: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < 5 ms)\n",
               double(lat[lat.size() / 2]) / 1e6, double(lat[lat.size() * 99 / 100]) / 1e6, double(lat.back()) / 1e6);
    return 0;
}
