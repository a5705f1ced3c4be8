// Store-data service benchmark: a month of visits (30,000 visits with 5
// events each) fetched by a peer over loopback, on one event loop with the
// visits and orders forwarders draining the same local database to a
// scratch head office, as in vormd.
//   bench_vormd_store [ROUNDS]
// Prints each fetch's time (request sent to the whole reply received), the
// time the peer then takes to decode it, the reply's size
// and what the forwarders moved meanwhile. Target: under 1 s per fetch.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/sql.h"
#include "device_record.h"
#include "forward.h"
#include "pgconn.h"
#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "store_service.h"
#include "support/pump.h"
#include "support/testclock.h"
#include "support/threadstat.h"
#include "tests/headoffice.h"
#include "tests/store_client.h"
#include "vormd_main.h"

namespace {

const int VISITS = 30000, EVENTS_PER_VISIT = 5, ORDERS = 10000;
const int64_t MONTH_START = 1767225600; // 2026-01-01 00:00:00 UTC
const int64_t MONTH_SECS = 30 * 86400;

bool q(ZV_SQL *sql, const std::string &text) { return ZV_SQL_query(sql, nullptr, nullptr, "%s", text.c_str()) == 0; }

// The month as the data writer leaves it, with a day of orders behind it.
bool seed(ZV_SQL *sql)
{
    std::string start = std::to_string(MONTH_START);
    return q(sql, "BEGIN") &&
           q(sql, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(VISITS) +
                      ") INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) "
                      "SELECT i, datetime(" +
                      start + " + (i - 1) * " + std::to_string(MONTH_SECS / VISITS) +
                      ", 'unixepoch'), i % 17 = 0, 1200 + i % 900 FROM n;") &&
           q(sql, "WITH RECURSIVE e(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM e WHERE k < " +
                      std::to_string(EVENTS_PER_VISIT) +
                      ") INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) "
                      "SELECT v.id, e.k, (e.k - 1) * 240, 200 + v.id % 40 FROM visit_tbl v, e ORDER BY v.id, e.k;") &&
           q(sql, "INSERT INTO posCode_tbl (id, code) VALUES (1, 'BURGER'), (2, 'FRIES'), (3, 'SHAKE');") &&
           q(sql, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(ORDERS) +
                      ") INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, "
                      "amt_tendered) SELECT i, datetime(" +
                      start + " + i * 8, 'unixepoch'), 0, 600, 1 + i % 99, 1500, 2000 FROM n;") &&
           q(sql, "INSERT INTO orderItem_tbl (order_id, posCode_id, quantity) SELECT id, 1 + id % 3, 1 FROM "
                  "order_tbl;") &&
           q(sql, "COMMIT");
}

void up(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_UP); }
void lost(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_LOST); }

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (!ITC_initialize())
        return 1;
    char dir[] = "/tmp/zv_bench_store.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string db = std::string(dir) + "/data.sqlite3";
    ZV_SQL sql;
    if (ZVDB_schema_create_file(db.c_str()) != 0 || !ZV_SQL_constructor(&sql, db.c_str()) || !seed(&sql)) {
        fprintf(stderr, "cannot build the local database\n");
        return 1;
    }
    ZV_SQL_busy_timeout(&sql, 5000);
    HeadOffice ho;
    if (HeadOffice_start(&ho, {"device.sql", "forward.sql"}) != 0 ||
        !ho.exec("INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (41, 77, 7, 3)"))
        return 1;

    PGCONN pc;
    ZVCLIENT hub; // no hub here: it keeps retrying, which the forwarders do not need
    const PGCONN_TIMING timing = {{3, 0}, {10, 0}, {120, 0}, {1, 0}, {60, 0}}; // vormd's
    if (!PGCONN_constructor(&pc, PgCluster_keywords(&ho.pg), PgCluster_values(&ho.pg), up, lost, nullptr, &timing) ||
        !ZVCLIENT_constructor(&hub, "vormd", "127.0.0.1", 10162, nullptr, nullptr, nullptr) ||
        start_device_record_mgr(&pc, &sql, 77) != 0 || start_fwd_visits_mgr(&pc, &sql, &hub) != 0 ||
        start_fwd_orders_mgr(&pc, &sql, &hub) != 0 || STORE_SERVICE_start(&sql, 77, 0, nullptr, nullptr) != 0)
        return 1;
    // The fetches start once both forwarders are moving rows.
    if (!ZVTEST_pump_until([] { return STORE_SERVICE_port() > 0; }) ||
        !ZVTEST_pump_until([&] { return ho.count("visit_tbl") > 0 && ho.count("order_tbl") > 0; }, 60)) {
        fprintf(stderr, "the forwarders did not start\n");
        return 1;
    }
    StoreClient c;
    STORE_REPLY r;
    if (!c.open(STORE_SERVICE_port()) || !c.handshake(STORE_HANDSHAKE, 5, &r))
        return 1;

    std::vector<double> times, decode;
    bool all_whole = true;
    uint32_t bytes = 0;
    long v0 = ho.count("visit_tbl"), o0 = ho.count("order_tbl");
    for (int i = 0; i < rounds; i++) {
        double t = TESTCLOCK_now_sec();
        bool ok = c.fetch("visit_tbl", MONTH_START, MONTH_START + MONTH_SECS, &r, 60);
        times.push_back(r.arrived - t);
        decode.push_back(TESTCLOCK_now_sec() - r.arrived);
        bool whole = ok && r.tables.size() == 3 && r.tables[0].rows.size() == (size_t)VISITS &&
                     r.tables[2].rows.size() == (size_t)VISITS * EVENTS_PER_VISIT;
        all_whole = all_whole && whole;
        bytes = r.bytes;
        long v = ho.count("visit_tbl"), o = ho.count("order_tbl");
        printf("fetch %d: %.0f ms (and %.0f ms to decode it into strings), %s; head office has %ld visits, %ld "
               "orders\n",
               i + 1, times.back() * 1000, decode.back() * 1000,
               whole ? "30,000 visits and 150,000 events" : "INCOMPLETE", v, o);
        ZVTEST_pump_until([] { return false; }, 0.5); // the forwarders go on between fetches
    }
    long v1 = ho.count("visit_tbl"), o1 = ho.count("order_tbl");
    std::sort(times.begin(), times.end());
    printf("a month of visits (%d visits, %d events, %.1f MB reply): fetched in %.0f ms best, %.0f ms median, "
           "%.0f ms worst of %d (target: < 1000 ms)\n",
           VISITS, VISITS * EVENTS_PER_VISIT, bytes / 1e6, times.front() * 1000, times[times.size() / 2] * 1000,
           times.back() * 1000, rounds);
    printf("meanwhile the forwarders moved %ld visits and %ld orders to head office; peak memory %.1f MB\n", v1 - v0,
           o1 - o0, THREADSTAT_peak_kb() / 1024.0);
    c.close();
    stop_listen_mgr();
    PGCONN_destructor(&pc);
    ZVCLIENT_destructor(&hub);
    ZV_SQL_destructor(&sql);
    std::filesystem::remove_all(dir);
    return all_whole && times.back() < 1.0 ? 0 : 1;
}
