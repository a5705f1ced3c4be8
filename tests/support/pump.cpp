/*
 * Waits for a condition by alternating between testing it and running the event server; done is
 * tested before the first step.
 */
#include "support/pump.h"

#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "support/testclock.h"

bool ZVTEST_pump_until(const std::function<bool()> &done, double seconds)
{
    double end = TESTCLOCK_now_sec() + seconds;
    struct timeval step = {0, 20000};
    while (!done()) {
        if (TESTCLOCK_now_sec() > end)
            return false;
        EVENTSRV_run_once(&thread_eventsrv, &step);
    }
    return true;
}
