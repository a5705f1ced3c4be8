// Hub fan-out benchmark, side by side. The real zvserver runs as a daemon
// would (detached, no -d, so it logs no frame) in a private namespace, next
// to the two reference relays of hub_relay.cpp: an epoll loop that routes
// each frame by class bits and writes it to each receiver with a send of its
// own (per-frame), and one that queues the frames and writes each receiver's
// queue once per epoll round (batching). All traffic is on loopback.
//
// All three get the same load from the same sender: COD frames of 147 bytes,
// 2,000,000 to 1 or 8 receivers and 16,000,000 / N to N receivers beyond
// that (the per-frame relay 20,000), sent in batches of 32 and fanned out to
// 1, 8 and 32 receivers (threads of this program, mask 0x8), the sender never
// more than 20,000 frames ahead of the slowest receiver; each figure is the
// median of five rounds, the three servers taking turns within a round on
// the same core (the first; the sender and receivers on the others). Then
// the paced case: 3,000 frames one at a time at 1,000 frames/s to 8
// receivers, the latency from send to receipt (median of five rounds).
// Prints frames per second per receiver, zvserver's rate as a share of the
// batching relay's (the median of the rounds' shares; target: 0.9 or more at
// each width), CPU time per 100,000 frames, the latencies (target:
// zvserver's p99 no worse than the batching relay's), and the hub's idle
// CPU, idle wake-ups and peak memory. Needs root (namespace); ends within a
// few minutes (every wait is bounded).
// Usage: bench_hub_throughput [RECEIVERS...]   (default 1 8 32)
// (The relays are this program run again as bench_hub_throughput --relay
// per-frame|batching PORT.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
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

#include "hub_bench.h"
#include "hub_relay.h"
#include "runtime/fdwrite.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/threadstat.h"
#include "support/testclock.h"

namespace {

constexpr int kHubPort = 10162;
// Each fan-out run delivers about 16 M frames in all (at most 2 M sent), so
// it lasts about a second at every width: runs of a few tens of milliseconds
// measured the scheduler more than the server.
constexpr int kDeliveries = 16000000;
constexpr int kMaxFrames = 2000000;
// The per-frame relay makes a send for each frame and receiver: this load
// keeps its runs within seconds and still gives its rate.
constexpr int kPerFrameFrames = 20000;
constexpr int kBatch = 32;
constexpr int kWindow = 20000;
constexpr int kRounds = 5;

int frames_for(int receivers) { return std::min(kMaxFrames, kDeliveries / receivers); }

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An order line of order_no -1: the sender's probe, which tells a receiver
// that its registration took effect.
constexpr int kProbe = -1;

int connect_to(int port)
{
    int fd = HUBTEST_connect_tcp(port, 5000);
    if (fd < 0) {
        fprintf(stderr, "cannot connect to port %d\n", port);
        exit(1);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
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

// ---- the load ---------------------------------------------------------------

struct Receiver {
    int fd = -1;
    std::atomic<int> expected{0};
    std::atomic<bool> ended{false};  // the connection closed or went quiet for 10 s
    std::atomic<bool> joined{false}; // a probe came
    int limit = 0;
    bool paced = false; // keeps each frame's latency
    bool in_order = true;
    int64_t last_ns = 0;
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
        if (c.order_no == kProbe) {
            r->joined = true;
            return;
        }
        int64_t now = now_ns();
        r->last_ns = now;
        if (c.order_no != r->expected.load(std::memory_order_relaxed))
            r->in_order = false;
        r->expected.store(c.order_no + 1, std::memory_order_release);
        int64_t sent = (int64_t(uint32_t(c.item_id)) << 32) | uint32_t(c.display_id);
        if (r->paced)
            r->latencies.push_back(now - sent);
    }
    void run()
    {
        static thread_local uint8_t buf[65536];
        while (expected.load(std::memory_order_relaxed) < limit) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            FRAMER_feed(reader, buf, int(n));
        }
        ended = true;
    }
};

struct Result {
    double rate = 0;          // frames per second per receiver
    double cpu = 0;           // seconds of the hub or relay per 100,000 frames
    int64_t p50 = 0, p99 = 0; // ns
    bool complete = true;
};

// One run: `frames` frames to `receivers` receivers at `port`; rate_per_s 0
// sends batches as fast as the window lets it.
Result run_once(int port, pid_t server, int receivers, int frames, int rate_per_s)
{
    std::vector<Receiver> rx(static_cast<size_t>(receivers));
    for (int i = 0; i < receivers; ++i) {
        rx[i].fd = connect_to(port);
        rx[i].limit = frames;
        rx[i].reader = zv_io_open_ctx(512, Receiver::on_frame, &rx[i]);
        rx[i].paced = rate_per_s > 0;
        if (rx[i].paced)
            rx[i].latencies.reserve(size_t(frames));
        std::string name = "rx" + std::to_string(i);
        send_zvreg(rx[i].fd, name.c_str(), 0, ZV_ID_RPORT);
    }
    int tx = connect_to(port);
    send_zvreg(tx, "tx", 0, 0);
    std::vector<std::thread> threads;
    for (auto &r : rx)
        threads.emplace_back([&r] { r.run(); });
    // Probes until every receiver has one: the registrations are in effect.
    auto probe = cod_frame(kProbe, 0);
    bool joined = TESTCLOCK_wait_until(
        [&] {
            FDWRITE_all(tx, probe.data(), probe.size());
            return std::all_of(rx.begin(), rx.end(), [](const Receiver &r) { return r.joined.load(); });
        },
        15000, 50);
    if (!joined) {
        fprintf(stderr, "the receivers did not register at port %d\n", port);
        exit(1);
    }
    auto slowest = [&] {
        int m = frames;
        for (auto &r : rx)
            if (!r.ended)
                m = std::min(m, r.expected.load(std::memory_order_acquire));
        return m;
    };
    double cpu_before = THREADSTAT_run_seconds_of(server);
    int64_t start = now_ns();
    std::vector<uint8_t> batch;
    for (int i = 0; i < frames;) {
        if (rate_per_s > 0) {
            int64_t due = start + int64_t(i) * 1000000000 / rate_per_s;
            while (now_ns() < due) {
                struct timespec nap = {0, 50000};
                nanosleep(&nap, nullptr);
            }
        } else {
            while (i - slowest() > kWindow)
                std::this_thread::yield();
        }
        int n = rate_per_s > 0 ? 1 : std::min(kBatch, frames - i);
        batch.clear();
        for (int k = 0; k < n; ++k) {
            auto f = cod_frame(i + k, now_ns());
            batch.insert(batch.end(), f.begin(), f.end());
        }
        if (FDWRITE_all(tx, batch.data(), batch.size()) != long(batch.size())) {
            perror("write");
            exit(1);
        }
        i += n;
    }
    for (auto &t : threads)
        t.join();
    Result res;
    int64_t end = start;
    std::vector<int64_t> all;
    for (auto &r : rx) {
        end = std::max(end, r.last_ns);
        if (r.expected.load() != frames || !r.in_order)
            res.complete = false;
        all.insert(all.end(), r.latencies.begin(), r.latencies.end());
        close(r.fd);
        FRAMER_destructor(r.reader);
    }
    res.cpu = (THREADSTAT_run_seconds_of(server) - cpu_before) * 100000.0 / frames;
    close(tx);
    res.rate = frames / (double(end - start) / 1e9);
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        res.p50 = all[all.size() / 2];
        res.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    usleep(200 * 1000); // the server sees the connections close
    return res;
}

Result median(std::vector<Result> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Result &a, const Result &b) { return a.rate < b.rate; });
    Result m = runs[runs.size() / 2];
    for (const Result &r : runs)
        m.complete = m.complete && r.complete;
    return m;
}

// zvserver's rate as a share of another server's: the median over rounds of
// the two rates of one round, so a change in the machine's load between
// rounds, which meets both, cancels out.
double median_share(const std::vector<Result> &zv, const std::vector<Result> &other)
{
    std::vector<double> shares;
    for (size_t i = 0; i < zv.size(); ++i)
        shares.push_back(zv[i].rate / other[i].rate);
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

// What is measured: zvserver and the two relays, each a process serving a port.
struct Server {
    const char *name;
    int port;
    pid_t pid;
    bool per_frame; // takes the per-frame relay's smaller load
    CHILD proc;     // the relays
};

int start_relay(Server *s, const char *mode)
{
    return CHILD_start(&s->proc, {"/proc/self/exe", "--relay", mode, std::to_string(s->port)});
}

// The servers on the first core, which they take in turns, and the sender
// and receivers on the others: a server never waits for its core behind the
// load it serves.
void pin_servers(Server *servers)
{
    int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    if (cores < 4)
        return;
    cpu_set_t server_core, load_cores;
    CPU_ZERO(&server_core);
    CPU_ZERO(&load_cores);
    CPU_SET(0, &server_core);
    for (int i = 1; i < cores; ++i)
        CPU_SET(i, &load_cores);
    for (int k = 0; k < 3; ++k)
        sched_setaffinity(servers[k].pid, sizeof server_core, &server_core);
    sched_setaffinity(0, sizeof load_cores, &load_cores);
}

const char *complete_text(const Result &r) { return r.complete ? "" : "  (frames LOST or out of order)"; }

void fan_out(Server *servers, int n)
{
    std::vector<Result> runs[3];
    // The servers take turns, so a change in the machine's load meets all three.
    for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < 3; ++k)
            runs[k].push_back(run_once(servers[k].port, servers[k].pid, n,
                                       servers[k].per_frame ? kPerFrameFrames : frames_for(n), 0));
    Result m[3];
    for (int k = 0; k < 3; ++k)
        m[k] = median(runs[k]);
    printf("  %-10d %11.0f %11.0f %11.0f %9.2f %9.2f   %7.4f %7.4f %7.4f%s%s%s\n", n, m[0].rate, m[1].rate, m[2].rate,
           median_share(runs[0], runs[2]), median_share(runs[0], runs[1]), m[0].cpu, m[1].cpu, m[2].cpu,
           complete_text(m[0]), complete_text(m[1]), complete_text(m[2]));
}

void paced(Server *servers)
{
    std::vector<Result> runs[3];
    for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < 3; ++k)
            runs[k].push_back(run_once(servers[k].port, servers[k].pid, 8, 3000, 1000));
    printf("paced: 3,000 frames at 1,000 frames/s to 8 receivers, median of %d rounds\n", kRounds);
    for (int k = 0; k < 3; ++k) {
        std::sort(runs[k].begin(), runs[k].end(), [](const Result &a, const Result &b) { return a.p99 < b.p99; });
        const Result &r = runs[k][runs[k].size() / 2];
        printf("  %-10s p50 %6.0f us   p99 %6.0f us%s\n", servers[k].name, r.p50 / 1e3, r.p99 / 1e3, complete_text(r));
    }
}

void idle(pid_t hub)
{
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        fds.push_back(connect_to(kHubPort));
        send_zvreg(fds.back(), "idle", 0, 0x2c);
    }
    usleep(500 * 1000); // settled
    double cpu = THREADSTAT_cpu_seconds(hub);
    long wakes = THREADSTAT_voluntary_switches_of(hub);
    sleep(10);
    cpu = THREADSTAT_cpu_seconds(hub) - cpu;
    wakes = THREADSTAT_voluntary_switches_of(hub) - wakes;
    printf("idle: zvserver CPU %.2f%%, %.1f wake-ups/s over 10 s with 5 clients connected\n", cpu / 10.0 * 100.0,
           wakes / 10.0);
    printf("zvserver peak memory: %.1f MB\n", THREADSTAT_peak_kb_of(hub) / 1024.0);
    for (int fd : fds)
        close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--relay") == 0)
        HUBRELAY_run(strcmp(argv[2], "per-frame") == 0 ? HUBRELAY_PER_FRAME : HUBRELAY_BATCHING, atoi(argv[3]));
    ZVTEST_enter_namespace(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    alarm(1800); // a ceiling on the whole run, should a server stop answering
    Server servers[3] = {
        {"zvserver", kHubPort, 0, false, {}}, {"per-frame", 10163, 0, true, {}}, {"batching", 10164, 0, false, {}}};
    servers[0].pid = HUBBENCH_start_daemon("");
    if (start_relay(&servers[1], "per-frame") != 0 || start_relay(&servers[2], "batching") != 0) {
        fprintf(stderr, "a relay did not start\n");
        return 1;
    }
    for (Server &s : servers) {
        if (s.proc.pid > 0)
            s.pid = s.proc.pid;
        close(connect_to(s.port));
    }
    pin_servers(servers);
    printf("fan-out: min(%d, %d / receivers) COD frames (per-frame relay: %d) of %zu bytes in batches of %d, "
           "median of %d rounds (frames/s per receiver)\n",
           kMaxFrames, kDeliveries, kPerFrameFrames, ZV_COD_SIZE + ZV_FRAME_OVERHEAD, kBatch, kRounds);
    printf("  %-10s %11s %11s %11s %9s %9s   %s\n", "receivers", "zvserver", "per-frame", "batching", "zv/batch",
           "zv/perfr", "CPU s/100k frames (zv, per-frame, batching)");
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1, 8, 32};
    for (int n : counts)
        fan_out(servers, n);
    paced(servers);
    idle(servers[0].pid);
    for (int k = 1; k < 3; ++k) {
        CHILD_signal(&servers[k].proc, SIGKILL);
        CHILD_wait(&servers[k].proc, 10000);
    }
    kill(servers[0].pid, SIGTERM);
    return 0;
}
