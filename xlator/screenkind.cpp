/*
 * Small helpers for debug output and for one-shot timers, whose handler pointer is kept by the
 * caller and must start as null.
 */
#include "xlator/screenkind.h"

#include <cstdio>

#include "runtime/errlog.h"

void SCREENKIND_arm(EVENTSRV_HANDLER **timer, const struct timeval *delay, EVENTSRV_CALLBACK expire, void *arg)
{
    static const struct timeval once = {0, 0};
    // Removes a pending timer first, so repeated calls restart the delay instead of piling up
    // handlers.
    SCREENKIND_disarm(timer);
    *timer = EVENTSRV_register_timer_handler(&thread_eventsrv, 100, delay, &once, expire, arg);
    if (!*timer)
        ERRLOG_report_at("screenkind", __LINE__, "EVENTSRV_register_timer_handler() failed.");
}

bool SCREENKIND_disarm(EVENTSRV_HANDLER **timer)
{
    if (!*timer)
        return false;
    EVENTSRV_remove_handler(&thread_eventsrv, *timer);
    *timer = nullptr;
    return true;
}

void SCREENKIND_say(const char *text)
{
    if (debug_mode)
        fputs(text, stdout);
}
