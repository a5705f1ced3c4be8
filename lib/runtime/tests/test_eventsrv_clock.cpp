// Timers run on the monotonic clock: stepping the wall clock (simulated here
// by shifting what this process reads from it) moves no timer.
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

// Every read of the wall clock in this test program goes through these.
static std::atomic<int64_t> wall_offset_sec{0};

extern "C" int clock_gettime(clockid_t clock, struct timespec *ts)
{
    int r = (int)syscall(SYS_clock_gettime, clock, ts);
    if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += wall_offset_sec.load();
    return r;
}

extern "C" int gettimeofday(struct timeval *tv, void *)
{
    struct timespec ts;
    int r = clock_gettime(CLOCK_REALTIME, &ts);
    struct timeval *volatile out = tv; // glibc declares tv non-null; callers may still pass null
    if (r == 0 && out) {
        out->tv_sec = ts.tv_sec;
        out->tv_usec = ts.tv_nsec / 1000;
    }
    return r;
}

extern "C" time_t time(time_t *out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out)
        *out = ts.tv_sec;
    return ts.tv_sec;
}

namespace {

int64_t mono_ms()
{
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

struct Step {
    int64_t offset_sec;
};

int step_wall_clock(void *arg)
{
    wall_offset_sec = static_cast<Step *>(arg)->offset_sec;
    return 0;
}

int count_call(void *arg)
{
    ++*static_cast<int *>(arg);
    return 0;
}

class ClockStep : public ::testing::TestWithParam<int64_t> {};

// After a step of the wall clock, a 200 ms timer still fires after about
// 200 ms: not at once (step forward), not an hour late (step back).
TEST_P(ClockStep, TimerIgnoresWallClockStep)
{
    EVENTSRV *srv = ITC_initialize();
    ASSERT_NE(srv, nullptr);
    wall_offset_sec = 0;
    struct timeval before = {0, 0};
    gettimeofday(&before, nullptr);

    Step step{GetParam()};
    int fired = 0;
    struct timeval zero = {0, 0}, delay = {0, 200000};
    EVENTSRV_register_timer_handler(srv, 10, &zero, &zero, step_wall_clock, &step);
    EVENTSRV_register_timer_handler(srv, 20, &delay, &zero, count_call, &fired);

    int64_t start = mono_ms();
    struct timeval slice = {0, 20000};
    while (fired == 0 && mono_ms() - start < 10000)
        EVENTSRV_run_once(srv, &slice);
    int64_t took = mono_ms() - start;

    struct timeval after;
    gettimeofday(&after, nullptr);
    EXPECT_NEAR((double)(after.tv_sec - before.tv_sec), (double)step.offset_sec, 5.0);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 5000);
    wall_offset_sec = 0;
    EVENTSRV_destructor(srv);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStep, ::testing::Values(3600, -3600, 86400 * 365), [](const auto &info) {
    return (info.param < 0 ? "Back" : "Forward") + std::to_string(std::llabs(info.param)) + "s";
});

} // namespace
