// Local database benchmark: one year of a busy store.
//   bench_db_year [PATH]   (default /tmp/zv_bench_year.sqlite3)
// Seeds PATH, when it does not exist yet, with 365,000 orders of 6 items and
// 365,000 visits of 4 events (1000 a day, today's up to now) through the
// record operations, then times what the programs do on it:
//   - fetch today's visits with their events (timer metrics), target < 20 ms
//   - the timer's metrics passes on a read-only connection: today's figures
//     and cars per hour, each query and computation, target < 100 ms
//   - look up a POS code (every stored item line), target < 1 ms
//   - find the order for a tender (the 600 s rule), target < 5 ms
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "db/order.h"
#include "db/schema.h"
#include "db/sql.h"
#include "db/visit.h"
#include "db_metrics_main.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"

namespace {

constexpr int DAYS = 365;
constexpr int PER_DAY = 1000;
constexpr int CODES = 250;

double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

time_t utc_midnight(time_t t) { return t - t % 86400; }

// Begin time of record i of day d (0 = 364 days ago, 364 = today).
time_t begin_of(time_t today, time_t now, int d, int i)
{
    time_t day = today - (time_t)(DAYS - 1 - d) * 86400;
    time_t span = d == DAYS - 1 ? std::max<time_t>(now - today, 1) : 86400;
    return day + span * i / PER_DAY;
}

int seed(ZV_SQL *sql, time_t now)
{
    time_t today = utc_midnight(now);
    ORDER order;
    VISIT visit;
    ZVDB_ORDER_constructor(&order);
    ZVDB_VISIT_constructor(&visit);
    char code[32];
    for (int d = 0; d < DAYS; d++) {
        if (ZV_SQL_begin_transaction(sql, ZV_SQL_TRANSACTION_FLG) != 0)
            return 1;
        for (int i = 0; i < PER_DAY; i++) {
            ZVDB_ORDER_reset(&order);
            order.begin_time.tv_sec = begin_of(today, now, d, i);
            order.order_no = i % 999 + 1;
            order.order_total = 1000 + i;
            order.duration_dsec = 600;
            for (int k = 0; k < 6; k++) {
                snprintf(code, sizeof code, "ITEM%03d", (i * 7 + k * 13 + d) % CODES);
                ZVDB_ORDER_add_item(&order, code, "", k + 1, 1 + k % 2);
            }
            if (ZVDB_ORDER_db_store(&order, sql, 0) != 0)
                return 1;

            ZVDB_VISIT_clear_events(&visit);
            visit.begin_time.tv_sec = begin_of(today, now, d, i);
            visit.duration_dsec = 1800;
            for (int k = 0; k < 4; k++) {
                auto *e = static_cast<EVENT *>(malloc(sizeof(EVENT)));
                ZVDB_EVENT_constructor(e, &visit);
                e->type = k;
                e->begin_dsec = k * 400 - 30;
                e->duration_dsec = 200 + k;
                PTRVEC_addTail(&visit.events, e);
            }
            if (ZVDB_VISIT_db_store(&visit, sql, 0) != 0)
                return 1;
        }
        if (ZV_SQL_end_transaction(sql, ZV_SQL_TRANSACTION_FLG) != 0)
            return 1;
    }
    ZVDB_ORDER_destructor(&order);
    ZVDB_VISIT_destructor(&visit);
    return 0;
}

struct Figure {
    double median, worst;
};

template <typename F> Figure time_runs(int runs, F f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        double start = now_ms();
        f(i);
        t.push_back(now_ms() - start);
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

int found_row(ZV_QUERY *, void *user)
{
    ++*static_cast<int *>(user);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/tmp/zv_bench_year.sqlite3";
    struct timeval tv;
    TIMEVAL_now(&tv);
    time_t now = tv.tv_sec;
    struct stat st;
    bool fresh = stat(path, &st) != 0;
    if (fresh && ZVDB_schema_create_file(path) != 0)
        return 1;
    ZV_SQL sql;
    if (!ZV_SQL_constructor(&sql, path))
        return 1;
    ZV_SQL_busy_timeout(&sql, 2000);
    if (fresh) {
        double start = now_ms();
        if (seed(&sql, now) != 0) {
            fprintf(stderr, "seeding failed\n");
            return 1;
        }
        printf("seeded %s: %d orders x 6 items, %d visits x 4 events in %.1f s\n", path, DAYS * PER_DAY, DAYS * PER_DAY,
               (now_ms() - start) / 1000);
    } else {
        printf("using the existing %s (seeded earlier; today's rows are those of its seeding day)\n", path);
    }

    time_t today = utc_midnight(now);
    size_t visits = 0, events = 0;
    Figure fetch = time_runs(20, [&](int) {
        PTRVEC list;
        PTRVEC_constructor(&list, 1024);
        ZVDB_VISIT_fetch_between_times(&list, &sql, today, today + 86399);
        visits = list.count;
        events = 0;
        while (list.count) {
            auto *v = static_cast<VISIT *>(PTRVEC_removeHead(&list));
            events += v->events.count;
            free(ZVDB_VISIT_destructor(v));
        }
        PTRVEC_destructor(&list);
    });
    printf("fetch today's visits with events: %zu visits, %zu events: median %.2f ms, worst %.2f "
           "ms (target < 20 ms)\n",
           visits, events, fetch.median, fetch.worst);

    // What the timer's metrics thread does every 5 s and every quarter hour.
    ZV_SQL reader;
    if (!ZV_SQL_constructor_readonly(&reader, path))
        return 1;
    METRICS_TODAY figures = {};
    unsigned last_hour = 0, predicted = 0;
    auto metrics_pass = [&](time_t from, bool cph) {
        PTRVEC list;
        PTRVEC_constructor(&list, 1000);
        ZVDB_VISIT_fetch_between_times(&list, &reader, from, now);
        if (cph)
            METRICS_cph(&list, now, &last_hour, &predicted);
        else
            METRICS_today(&list, from, &figures);
        while (list.count)
            free(ZVDB_VISIT_destructor(static_cast<VISIT *>(PTRVEC_removeHead(&list))));
        PTRVEC_destructor(&list);
    };
    Figure today_pass = time_runs(20, [&](int) { metrics_pass(today, false); });
    Figure cph_pass = time_runs(20, [&](int) { metrics_pass(now - 3600, true); });
    ZV_SQL_destructor(&reader);
    printf("timer metrics, today's figures (%u cars): median %.2f ms, worst %.2f ms; cars per hour (%u, %u "
           "predicted): median %.2f ms, worst %.2f ms (target < 100 ms)\n",
           figures.cars, today_pass.median, today_pass.worst, last_hour, predicted, cph_pass.median, cph_pass.worst);

    // The same statement text as the item store's lookup, so the same statement.
    ZV_QUERY lookup = {};
    int hits = 0;
    char code[32];
    Figure pos = time_runs(1000, [&](int i) {
        snprintf(code, sizeof code, "ITEM%03d", i % CODES);
        ZV_QUERY_prepare(&lookup, &sql, "SELECT id from posCode_tbl where code = ?1");
        ZV_QUERY_append_text(&lookup, code, 0);
        ZV_QUERY_exec(&lookup, found_row, &hits);
    });
    printf("look up a POS code: %d of 1000 found: median %.3f ms, worst %.3f ms (target < 1 ms)\n", hits, pos.median,
           pos.worst);

    // Today's newest orders, by the numbers the POS would tender.
    ZV_QUERY find = {};
    int found = 0;
    Figure tender_find = time_runs(200, [&](int i) {
        ZV_QUERY_prepare(&find, &sql,
                         "SELECT id FROM order_tbl WHERE begin_time > datetime( ?1, 'unixepoch' ) "
                         "AND order_no = ?2  ORDER BY begin_time DESC;");
        ZV_QUERY_append_int64(&find, now - 600, 0);
        ZV_QUERY_append_int32(&find, (PER_DAY - 1 - i % 5) % 999 + 1, 0);
        ZV_QUERY_exec(&find, found_row, &found);
    });
    int updated = 0;
    Figure tender = time_runs(50, [&](int i) {
        if (ZVDB_ORDER_update_amt_tendered(&sql, ZV_SQL_TRANSACTION_FLG, (PER_DAY - 1 - i % 5) % 999 + 1, 2000) == 0)
            updated++;
    });
    printf("find the order for a tender: median %.3f ms, worst %.3f ms (target < 5 ms); "
           "with its update and COMMIT: median %.3f ms, worst %.3f ms (%d of 50 found)\n",
           tender_find.median, tender_find.worst, tender.median, tender.worst, updated);
    ZV_SQL_destructor(&sql);
    return 0;
}
