// Hub benchmark: the real zvserver in a private namespace, one sender and
// eight receivers (mask 0x8). Prints frames per second delivered to each
// receiver, send-to-receipt latency at 1,000 frames/s, and the hub's CPU use
// while idle with five clients connected. Needs root (namespace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fdwrite.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"

namespace {

constexpr int kReceivers = 8;
constexpr int kFrames = 100000;

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int connect_hub()
{
    int fd = HUBTEST_connect_tcp(10162, 5000);
    if (fd < 0) {
        fprintf(stderr, "cannot connect to the hub\n");
        exit(1);
    }
    return fd;
}

void send_all(int fd, const uint8_t *p, size_t n)
{
    if (FDWRITE_all(fd, p, n) != long(n)) {
        perror("write");
        exit(1);
    }
}

std::vector<uint8_t> cod_frame(int seq, int64_t sent_ns)
{
    ZV_COD c = {};
    c.type = ZV_COD_ORDER_ITEM;
    c.order_no = seq;
    c.item_id = int32_t(sent_ns >> 32);
    c.display_id = int32_t(sent_ns & 0xffffffff);
    strcpy(c.mnemonic, "BENCH ITEM");
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&c, data);
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_COD, ZV_ID_RPORT, 0, ZV_COD_SIZE, "bench");
    std::vector<uint8_t> f(ZV_COD_SIZE + ZV_FRAME_OVERHEAD);
    zvwire_frame_encode(&h, data, f.data(), f.size());
    return f;
}

struct Receiver {
    int fd = -1;
    int expected = 0;
    int limit = 0;
    bool in_order = true;
    int64_t first_ns = 0, last_ns = 0;
    std::vector<int64_t> latencies;
    FRAMER *reader = nullptr;

    static void on_frame(void *user, const unsigned char *f, int len)
    {
        auto *r = static_cast<Receiver *>(user);
        ZV_HDR h;
        const uint8_t *data;
        if (zvwire_frame_decode(f, size_t(len), &h, &data) != 0 || h.type != ZV_MSG_COD)
            return;
        ZV_COD c;
        if (zvwire_cod_decode(data, size_t(h.len), &c) != 0)
            return;
        int64_t now = now_ns();
        if (r->expected == 0)
            r->first_ns = now;
        r->last_ns = now;
        if (c.order_no != r->expected)
            r->in_order = false;
        r->expected = c.order_no + 1;
        int64_t sent = (int64_t(uint32_t(c.item_id)) << 32) | uint32_t(c.display_id);
        r->latencies.push_back(now - sent);
    }
    void run()
    {
        uint8_t buf[65536];
        while (expected < limit) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            FRAMER_feed(reader, buf, int(n));
        }
    }
};

// Phase n (from 1): the receivers register for the n-th time.
void run_phase(HUBTEST_HUB *hub, int n, const char *title, int frames, int rate_per_s)
{
    std::vector<Receiver> rx(kReceivers);
    for (int i = 0; i < kReceivers; ++i) {
        rx[i].fd = connect_hub();
        rx[i].limit = frames;
        rx[i].reader = zv_io_open_ctx(512, Receiver::on_frame, &rx[i]);
        rx[i].latencies.reserve(size_t(frames));
        std::string name = "rx" + std::to_string(i);
        send_zvreg(rx[i].fd, name.c_str(), 0, ZV_ID_RPORT);
    }
    int tx = connect_hub();
    if (!HUBTEST_hub_registered(hub, "rx" + std::to_string(kReceivers - 1), 15000, size_t(n))) {
        fprintf(stderr, "the receivers did not register\n");
        exit(1);
    }
    std::vector<std::thread> threads;
    for (auto &r : rx)
        threads.emplace_back([&r] { r.run(); });
    int64_t start = now_ns();
    for (int i = 0; i < frames; ++i) {
        if (rate_per_s > 0) {
            int64_t due = start + int64_t(i) * 1000000000 / rate_per_s;
            while (now_ns() < due) {
                struct timespec nap = {0, 100000};
                nanosleep(&nap, nullptr);
            }
        }
        auto f = cod_frame(i, now_ns());
        send_all(tx, f.data(), f.size());
    }
    for (auto &t : threads)
        t.join();
    printf("%s\n", title);
    std::vector<int64_t> all;
    for (int i = 0; i < kReceivers; ++i) {
        auto &r = rx[i];
        double secs = double(r.last_ns - r.first_ns) / 1e9;
        printf("  receiver %d: %d/%d frames%s, %.0f frames/s\n", i, r.expected, frames,
               r.in_order ? "" : " OUT OF ORDER", secs > 0 ? r.expected / secs : 0.0);
        all.insert(all.end(), r.latencies.begin(), r.latencies.end());
        close(r.fd);
        FRAMER_destructor(r.reader);
    }
    std::sort(all.begin(), all.end());
    if (!all.empty())
        printf("  latency p50 %.3f ms, p99 %.3f ms\n", double(all[all.size() / 2]) / 1e6,
               double(all[all.size() * 99 / 100]) / 1e6);
    close(tx);
}

double cpu_seconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    if (p)
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    HUBTEST_HUB hub;
    if (HUBTEST_hub_start(&hub, "") != 0 || !HUBTEST_hub_ready(&hub)) {
        fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    run_phase(&hub, 1, "throughput: 100,000 COD frames as fast as the hub takes them", kFrames, 0);
    run_phase(&hub, 2, "latency: 3,000 COD frames at 1,000 frames/s", 3000, 1000);

    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(connect_hub());
        send_zvreg(idle.back(), "idle", 0, 0x2c);
    }
    usleep(500 * 1000); // settled
    double before = cpu_seconds(hub.proc.pid);
    sleep(10);
    double used = cpu_seconds(hub.proc.pid) - before;
    printf("idle: hub CPU %.2f%% over 10 s with 5 clients connected\n", used / 10.0 * 100.0);
    for (int fd : idle)
        close(fd);
    CHILD_stop(&hub.proc);
    return 0;
}
