// zvpartc under background traffic: the register network carries 10,000
// frames a second from stations it does not follow while the watched
// register sends its order (zvpartc-bench.session, played through the real
// hub in a private namespace). First the watched register repeats its
// screen ten times a second for six seconds: zvpartc's CPU time over five
// of them is printed as a share of one core (target: under 10 %); then the
// bench block's repaints go as fast as they are answered, still under the
// traffic, for their p50 and p99. Every repaint must bring its records (no
// frame of the watched register lost). Needs root.
//
//   bench_partc_traffic [-n REPAINTS] [-r FRAMES_PER_SECOND]
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/nsmain.h"
#include "support/session.h"
#include "support/sessionplay.h"

namespace {

const char BENCH_SESSION[] = ZV_SOURCE_DIR "/translators/pos/par/tests/sessions/zvpartc-bench.session";
const char PEER[] = "zvreg0"; // the test's end of the session's register network

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// zvpartc, a child of this process once the session started it: -1 until then.
pid_t find_program()
{
    pid_t found = -1;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(zvpartc)") == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found = pid;
    }
    if (d)
        closedir(d);
    return found;
}

// User and system time of pid in clock ticks; -1 when it is gone.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    size_t close = line.rfind(')');
    long utime = 0, stime = 0;
    // fields after the name: state(3) ... utime(14) stime(15)
    const char *p = line.c_str() + close + 2;
    for (int field = 3; field < 14 && *p; field++)
        p = strchr(p, ' ') ? strchr(p, ' ') + 1 : p + strlen(p);
    if (sscanf(p, "%ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

// An items packet of another register (station 5 to 8), as the watched one
// would send it.
std::vector<uint8_t> other_frame(int n)
{
    std::vector<uint8_t> f = {0xff, 0xff, 0xff, 0xff, 0xff, 9, 0, 0, 0, 0, 0, uint8_t(5 + n % 4),
                              0x88, 0xb5, 0,    0,    0,    22};
    std::vector<uint8_t> body = {0x00, 0xC0, 0xDC, 0x01, 0xBD, 0x00, 0x01, 0x01, 0xBD, 0x00, 0x02, 0x02};
    f.push_back(uint8_t(body.size() - 1));
    f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    f.resize(60, 0);
    return f;
}

struct Flood {
    int rate = 10000;
    std::atomic<bool> stop{false};
    long sent = 0;
    int64_t began = 0, ended = 0; // the CPU window
    int64_t window_ns = 5000000000;
    pid_t program = -1;
    long ticks_before = -1, ticks_after = -1;

    void run()
    {
        int fd = -1;
        while (!stop && (fd < 0 || program < 0)) { // the session makes the link and starts zvpartc
            if (fd < 0 && if_nametoindex(PEER) != 0) {
                fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
                sockaddr_ll a = {};
                a.sll_family = AF_PACKET;
                a.sll_protocol = htons(ETH_P_ALL);
                a.sll_ifindex = int(if_nametoindex(PEER));
                if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                    close(fd);
                    fd = -1;
                }
            }
            if (program < 0)
                program = find_program();
            usleep(10000);
        }
        if (fd < 0)
            return;
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 64; i++)
            frames.push_back(other_frame(i));
        ticks_before = cpu_ticks(program);
        began = now_ns();
        const int64_t per_ms = rate / 1000;
        int64_t next = began;
        while (!stop) {
            if (!ended && next >= began + window_ns) {
                ticks_after = cpu_ticks(program);
                ended = now_ns();
            }
            for (int64_t i = 0; i < per_ms; i++) {
                const std::vector<uint8_t> &f = frames[size_t(sent % 64)];
                if (send(fd, f.data(), f.size(), 0) == ssize_t(f.size()))
                    sent++;
            }
            next += 1000000;
            timespec t = {time_t(next / 1000000000), long(next % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
        }
        close(fd);
    }
};

} // namespace

int main(int argc, char **argv)
{
    int rounds = 2000, rate = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "-n"))
            rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "-r"))
            rate = atoi(argv[i + 1]);
    }
    if (rounds < 1 || rate < 1000) {
        fprintf(stderr, "usage: bench_partc_traffic [-n REPAINTS] [-r FRAMES_PER_SECOND (1000 or more)]\n");
        return 2;
    }
    ZVTEST_enter_namespace(argc, argv);
    SESSION s;
    std::string err;
    if (SESSION_load(BENCH_SESSION, &s, &err) != 0) {
        fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    // The paced part: the bench block's repaint, ten a second, before it.
    size_t bench = 0;
    while (bench < s.steps.size() && s.steps[bench].op != SESSION_BENCH_BEGIN)
        bench++;
    if (bench + 4 > s.steps.size() || s.steps[bench + 1].op != SESSION_POS) {
        fprintf(stderr, "%s: no repaint in its bench block\n", BENCH_SESSION);
        return 1;
    }
    std::vector<SESSION_STEP> repaint(s.steps.begin() + long(bench) + 1, s.steps.begin() + long(bench) + 4);
    SESSION_STEP pause = repaint[0];
    pause.op = SESSION_PAUSE;
    pause.number = 100;
    repaint.push_back(pause);
    std::vector<SESSION_STEP> paced;
    for (int i = 0; i < 60; i++)
        paced.insert(paced.end(), repaint.begin(), repaint.end());
    s.steps.insert(s.steps.begin() + long(bench), paced.begin(), paced.end());

    Flood flood;
    flood.rate = rate;
    std::thread t([&] { flood.run(); });
    SESSION_TIMES times;
    SESSION_OPTIONS o;
    o.bench_rounds = rounds;
    o.times = &times;
    std::string report;
    // The flood is stopped before the session ends its program.
    int rc = SESSION_play(&s, o, &report);
    flood.stop = true;
    t.join();
    if (rc != 0 || times.ns.empty() || flood.ticks_before < 0 || flood.ended <= flood.began) {
        fprintf(stderr, "%s", report.c_str());
        printf("zvpartc under background traffic: failed (%s)\n",
               rc != 0 ? "a repaint did not bring its records" : "no flood");
        return 1;
    }
    std::vector<int64_t> &v = times.ns;
    std::sort(v.begin(), v.end());
    double seconds = double(flood.ended - flood.began) / 1e9;
    printf("zvpartc under background traffic from other registers (%d frames a second offered)\n", rate);
    printf("order repainted 10 times a second: zvpartc CPU %.1f %% of one core over %.1f s (target: under 10 %%)\n",
           100.0 * double(flood.ticks_after - flood.ticks_before) / double(sysconf(_SC_CLK_TCK)) / seconds, seconds);
    printf("then %zu repaints as fast as answered: p50 %.3f ms, p99 %.3f ms\n", v.size(), double(v[v.size() / 2]) / 1e6,
           double(v[std::min(v.size() - 1, v.size() * 99 / 100)]) / 1e6);
    printf("every repaint brought its records; background frames sent: %ld (%.0f a second)\n", flood.sent,
           double(flood.sent) / (double(now_ns() - flood.began) / 1e9));
    return 0;
}
