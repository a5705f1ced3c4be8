// The timer's graphical display under load and at rest.
//   bench_timer_display [FRAMES]   (default 1000)
// Frames: the busiest preset (cw with preview, order, pay and serve) with
// five cars at every station, their loops turning ON and OFF so the cars
// keep gliding; each redraw timed (target: p99 < 10 ms) and the resident
// memory measured (target < 40 MB). Idle: the display's own redraw timer
// in the event loop for 10 s with no car and no loop change, as a share of
// one core (target < 2 %). No screen dumps, no framebuffer: composing and
// presenting the frames is what is measured.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display.h"
#include "msg.h"
#include "runtime/config_dict.h"
#include "runtime/itc.h"
#include "timer_conf.h"

namespace {

long status_kb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return atol(line.c_str() + strlen(field));
    return -1;
}

double cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Lane {
    CFG_DICT cfg;
    LOOP_SET loops;
    DAYSEG_DICT dayparts;
    STATION_GROUP group;
    GrDisplay display;
};

bool build(Lane *l, const std::string &conf)
{
    const char *path = "/tmp/zv_bench_timer_display.conf";
    std::ofstream(path) << conf;
    bool ok = CFG_DICT_constructor(&l->cfg, path) && TIMER_CONF_read_program_keys(&l->cfg) == 0;
    unlink(path);
    if (!ok)
        return false;
    LOOP_SET_constructor(&l->loops);
    DAYSEG_DICT_create(&l->dayparts, &l->cfg);
    return STATION_GROUP_create_from_config(&l->group, &l->loops, &l->dayparts, &l->cfg) &&
           GrDisplay_constructor(&l->display, &l->group, &l->loops, &l->dayparts, &l->cfg);
}

void release(Lane *l)
{
    GrDisplay_destructor(&l->display);
    STATION_GROUP_destructor(&l->group);
    LOOP_SET_destructor(&l->loops);
    DAYSEG_DICT_destructor(&l->dayparts);
    CFG_DICT_destructor(&l->cfg);
}

} // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 1000;
    unsetenv("ZV_SCREEN_DUMP");
    setenv("FRAMEBUFFER", "/nonexistent", 1);
    MSG_set_print_sink([](const char *) {});
    if (!ITC_initialize())
        return 1;
    const std::string daypart = "sunday_daypart1 = 0000\n";

    Lane *busy = new Lane;
    if (!build(busy, daypart + "showCars = cw\npreviewPad = D1\norderPad = D2\npayPad = D3\nservePad = D4\n")) {
        fprintf(stderr, "the display could not be built\n");
        return 1;
    }
    for (STATION *s : busy->group.stations)
        for (int i = 0; i < 5; i++)
            s->vehicleQ.push_back(VEHICLE_new(STATION_next_vehicle_number()));
    std::vector<double> ms;
    for (int f = 0; f < frames; f++) {
        // Every 2 s of frames a station's loop changes: its cars' slots move
        // by a car's length and they glide there.
        STATION *s = busy->group.stations[(size_t)(f / 20) % busy->group.stations.size()];
        if (f % 20 == 0)
            s->flags ^= STATION_OCCUPIED_FLG;
        auto t0 = std::chrono::steady_clock::now();
        GrDisplay_redraw(&busy->display);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    long rss = status_kb("VmRSS:"), hwm = status_kb("VmHWM:");
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double v : ms)
        mean += v;
    mean /= ms.size();
    printf("busiest preset, 4 stations x 5 cars, %d frames: mean %.2f ms, p99 %.2f ms, worst %.2f ms per frame "
           "(target p99 < 10 ms)\n",
           frames, mean, sorted[(size_t)(sorted.size() * 0.99)], sorted.back());
    printf("resident memory: %.1f MB now, %.1f MB at most (target < 40 MB)\n", rss / 1024.0, hwm / 1024.0);
    for (STATION *s : busy->group.stations)
        s->flags &= ~STATION_OCCUPIED_FLG;
    release(busy);
    delete busy;

    // At rest: the preset's own 100 ms redraw timer, nothing on the lane.
    Lane *idle = new Lane;
    if (!build(idle, daypart + "showCars = cw\npreviewPad = D1\norderPad = D2\npayPad = D3\nservePad = D4\n"))
        return 1;
    struct timeval wait = {0, 100000};
    double cpu0 = cpu_seconds();
    auto w0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - w0 < std::chrono::seconds(10))
        EVENTSRV_run_once(&thread_eventsrv, &wait);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    printf("idle lane (no car, no loop change), 10 s of 100 ms redraws: %.2f %% of one core (target < 2 %%)\n",
           100 * (cpu_seconds() - cpu0) / wall);
    release(idle);
    delete idle;
    return 0;
}
