// The POS bridges under a steady 1 MB/s of POS bytes (1000-byte pieces, one
// every millisecond) for 10 s (or the seconds given as the first argument):
// straight to the hub's POS port, through serialpipe from a pseudo-terminal,
// and through udpbridge as datagrams. A client registered for the raw POS
// data, as a translator is, checks every byte in order and times each piece
// from its write to its last byte. Prints p50, p99 and max per road and the
// p99 each bridge adds to the direct road (target: under 2 ms, nothing lost
// or reordered). Runs itself in a private namespace (root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/hubstrip.h"
#include "runtime/zvwire.h"
#include "support/hubsys.h"
#include "support/nsmain.h"
#include "support/progproc.h"
#include "support/ptypair.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t PIECE = 1000;

char pattern_at(size_t i) { return char('A' + (i * 7 + i / 26) % 26); }

struct Result {
    std::string road;
    size_t sent = 0, received = 0;
    long first_bad = -1; // offset of the first byte lost or out of order
    double p50 = 0, p99 = 0, max = 0;
    double cpu = 0; // the bridge's CPU seconds
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Sends the pieces with send_piece at 1 per ms while a reader checks what
// the subscriber gets.
Result run_road(const std::string &road, int seconds, int subscriber,
                const std::function<bool(const char *, size_t)> &send_piece)
{
    const size_t pieces = size_t(seconds) * 1000;
    std::vector<Clock::time_point> sent_at(pieces);
    std::vector<double> latency_ms(pieces, -1);
    std::atomic<size_t> sent_pieces{0};
    Result r;
    r.road = road;
    r.sent = pieces * PIECE;

    std::thread reader([&] {
        HUBSTRIP strip;
        HUBSTRIP_init(&strip);
        std::vector<unsigned char> buf(65536), pos(65536 + HUBSTRIP_HOLD_MAX);
        Clock::time_point quiet_until = Clock::now() + std::chrono::seconds(seconds + 5);
        while (r.received < r.sent && Clock::now() < quiet_until) {
            pollfd p = {subscriber, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            ssize_t n = read(subscriber, buf.data(), buf.size());
            if (n <= 0)
                break;
            Clock::time_point now = Clock::now();
            int k = HUBSTRIP_feed(&strip, buf.data(), int(n), pos.data());
            for (int i = 0; i < k; i++, r.received++)
                if (r.first_bad < 0 && char(pos[size_t(i)]) != pattern_at(r.received))
                    r.first_bad = long(r.received);
            size_t done = r.received / PIECE;
            for (size_t j = done; j-- > 0 && latency_ms[j] < 0;)
                if (j < sent_pieces.load())
                    latency_ms[j] = std::chrono::duration<double, std::milli>(now - sent_at[j]).count();
        }
    });

    std::string stream(PIECE, '\0');
    Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    for (size_t k = 0; k < pieces; k++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(k));
        for (size_t i = 0; i < PIECE; i++)
            stream[i] = pattern_at(k * PIECE + i);
        sent_at[k] = Clock::now();
        sent_pieces = k + 1;
        if (!send_piece(stream.data(), PIECE)) {
            std::fprintf(stderr, "%s: piece %zu not sent\n", road.c_str(), k);
            break;
        }
    }
    reader.join();
    std::vector<double> got;
    for (double l : latency_ms)
        if (l >= 0)
            got.push_back(l);
    r.p50 = percentile(got, 0.50);
    r.p99 = percentile(got, 0.99);
    r.max = got.empty() ? 0 : *std::max_element(got.begin(), got.end());
    return r;
}

int raw_subscriber()
{
    hubsys::Peer p = hubsys::Peer::tcp(10162);
    p.reg("bench", 8, ZV_POS_DATA);
    int fd = p.fd;
    p.fd = -1; // kept past the peer
    usleep(200 * 1000);
    return fd;
}

bool write_all(int fd, const char *b, size_t n)
{
    while (n) {
        ssize_t w = write(fd, b, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p = {fd, POLLOUT, 0}; // the line is full: the POS waits, as on a serial port
            poll(&p, 1, 1000);
            continue;
        }
        if (w <= 0)
            return false;
        b += w;
        n -= size_t(w);
    }
    return true;
}

// The hub has accepted n connections on its POS port.
bool pos_clients(const hubsys::HubProcess &hub, size_t n)
{
    return hubsys::eventually([&] {
        std::string t = hub.text();
        size_t k = 0;
        for (size_t at = t.find("pos client accepted"); at != std::string::npos;
             at = t.find("pos client accepted", at + 1))
            k++;
        return k >= n;
    });
}

void print(const Result &r, const Result *direct)
{
    std::printf("%-22s %9zu %9zu %10s %8.3f %8.3f %8.3f", r.road.c_str(), r.sent, r.received,
                r.first_bad < 0 && r.received == r.sent ? "none" : "LOST", r.p50, r.p99, r.max);
    if (direct)
        std::printf(" %10.3f %7.2f %%", r.p99 - direct->p99, 100.0 * r.cpu / (r.sent / double(1000 * PIECE)));
    std::printf("\n");
    if (r.first_bad >= 0)
        std::printf("  first wrong byte at offset %ld\n", r.first_bad);
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    hubsys::HubProcess hub("");
    if (!hub.ready()) {
        std::fprintf(stderr, "the hub did not start\n%s", hub.text().c_str());
        return 1;
    }
    std::printf("%d s at 1 MB/s in %zu-byte pieces; latency from the write to the piece's last byte at a raw POS "
                "client, in ms\n",
                seconds, PIECE);
    std::printf("%-22s %9s %9s %10s %8s %8s %8s %10s %9s\n", "road", "sent", "received", "lost/moved", "p50", "p99",
                "max", "added p99", "CPU");

    int sub = raw_subscriber();
    hubsys::Peer pos = hubsys::Peer::tcp(9162);
    int nodelay = 1; // as the bridges' hub link has it
    setsockopt(pos.fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    Result direct =
        run_road("direct to port 9162", seconds, sub, [&](const char *b, size_t n) { return pos.send_bytes(b, n); });
    print(direct, nullptr);
    close(sub);

    PTYPAIR line;
    if (PTYPAIR_open(&line, "230400 8N1") != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    {
        ProgProcess pipe(
            {std::string(ZV_BINARY_DIR) + "/bin/serialpipe", "-d", line.path, "230400-8N1", "-c", "127.0.0.1", "9162"});
        if (!pos_clients(hub, 2)) {
            std::fprintf(stderr, "serialpipe did not connect\n");
            return 1;
        }
        sub = raw_subscriber();
        double cpu0 = pipe.cpu_seconds();
        Result r = run_road("serialpipe (pty)", seconds, sub,
                            [&](const char *b, size_t n) { return write_all(line.master, b, n); });
        r.cpu = pipe.cpu_seconds() - cpu0;
        print(r, &direct);
        close(sub);
    }
    PTYPAIR_close(&line);

    {
        ProgProcess bridge({std::string(ZV_BINARY_DIR) + "/bin/udpbridge", "-c", "127.0.0.1"});
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(24191);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!pos_clients(hub, 3)) {
            std::fprintf(stderr, "udpbridge did not connect\n");
            return 1;
        }
        sub = raw_subscriber();
        double cpu0 = bridge.cpu_seconds();
        Result r = run_road("udpbridge (datagrams)", seconds, sub, [&](const char *b, size_t n) {
            return sendto(udp, b, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == ssize_t(n);
        });
        r.cpu = bridge.cpu_seconds() - cpu0;
        print(r, &direct);
        close(sub);
        close(udp);
    }
    return 0;
}
