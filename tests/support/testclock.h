// Time in tests: CLOCK_MONOTONIC milliseconds (or seconds) for deadlines and
// waits, and a struct timeval of a number of milliseconds.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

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
