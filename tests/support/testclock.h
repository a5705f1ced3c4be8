// Time in tests: CLOCK_MONOTONIC milliseconds (or seconds) for deadlines and
// waits, a struct timeval of a number of milliseconds, and the one wait on a
// condition that tests use in place of fixed sleeps.
#pragma once

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "runtime/timeval.h"

inline int64_t TESTCLOCK_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline struct timeval TESTCLOCK_tv_ms(int64_t ms)
{
    struct timeval tv;
    return *TIMEVAL_set(&tv, 0, ms * 1000);
}

inline double TESTCLOCK_now_sec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Checks cond every step_ms until it holds (true) or timeout_ms have passed
// (false); cond is checked once more at the deadline. Bounds should be
// generous: a loaded machine is slow, never wrong.
inline bool TESTCLOCK_wait_until(const std::function<bool()> &cond, int64_t timeout_ms, int step_ms = 20)
{
    int64_t end = TESTCLOCK_now_ms() + timeout_ms;
    for (;;) {
        if (cond())
            return true;
        int64_t left = end - TESTCLOCK_now_ms();
        if (left <= 0)
            return cond();
        usleep(unsigned(left < step_ms ? left : step_ms) * 1000);
    }
}

// Wraps cond for a wait that times a span from an event: *before_ms holds
// the time of the last look that found cond false, a moment before it came
// true, so a test thread held up after the event can only lengthen the span.
inline std::function<bool()> TESTCLOCK_noting_last_miss(std::function<bool()> cond, int64_t *before_ms)
{
    *before_ms = TESTCLOCK_now_ms();
    return [cond = std::move(cond), before_ms] {
        if (cond())
            return true;
        *before_ms = TESTCLOCK_now_ms();
        return false;
    };
}
