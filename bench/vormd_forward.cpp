// Forwarding benchmark: 10,000 local orders of 5 items each drained to a
// scratch head office (PostgreSQL on its unix socket) by the orders
// forwarder, on one event loop as in vormd.
//   bench_vormd_forward [ORDERS]
// Prints orders per second and the process's peak memory.
// Targets: 10,000 orders in under 40 s, peak under 30 MB.
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/zvclient.h"
#include "device_record.h"
#include "forward.h"
#include "pgconn.h"
#include "runtime/itc.h"
#include "support/threadstat.h"
#include "tests/headoffice.h"
#include "vormd_main.h"

namespace {

double now_sec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool seed(ZV_SQL *sql, int orders)
{
    const char *codes[] = {"BURGER", "FRIES", "SHAKE", "COKE", "PIE", "NUGGETS", "SALAD", "COFFEE"};
    if (ZV_SQL_query(sql, nullptr, nullptr, "BEGIN") != 0)
        return false;
    for (int c = 0; c < 8; c++)
        ZV_SQL_query(sql, nullptr, nullptr, "INSERT INTO posCode_tbl (id, code) VALUES (%d, %Q)", c + 1, codes[c]);
    for (int i = 1; i <= orders; i++) {
        if (ZV_SQL_query(sql, nullptr, nullptr,
                         "INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, "
                         "amt_tendered) VALUES (%d, datetime('2026-01-01', '+%d seconds'), 0, %d, %d, %d, %d)",
                         i, i * 60, 600 + i % 300, 1 + i % 99, 500 + i % 4000, 2000) != 0)
            return false;
        for (int k = 0; k < 5; k++) {
            if (ZV_SQL_query(sql, nullptr, nullptr,
                             "INSERT INTO orderItem_tbl (order_id, posCode_id, quantity) VALUES (%d, %d, %d)", i,
                             1 + (i + k) % 8, 1 + k % 3) != 0)
                return false;
        }
    }
    return ZV_SQL_query(sql, nullptr, nullptr, "COMMIT") == 0;
}

void up(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_UP); }
void lost(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_LOST); }

} // namespace

int main(int argc, char **argv)
{
    int orders = argc > 1 ? atoi(argv[1]) : 10000;
    if (!ITC_initialize())
        return 1;
    char dir[] = "/tmp/zv_bench_fwd.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string db = std::string(dir) + "/data.sqlite3";
    ZV_SQL sql;
    if (ZVDB_schema_create_file(db.c_str()) != 0 || !ZV_SQL_constructor(&sql, db.c_str()) || !seed(&sql, orders)) {
        fprintf(stderr, "cannot build the local database\n");
        return 1;
    }
    HeadOffice ho;
    if (HeadOffice_start(&ho, {"device.sql", "forward.sql"}) != 0 ||
        !ho.exec("INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (41, 77, 7, 3)"))
        return 1;

    long kb_before = THREADSTAT_peak_kb();
    double start = now_sec();
    PGCONN pc;
    ZVCLIENT hub; // no hub here: it keeps retrying, which the forwarder does not need
    const PGCONN_TIMING timing = {{3, 0}, {10, 0}, {120, 0}, {1, 0}, {60, 0}}; // vormd's
    if (!PGCONN_constructor(&pc, PgCluster_keywords(&ho.pg), PgCluster_values(&ho.pg), up, lost, nullptr, &timing) ||
        !ZVCLIENT_constructor(&hub, "vormd", "127.0.0.1", 10162, nullptr, nullptr, nullptr) ||
        start_device_record_mgr(&pc, &sql, 77) != 0 || start_fwd_orders_mgr(&pc, &sql, &hub) != 0)
        return 1;
    long done = 0;
    double next_check = start + 0.5;
    struct timeval step = {0, 50000};
    while (done < orders && now_sec() - start < 300) {
        EVENTSRV_run_once(&thread_eventsrv, &step);
        if (now_sec() >= next_check) {
            done = ho.count("order_tbl");
            next_check = now_sec() + 0.5;
        }
    }
    double secs = now_sec() - start;
    long items = ho.count("orderItem_tbl");
    printf("orders forwarded: %ld of %d (%ld item lines) in %.1f s: %.0f orders/s (target: 10,000 in < 40 s)\n", done,
           orders, items, secs, done / secs);
    printf("peak memory: %.1f MB (%.1f MB before forwarding; target < 30 MB)\n", THREADSTAT_peak_kb() / 1024.0,
           kb_before / 1024.0);
    PGCONN_destructor(&pc);
    ZVCLIENT_destructor(&hub);
    ZV_SQL_destructor(&sql);
    std::filesystem::remove_all(dir);
    return done == orders ? 0 : 1;
}
