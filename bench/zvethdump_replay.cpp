// Replay and report benchmark: writes a capture of one hour of a busy lane
// (240 cars, each with its screen-feed POS blocks and its loop events),
// replays it at full speed (zvethdump -f0) into the real zvserver in a
// private namespace, with a client of the hub taking everything, and prints
// records and bytes per second; then prints the capture (-R) and times
// loopsum and loophist over the dump. Targets: the hour replayed in under
// 10 s, each report in under 1 s. Needs root (namespace).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <thread>

#include "capture.h"
#include "support/hubsys.h"
#include "support/nsmain.h"
#include "support/proctext.h"

namespace {

constexpr int CARS = 240;           // one every 15 s
constexpr int SCREENS_PER_CAR = 24; // a screen-feed POS repaints per key
constexpr int SCREEN_BYTES = 1200;  // bytes of one repaint
constexpr int EVENTS_PER_CAR = 6;   // order, serve and greet, on and off

double now_sec() { return double(hubsys::now_ms()) / 1000.0; }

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
    void run(hubsys::Peer *pos, hubsys::Peer *ev, const Capture &want, int ms)
    {
        int64_t end = hubsys::now_ms() + ms;
        std::string frames;
        while ((pos_bytes < want.pos_bytes || events < want.events) && hubsys::now_ms() < end) {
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

// Runs a program to its end with its output in a file; seconds taken and
// the largest resident size (kB).
double timed(const std::vector<std::string> &argv, const std::string &in, const std::string &out, long *max_kb)
{
    std::fflush(stdout);
    double start = now_sec();
    pid_t pid = fork();
    if (pid == 0) {
        if (!in.empty() && !freopen(in.c_str(), "r", stdin))
            _exit(127);
        if (!freopen(out.c_str(), "w", stdout))
            _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use = {};
    wait4(pid, &status, 0, &use);
    if (max_kb)
        *max_kb = use.ru_maxrss;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
    return now_sec() - start;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    std::string dir = "/tmp/zvethdump-bench", cap = dir + "/hour.zvd", dump = dir + "/hour.txt";
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    mkdir(dir.c_str(), 0755);
    Capture c = write_hour(cap);
    struct stat st = {};
    stat(cap.c_str(), &st);
    std::printf("capture: one hour, %d cars, %zu records (%zu POS bytes, %zu events), %.1f kB compressed\n", CARS,
                c.records, c.pos_bytes, c.events, double(st.st_size) / 1024);

    hubsys::HubProcess hub("# bench\n");
    if (!hub.ready()) {
        std::fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    hubsys::Peer pos = hubsys::Peer::tcp(10162), ev = hubsys::Peer::tcp(10162);
    pos.reg("bench_pos", 0, ZV_POS_DATA);
    ev.reg("bench_events", 0, ZV_ID_TRIP);
    hub.logged("client \"bench_events\" has registered");
    Drain drain;
    Capture want = c;
    std::thread t([&] { drain.run(&pos, &ev, want, 120000); });
    long kb = 0;
    double start = now_sec();
    timed({bin + "zvethdump", "-q", "-f0", cap}, "", "/dev/null", &kb);
    double sent = now_sec() - start;
    t.join();
    double all = now_sec() - start;
    std::printf("replay at full speed: %.2f s to send, %.2f s until the hub's client had everything "
                "(%zu of %zu POS bytes, %zu of %zu events)\n",
                sent, all, drain.pos_bytes, c.pos_bytes, drain.events, c.events);
    std::printf("  %.0f records/s, %.1f MB/s of POS data; zvethdump's largest resident size %ld kB\n",
                double(c.records) / all, double(c.pos_bytes) / all / 1e6, kb);
    std::printf("  target: an hour in under 10 s: %s\n", all < 10 ? "met" : "NOT MET");

    double print = timed({bin + "zvethdump", "-R", cap}, "", dump, &kb);
    std::string conf = std::string(ZV_SOURCE_DIR) + "/scripts/demo/rx.conf";
    double sum = timed({bin + "loopsum", "-c", conf}, dump, "/dev/null", nullptr);
    double hist = timed({bin + "loophist", "-c", conf}, dump, "/dev/null", &kb);
    double histn = timed({bin + "loophist", "-c", conf, "-n"}, dump, "/dev/null", nullptr);
    stat(dump.c_str(), &st);
    std::printf("reports: zvethdump -R %.2f s (%.1f MB of dump); loopsum %.3f s; loophist %.3f s, -n %.3f s "
                "(largest resident size %ld kB)\n",
                print, double(st.st_size) / 1e6, sum, hist, histn, kb);
    std::printf("  target: each report in under 1 s: %s\n", sum < 1 && hist < 1 && histn < 1 ? "met" : "NOT MET");
    return 0;
}
