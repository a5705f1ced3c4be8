// Hub fan-out benchmark. The real zvserver runs as a daemon would (detached,
// no -d, so it prints no frame) in a private namespace, next to a minimal
// relay written here: one poll loop that reads 64 KiB chunks, cuts frames by
// the length in their header, routes them by class bits to the registered
// receivers and writes each receiver's queue with one send per loop pass. It
// does nothing else (no frame checks, caps, peers or supervision), so it
// shows what the hub's own work costs on this machine.
//
// Both get the same load from the same sender: 200,000 COD frames, sent in
// batches of 32, fanned out to 1, 8 and 32 receivers (threads of this
// program, mask 0x8), the sender never more than 20,000 frames ahead of the
// slowest receiver; each figure is the median of five runs, the hub's and
// the relay's runs taking turns. Then 3,000
// frames one at a time at 1,000 frames/s to 8 receivers for the latency from
// send to receipt. Prints frames per second per receiver, the hub's rate as a
// share of the relay's, CPU time per 100,000 frames, the latencies, the hub's
// idle CPU and its peak memory. Needs root (namespace).
// Usage: bench_hub_throughput [RECEIVERS...]   (default 1 8 32)
// (The relay is this program run again as bench_hub_throughput --relay PORT.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

#include "hub_bench.h"
#include "runtime/fdwrite.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/threadstat.h"
#include "support/testclock.h"

namespace {

constexpr int kHubPort = 10162;
constexpr int kRelayPort = 10163;
constexpr int kFrames = 200000;
constexpr int kBatch = 32;
constexpr int kWindow = 20000;
constexpr int kRuns = 5;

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

// ---- the minimal relay ----------------------------------------------------

struct RelayClient {
    int fd;
    int32_t mask = 0;
    std::string in, out;
    size_t out_off = 0;
};

[[noreturn]] void run_relay(int port)
{
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 64) != 0)
        _exit(1);
    std::vector<RelayClient *> clients;
    std::vector<pollfd> fds;
    static char buf[65536];
    for (;;) {
        fds.assign(1, {ls, POLLIN, 0});
        for (RelayClient *c : clients)
            fds.push_back({c->fd, short(POLLIN | (c->out.size() > c->out_off ? POLLOUT : 0)), 0});
        if (poll(fds.data(), fds.size(), 500) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            for (int fd; (fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                clients.push_back(new RelayClient{fd});
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            RelayClient *c = clients[i];
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) {
                close(c->fd);
                c->fd = -1;
                continue;
            }
            if (n < 0)
                continue;
            c->in.append(buf, size_t(n));
            size_t at = 0;
            while (c->in.size() - at >= ZV_FRAME_OVERHEAD) {
                ZV_HDR h;
                zvwire_hdr_decode(reinterpret_cast<const uint8_t *>(c->in.data()) + at + 1, &h);
                size_t total = size_t(h.len) + ZV_FRAME_OVERHEAD;
                if (c->in.size() - at < total)
                    break;
                if (h.type == ZV_MSG_REGISTER)
                    c->mask = h.flags;
                else
                    for (RelayClient *to : clients)
                        if (to->fd >= 0 && (to->mask & h.id))
                            to->out.append(c->in, at, total);
                at += total;
            }
            c->in.erase(0, at);
        }
        // Once per pass: each receiver's whole queue in one send.
        for (RelayClient *c : clients) {
            if (c->fd < 0 || c->out.size() == c->out_off)
                continue;
            ssize_t w =
                send(c->fd, c->out.data() + c->out_off, c->out.size() - c->out_off, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0)
                c->out_off += size_t(w);
            if (c->out_off == c->out.size()) {
                c->out.clear();
                c->out_off = 0;
            }
        }
        auto gone = std::remove_if(clients.begin(), clients.end(), [](RelayClient *c) {
            bool dead = c->fd < 0;
            if (dead)
                delete c;
            return dead;
        });
        clients.erase(gone, clients.end());
    }
}

// ---- the load ---------------------------------------------------------------

struct Receiver {
    int fd = -1;
    std::atomic<int> expected{0};
    std::atomic<bool> ended{false};  // the connection closed or went quiet for 10 s
    std::atomic<bool> joined{false}; // a probe came
    int limit = 0;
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
    double cpu_before = THREADSTAT_cpu_seconds(server);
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
    res.cpu = (THREADSTAT_cpu_seconds(server) - cpu_before) * 100000.0 / frames;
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

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--relay") == 0)
        run_relay(atoi(argv[2]));
    ZVTEST_enter_namespace(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    pid_t hub = HUBBENCH_start_daemon("");
    CHILD relay_proc;
    if (CHILD_start(&relay_proc, {"/proc/self/exe", "--relay", std::to_string(kRelayPort)}) != 0) {
        fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    pid_t relay = relay_proc.pid;
    close(connect_to(kHubPort));
    close(connect_to(kRelayPort));

    printf("fan-out: %d COD frames in batches of %d, median of %d runs (frames/s per receiver)\n", kFrames, kBatch,
           kRuns);
    printf("  %-10s %12s %12s %8s %16s %16s\n", "receivers", "hub", "relay", "hub/relay", "hub CPU/100k",
           "relay CPU/100k");
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1, 8, 32};
    for (int n : counts) {
        // Hub and relay take turns, so a change in the machine's load meets both.
        std::vector<Result> hub_runs, relay_runs;
        for (int i = 0; i < kRuns; ++i) {
            hub_runs.push_back(run_once(kHubPort, hub, n, kFrames, 0));
            relay_runs.push_back(run_once(kRelayPort, relay, n, kFrames, 0));
        }
        Result h = median(hub_runs), r = median(relay_runs);
        printf("  %-10d %12.0f %12.0f %8.2f %14.3f s %14.3f s%s\n", n, h.rate, r.rate, h.rate / r.rate, h.cpu, r.cpu,
               h.complete ? "" : "  (hub: frames LOST or out of order)");
    }
    std::vector<Result> hub_lat, relay_lat;
    for (int i = 0; i < kRuns; ++i) {
        hub_lat.push_back(run_once(kHubPort, hub, 8, 3000, 1000));
        relay_lat.push_back(run_once(kRelayPort, relay, 8, 3000, 1000));
    }
    auto by_p99 = [](std::vector<Result> v) {
        std::sort(v.begin(), v.end(), [](const Result &a, const Result &b) { return a.p99 < b.p99; });
        return v[v.size() / 2];
    };
    Result hl = by_p99(hub_lat), rl = by_p99(relay_lat);
    printf("latency: 3,000 frames at 1,000 frames/s to 8 receivers, median of %d runs\n", kRuns);
    printf("  hub:   p50 %.0f us, p99 %.0f us%s\n", hl.p50 / 1e3, hl.p99 / 1e3, hl.complete ? "" : " (LOST frames)");
    printf("  relay: p50 %.0f us, p99 %.0f us\n", rl.p50 / 1e3, rl.p99 / 1e3);

    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(connect_to(kHubPort));
        send_zvreg(idle.back(), "idle", 0, 0x2c);
    }
    usleep(500 * 1000); // settled
    double before = THREADSTAT_cpu_seconds(hub);
    sleep(10);
    double used = THREADSTAT_cpu_seconds(hub) - before;
    printf("idle: hub CPU %.2f%% over 10 s with 5 clients connected\n", used / 10.0 * 100.0);
    printf("hub peak memory: %.1f MB\n", THREADSTAT_peak_kb_of(hub) / 1024.0);
    for (int fd : idle)
        close(fd);
    CHILD_signal(&relay_proc, SIGKILL);
    CHILD_wait(&relay_proc, 10000);
    kill(hub, SIGTERM);
    return 0;
}
