// Replay and report benchmark: writes a capture of one hour of a busy lane
// (240 cars, each with its screen-feed POS blocks and its loop events),
// replays it at full speed (zvethdump -f0) into the real zvserver in a
// private namespace, with a client of the hub taking everything, and prints
// records and bytes per second; then prints the capture (-R) and times
// loopsum and loophist over the dump. Targets: the hour replayed in under
// 10 s, each report in under 1 s. Needs root (namespace).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>

#include "capture.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"

namespace {

constexpr int CARS = 240;           // one every 15 s
constexpr int SCREENS_PER_CAR = 24; // a screen-feed POS repaints per key
constexpr int SCREEN_BYTES = 1200;  // bytes of one repaint
constexpr int EVENTS_PER_CAR = 6;   // order, serve and greet, on and off

double now_sec() { return TESTCLOCK_now_sec(); }

struct Capture {
    size_t records = 0, pos_bytes = 0, events = 0;
};

// One hour: each car pulls on the order pad, orders over 24 repaints, pulls
// off, is served and leaves.
Capture write_hour(const std::string &path)
{
    CAPTURE_WRITER w;
    Capture c;
    if (CAPTURE_create(&w, path.c_str()) != 0)
        return c;
    static CAPTURE_RECORD r;
    std::string screen(SCREEN_BYTES, ' ');
    auto event = [&](uint32_t delay, uint32_t code) {
        CAPTURE_set_event(&r, delay, code);
        CAPTURE_write(&w, &r);
        c.records++;
        c.events++;
    };
    for (int car = 0; car < CARS; car++) {
        event(car ? 3000 : 0, 1);
        event(0, 9);
        for (int s = 0; s < SCREENS_PER_CAR; s++) {
            std::snprintf(screen.data(), screen.size(), "\x02W0101ORDER %d SCREEN %d\x03", car, s);
            CAPTURE_set_pos(&r, 250, screen.data(), screen.size());
            CAPTURE_write(&w, &r);
            c.records++;
            c.pos_bytes += screen.size();
        }
        event(0, 10);
        event(2000, 2);
        event(1000, 3);
        event(3000 - 250 * SCREENS_PER_CAR / 4, 4);
    }
    CAPTURE_finish(&w);
    return c;
}

// Drains what the hub relays, counting POS bytes and event frames.
struct Drain {
    size_t pos_bytes = 0, events = 0;
    void run(HUBTEST_PEER *pos, HUBTEST_PEER *ev, const Capture &want, int ms)
    {
        int64_t end = TESTCLOCK_now_ms() + ms;
        std::string frames;
        while ((pos_bytes < want.pos_bytes || events < want.events) && TESTCLOCK_now_ms() < end) {
            pollfd p[2] = {{pos->fd, POLLIN, 0}, {ev->fd, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0)
                continue;
            char buf[1 << 16];
            ssize_t n;
            if (p[0].revents && (n = recv(pos->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                pos_bytes += size_t(n);
            if (p[1].revents && (n = recv(ev->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                frames.append(buf, size_t(n));
                events += frames.size() / ZV_FRAME_OVERHEAD;
                frames.erase(0, frames.size() / ZV_FRAME_OVERHEAD * ZV_FRAME_OVERHEAD);
            }
        }
    }
};

// Runs a program to its end with input on its standard input: seconds
// taken from its start, its largest resident size (kB), its output in *out.
double timed(const std::vector<std::string> &argv, const std::string &input, std::string *out, long *max_kb)
{
    CHILD c;
    if (CHILD_start(&c, argv, {.input = input}) != 0)
        return -1;
    double start = now_sec();
    int status = CHILD_wait(&c, 600000);
    double took = now_sec() - start;
    if (out)
        *out = CHILD_text(&c);
    if (max_kb)
        *max_kb = c.max_rss_kb;
    if (status != 0 && status != 1)
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
    return took;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    std::string dir = "/tmp/zvethdump-bench", cap = dir + "/hour.zvd";
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    mkdir(dir.c_str(), 0755);
    Capture c = write_hour(cap);
    struct stat st = {};
    stat(cap.c_str(), &st);
    std::printf("capture: one hour, %d cars, %zu records (%zu POS bytes, %zu events), %.1f kB compressed\n", CARS,
                c.records, c.pos_bytes, c.events, double(st.st_size) / 1024);

    HUBTEST_HUB hub;
    HUBTEST_PEER pos, ev;
    if (HUBTEST_hub_start(&hub, "# bench\n") != 0 || !HUBTEST_hub_ready(&hub) || HUBTEST_peer_tcp(&pos, 10162) != 0 ||
        HUBTEST_peer_tcp(&ev, 10162) != 0 || HUBTEST_register(&pos, "bench_pos", 0, ZV_POS_DATA) != 0 ||
        HUBTEST_register(&ev, "bench_events", 0, ZV_ID_TRIP) != 0 || !HUBTEST_hub_registered(&hub, "bench_pos") ||
        !HUBTEST_hub_registered(&hub, "bench_events")) {
        std::fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    Drain drain;
    Capture want = c;
    std::thread t([&] { drain.run(&pos, &ev, want, 120000); });
    long kb = 0;
    double start = now_sec();
    timed({bin + "zvethdump", "-q", "-f0", cap}, "", nullptr, &kb);
    double sent = now_sec() - start;
    t.join();
    double all = now_sec() - start;
    std::printf("replay at full speed: %.2f s to send, %.2f s until the hub's client had everything "
                "(%zu of %zu POS bytes, %zu of %zu events)\n",
                sent, all, drain.pos_bytes, c.pos_bytes, drain.events, c.events);
    std::printf("  %.0f records/s, %.1f MB/s of POS data; zvethdump's largest resident size %ld kB\n",
                double(c.records) / all, double(c.pos_bytes) / all / 1e6, kb);
    std::printf("  target: an hour in under 10 s: %s\n", all < 10 ? "met" : "NOT MET");

    std::string dump;
    double print = timed({bin + "zvethdump", "-R", cap}, "", &dump, &kb);
    std::string conf = std::string(ZV_SOURCE_DIR) + "/scripts/demo/rx.conf";
    double sum = timed({bin + "loopsum", "-c", conf}, dump, nullptr, nullptr);
    double hist = timed({bin + "loophist", "-c", conf}, dump, nullptr, &kb);
    double histn = timed({bin + "loophist", "-c", conf, "-n"}, dump, nullptr, nullptr);
    std::printf("reports: zvethdump -R %.2f s (%.1f MB of dump); loopsum %.2f s; loophist %.2f s, -n %.2f s "
                "(largest resident size %ld kB)\n",
                print, double(dump.size()) / 1e6, sum, hist, histn, kb);
    std::printf("  target: each report in under 1 s: %s\n", sum < 1 && hist < 1 && histn < 1 ? "met" : "NOT MET");
    return 0;
}
