/*
 * Keeps at most one delayed run per timer object, with pending telling whether one waits; init
 * must come first, because arm cancels whatever pending points to.
 */
#include "xlator/rebuild_timer.h"

#include "runtime/errlog.h"

enum { PRIORITY = 100 };

void REBUILD_TIMER_init(REBUILD_TIMER *t, void (*run)(void *arg), void *arg)
{
    t->pending = nullptr;
    t->run = run;
    t->arg = arg;
}

static int due(void *arg)
{
    REBUILD_TIMER *t = (REBUILD_TIMER *)arg;
    t->pending = nullptr; // a one-shot timer is removed once it has run
    // pending is already null here, so run may arm the timer again and the new handler stays
    // recorded.
    t->run(t->arg);
    return 0;
}

void REBUILD_TIMER_arm(REBUILD_TIMER *t)
{
    REBUILD_TIMER_cancel(t);
    struct timeval delay = {0, REBUILD_DELAY_US}, once = {0, 0};
    t->pending = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &once, due, t);
    if (!t->pending) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        t->run(t->arg);
    }
}

void REBUILD_TIMER_cancel(REBUILD_TIMER *t)
{
    if (t->pending)
        EVENTSRV_remove_handler(&thread_eventsrv, t->pending);
    t->pending = nullptr;
}

void REBUILD_TIMER_flush(REBUILD_TIMER *t)
{
    if (!t->pending)
        return;
    // Without the cancel the handler would still fire later and run the rebuild twice.
    REBUILD_TIMER_cancel(t);
    t->run(t->arg);
}
