/*
 * Keeps the display's car counts and average times current from a background thread that reads
 * visits from the database. METRICS_start spawns the thread, whose event loop runs today_h and
 * cph_h on timers until METRICS_stop sends SIGTERM and joins it. Each handler fetches a list of
 * visits, has METRICS_today or METRICS_cph reduce it to figures, and writes these as text into the
 * display under metrics_lock.
 */
#include "db_metrics_main.h"

#include <sched.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "db/sql.h"
#include "db/visit.h"
#include "display.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "timer_settings.h"

namespace {

// Lives on metrics_thread's stack; the handlers get it as their argument, which works because the
// event loop runs inside that function.
struct Worker {
    METRICS_THREAD *m;
    ZV_SQL sql;
    EVENTSRV *srv;
    EVENTSRV_HANDLER *cph_timer;
};

time_t local_midnight(time_t now)
{
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out daylight saving for midnight itself, which can differ from now's on the
    // day the clocks change.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The fetched visits are allocated by the row reader with malloc.
void free_visits(PTRVEC *list)
{
    // Leaves the list empty, so the handlers can call this again after fetch has already done so
    // on failure.
    while (list->count > 0)
        free(ZVDB_VISIT_destructor(static_cast<VISIT *>(PTRVEC_removeHead(list))));
}

// Visits that began between from and to, drive-offs left out. 0 or -1.
int fetch(Worker *w, PTRVEC *list, time_t from, time_t to)
{
    if (ZVDB_VISIT_fetch_between_times(list, &w->sql, from, to) != 0) {
        ERRLOG_REPORT("ZVDB_VISIT_fetch_between_times() failed.");
        free_visits(list);
        return -1;
    }
    return 0;
}

// For example, 2750 tenths over 2 cars is 137.5 s, which gives 138; no cars give 0.
unsigned average(int64_t sum_dsec, unsigned n)
{
    // Seconds, halves rounded away from zero.
    return n ? (unsigned)llround((double)sum_dsec / n / 10.0) : 0;
}

int today_h(void *arg)
{
    Worker *w = static_cast<Worker *>(arg);
    time_t now = time(nullptr), midnight = local_midnight(now);
    PTRVEC list;
    if (!PTRVEC_constructor(&list, 1000))
        return 0;
    if (fetch(w, &list, midnight, now) == 0) {
        METRICS_TODAY t;
        METRICS_today(&list, midnight, &t);
        GrDisplay *d = w->m->display;
        // Taken only after the query and the sums, so a slow database does not hold up others who
        // need the lock. After a failed fetch the old figures stay.
        std::lock_guard<std::mutex> lock(d->metrics_lock);
        snprintf(d->total_cars_today, sizeof d->total_cars_today, "%u", t.cars);
        format_time(d->order_to_deliver_avg_today, sizeof d->order_to_deliver_avg_today, t.order_to_deliver_avg,
                    t.cars > 0);
        format_time(d->pickup_avg_today, sizeof d->pickup_avg_today, t.pickup_avg, t.cars > 0);
        format_time(d->order_avg_today, sizeof d->order_avg_today, t.order_avg, t.cars > 0);
    }
    free_visits(&list);
    PTRVEC_destructor(&list);
    return 0;
}

int cph_h(void *arg)
{
    Worker *w = static_cast<Worker *>(arg);
    time_t now = time(nullptr);
    // The wait differs from run to run, so each run registers the next one. This comes before the
    // query, so that a failed fetch does not end the chain.
    struct timeval delay = {METRICS_seconds_to_quarter(now), 0}, once = {0, 0};
    w->cph_timer = EVENTSRV_register_timer_handler(w->srv, 100, &delay, &once, cph_h, w);
    if (!w->cph_timer)
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
    PTRVEC list;
    if (!PTRVEC_constructor(&list, 1000))
        return 0;
    if (fetch(w, &list, now - 3600, now) == 0) {
        unsigned last_hour, predicted;
        METRICS_cph(&list, now, &last_hour, &predicted);
        GrDisplay *d = w->m->display;
        std::lock_guard<std::mutex> lock(d->metrics_lock);
        snprintf(d->cph_last_hour, sizeof d->cph_last_hour, "%u", last_hour);
        snprintf(d->cph_predicted, sizeof d->cph_predicted, "%u", predicted);
    }
    free_visits(&list);
    PTRVEC_destructor(&list);
    return 0;
}

// Nonzero, unlike the timer handlers' 0: the loop must end for METRICS_stop's join to return.
int stop_h(void *) { return 1; }

int metrics_thread(void *arg)
{
    Worker w = {static_cast<METRICS_THREAD *>(arg), {}, &thread_eventsrv, nullptr};
    // Stored before anything can fail, since METRICS_stop also joins a thread that gave up early.
    w.m->thread = pthread_self();
    if (!ZV_SQL_constructor_readonly(&w.sql, w.m->database)) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
        ITC_release_parent();
        return 1;
    }
    ZV_SQL_busy_timeout(&w.sql, 2000);
    // Today's figures every 5 s; cars per hour at once, so the window is not
    // blank until the first quarter hour, then at every quarter hour.
    struct timeval zero = {0, 0}, five = {5, 0};
    if (!EVENTSRV_register_timer_handler(w.srv, 100, &zero, &five, today_h, &w) ||
        !EVENTSRV_register_timer_handler(w.srv, 100, &zero, &zero, cph_h, &w) ||
        !EVENTSRV_register_sig_handler(w.srv, 0, SIGTERM, stop_h, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_handler() failed.");
        ZV_SQL_destructor(&w.sql);
        ITC_release_parent();
        return 1;
    }
    // Set only once the SIGTERM handler is in place, as METRICS_stop takes it as leave to send the
    // signal.
    w.m->running = 1;
    ITC_release_parent();
    EVENTSRV_run(w.srv);
    ZV_SQL_destructor(&w.sql);
    return 0;
}

const EVENT *event_of(VISIT *v, int type) { return ZVDB_VISIT_find_event(v, type); }

} // namespace

// Only visits with both an order and a serve event count, so the three averages share one divisor.
void METRICS_today(const PTRVEC *visits, time_t midnight, METRICS_TODAY *out)
{
    unsigned n = 0;
    int64_t order = 0, pickup = 0, both = 0;
    for (uint32_t i = 0; i < visits->count; i++) {
        VISIT *v = static_cast<VISIT *>(PTRVEC_at(visits, i));
        if (v->is_driveoff || v->begin_time.tv_sec <= midnight)
            continue;
        const EVENT *o = event_of(v, ZVDB_EVENT_ORDER), *s = event_of(v, ZVDB_EVENT_SERVE);
        if (!o || !s)
            continue;
        n++;
        order += o->duration_dsec;
        pickup += s->duration_dsec;
        // From the start of the order to the end of the serve, the drive between included: order
        // at 20, serve at 900 for 400 gives 1280 tenths.
        both += (int64_t)s->begin_dsec + s->duration_dsec - o->begin_dsec;
    }
    out->cars = n;
    out->order_avg = average(order, n);
    out->pickup_avg = average(pickup, n);
    out->order_to_deliver_avg = average(both, n);
}

// The hour figure counts the whole list except drive-offs, so the caller must pass just the last
// hour's visits. Nine cars in the last 15 minutes predict 36.
void METRICS_cph(const PTRVEC *visits, time_t now, unsigned *last_hour, unsigned *predicted)
{
    unsigned hour = 0, quarter = 0;
    for (uint32_t i = 0; i < visits->count; i++) {
        const VISIT *v = static_cast<const VISIT *>(PTRVEC_at(visits, i));
        if (v->is_driveoff)
            continue;
        hour++;
        if (v->begin_time.tv_sec > now - 900)
            quarter++;
    }
    *last_hour = hour;
    *predicted = 4 * quarter;
}

// At 10:07:30 this is 900 - 420 - 30 = 450. Exactly on a quarter it is 900, not 0, so cph_h does
// not rerun at once.
int METRICS_seconds_to_quarter(time_t when)
{
    struct tm tm;
    localtime_r(&when, &tm);
    return 900 - (tm.tm_min % 15) * 60 - tm.tm_sec;
}

// Success means the thread was spawned, not that it opened the database. The display must outlive
// the thread, which writes to it.
int METRICS_start(METRICS_THREAD *m, GrDisplay *display, const char *database)
{
    m->display = display;
    m->database = database;
    m->running = 0;
    m->spawned = false;
    if (ITC_spawn_thread_sched(nullptr, metrics_thread, m, SCHED_OTHER, sched_get_priority_min(SCHED_OTHER)) != 0) {
        ERRLOG_REPORT("ITC_spawn_thread_sched() failed.");
        return -1;
    }
    m->spawned = true;
    return 0;
}

void METRICS_stop(METRICS_THREAD *m)
{
    if (!m->spawned)
        return;
    // A thread that could not open the database has ended already; the
    // signal is only for one that runs.
    if (m->running)
        pthread_kill(m->thread, SIGTERM);
    // Needed for a thread that has already ended too, to release its resources. Clearing spawned
    // then makes a second stop do nothing.
    pthread_join(m->thread, nullptr);
    m->spawned = false;
    m->running = 0;
}
