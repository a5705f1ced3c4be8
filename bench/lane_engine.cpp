// Drives a million detector events through a preview/order/pay/serve lane
// on the virtual clock and prints events per second and peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "msg.h"
#include "station_group.h"

static long peak_kb(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // The high-water mark of the process, in kB on Linux: it never falls, so a rise between
    // checkpoints means memory still grows with the event count.
    return ru.ru_maxrss;
}

static int sent;
static int count_report(const VEHICLE *, void *) { return ++sent, 0; }

int main(int argc, char **argv)
{
    long total = argc > 1 ? atol(argv[1]) : 1000000;
    // Messages are dropped, so the timed loop does not pay for terminal output.
    MSG_set_print_sink([](const char *) {});
    timer_settings.fast = 1;
    timer_settings.send_report = count_report;
    TIMER_usec now = 1700000000LL * TIMER_USEC_PER_SEC;
    TIMER_set_virtual(now);

    LOOP_SET loops;
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT dayparts;
    DAYSEG_DICT_constructor(&dayparts);
    DAYSEG seg;
    DAYSEG_defaults(&seg, 0, 0, 0);
    DAYSEG_DICT_add(&dayparts, &seg);
    STATION_CONF conf[4];
    for (unsigned i = 0; i < 4; i++)
        STATION_CONF_defaults(&conf[i], i + 1);
    // Slot 3 has no configuration, so the fourth one, numbered 4, sits in slot 4.
    const STATION_CONF *confs[STATION_KINDS] = {&conf[0], &conf[1], &conf[2], nullptr, &conf[3]};
    STATION_GROUP group;
    if (!STATION_GROUP_create(&group, &loops, &dayparts, confs))
        return 1;

    // One car: each of the four loops ON for 4 s, then OFF, 1 s apart.
    long events = 0;
    // With the default 1,000,000 events this is 250,000, reached after 31,250 cars of 8 events; a
    // total below 4 gives 0 and prints after every car.
    long checkpoint = total / 4;
    auto t0 = std::chrono::steady_clock::now();
    while (events < total) {
        for (unsigned loop = 1; loop <= 4 && events < total; loop++) {
            now += TIMER_USEC_PER_SEC;
            TIMER_set_virtual(now);
            LOOP_SET_set(&loops, loop, 1);
            now += 4 * TIMER_USEC_PER_SEC;
            TIMER_set_virtual(now);
            // The tick comes with the clock 4 s on and the loop still ON, before the OFF event.
            STATION_GROUP_tick(&group);
            LOOP_SET_set(&loops, loop, 0);
            // ON and OFF count as one step of two, so an odd total is overshot by one.
            events += 2;
        }
        if (events >= checkpoint) {
            printf("after %ld events: peak memory %ld kB\n", events, peak_kb());
            checkpoint += total / 4;
        }
    }
    // Real elapsed time: the virtual clock moves 20 s per car whatever the speed.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%ld loop events in %.3f s: %.0f events/s, %d reports, %u vehicles counted, peak memory %ld kB\n", events,
           secs, events / secs, sent, group.count, peak_kb());
    // The group goes first, as it was created from pointers to the loops and day parts.
    STATION_GROUP_destructor(&group);
    LOOP_SET_destructor(&loops);
    DAYSEG_DICT_destructor(&dayparts);
    return 0;
}
