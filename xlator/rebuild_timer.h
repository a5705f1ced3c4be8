#pragma once
// The pending rebuild of a kind that sends its whole order a moment after the
// last command of a burst: a one-shot timer of the thread's event server.
#include "runtime/eventsrv.h"

enum { REBUILD_DELAY_US = 100000 };

struct REBUILD_TIMER {
    EVENTSRV_HANDLER *pending; // null when no rebuild is waiting
    void (*run)(void *arg);
    void *arg;
};

void REBUILD_TIMER_init(REBUILD_TIMER *t, void (*run)(void *arg), void *arg);
// Runs run(arg) 0.1 s from now in place of a pending rebuild. When the timer
// cannot be registered the rebuild runs at once.
void REBUILD_TIMER_arm(REBUILD_TIMER *t);
// Forgets a pending rebuild.
void REBUILD_TIMER_cancel(REBUILD_TIMER *t);
// Runs a pending rebuild now (before a finish, so the last lines are sent).
void REBUILD_TIMER_flush(REBUILD_TIMER *t);
