#pragma once
// The metrics thread: reads the visits the data writer stored and keeps the
// display's six metric texts up to date (today's cars and average order,
// pickup and order-to-pickup times every 5 s; cars in the last hour and the
// predicted cars per hour at start and at every quarter hour).
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "runtime/ptrvec.h"

struct GrDisplay;

#define METRICS_DATABASE_FILE "/var/zv/data.sqlite3"

struct METRICS_THREAD {
    GrDisplay *display;
    const char *database; // opened read-only
    pthread_t thread;
    std::atomic<int> running; // set by the thread once it has set itself up
    bool spawned;
};

// Today's figures from visits (VISIT*) that began at or after midnight.
struct METRICS_TODAY {
    unsigned cars;
    unsigned order_avg, pickup_avg, order_to_deliver_avg; // whole seconds
};
void METRICS_today(const PTRVEC *visits, time_t midnight, METRICS_TODAY *out);
// Cars in the hour before now, and four times those of its last quarter.
void METRICS_cph(const PTRVEC *visits, time_t now, unsigned *last_hour, unsigned *predicted);
// The next quarter hour of the local clock, in seconds from when.
int METRICS_seconds_to_quarter(time_t when);

// Starts the thread at the lowest priority of the normal policy; it reads
// the database file read-only. 0, or -1 when no thread could be started
// (logged as "ITC_spawn_thread_sched() failed.").
int METRICS_start(METRICS_THREAD *m, GrDisplay *display, const char *database);
// Stops the thread (SIGTERM to it alone) and waits for it; harmless when it
// never started or already ended.
void METRICS_stop(METRICS_THREAD *m);
