// Head-office sync benchmark, on one event loop as in vormd, against a
// scratch head office on its unix socket. Runs itself in a private
// namespace (root), where the pictures go to /home/zv/images/vorm.
//   bench_vormd_sync [GRAPHICS [ENTRIES]]
// 1. GRAPHICS (200) graphics of 200 KB and 10,000 schedule times loaded
//    whole: the growth of the process's peak memory.
//    Target: under twice the largest picture plus 20 MB.
// 2. ENTRIES (20,000) journal entries of schedule times (updates, inserts,
//    deletes) made while the connection was down, applied after it came
//    back: the time from the reconnect to the last entry applied.
//    Target: under 5 s.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/nsmain.h"
#include "support/pump.h"
#include "support/threadstat.h"
#include "vormd_bench.h"

namespace {

const int SCHEDULE_ROWS = 10000;
const int PICTURE_BYTES = 200 * 1024;

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    int graphics = argc > 1 ? atoi(argv[1]) : 200;
    int entries = argc > 2 ? atoi(argv[2]) : 20000;
    ZV_SQL sql;
    HeadOffice ho;
    if (VORMD_BENCH_open(&sql, &ho, 77, 7) != 0 ||
        !ho.exec("INSERT INTO graphic_tbl (id, fname, width, height, checksum, filesize, graphic_data) SELECT i, "
                 "'pic' || i || '.jpg', 640, 480, i, " +
                 std::to_string(PICTURE_BYTES) + ", decode(repeat(md5(i::text), " + std::to_string(PICTURE_BYTES / 16) +
                 "), 'hex') FROM generate_series(1, " + std::to_string(graphics) + ") i") ||
        !ho.exec("INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, "
                 "daysOfWeekActive_bits) SELECT i, 3, i % 7, '06:00', '10:30', 127 FROM generate_series(1, " +
                 std::to_string(SCHEDULE_ROWS) + ") i"))
        return 1;

    long kb_before = THREADSTAT_peak_kb();
    PGCONN pc;
    if (VORMD_BENCH_start(&pc, &ho, &sql, 77) != 0)
        return 1;
    double load_start = TESTCLOCK_now_sec();
    bool loaded = ZVTEST_pump_until([&] { return VORMD_BENCH_all_loaded(&sql); }, 300);
    double load_secs = TESTCLOCK_now_sec() - load_start;
    long kb_load = THREADSTAT_peak_kb();
    long files = 0;
    for (const auto &e : std::filesystem::directory_iterator("/home/zv/images/vorm"))
        files += e.file_size() == (uintmax_t)PICTURE_BYTES;
    double target_mb = 2.0 * PICTURE_BYTES / 1048576 + 20;
    printf("full load: %d graphics of %d KB (%ld pictures written) and %d schedule times in %.1f s\n", graphics,
           PICTURE_BYTES / 1024, files, SCHEDULE_ROWS, load_secs);
    printf("peak memory: grew %.1f MB during the load to %.1f MB (target: growth < %.1f MB)\n",
           (kb_load - kb_before) / 1024.0, kb_load / 1024.0, target_mb);

    // The outage: head office's journal fills while this store is away.
    VORMD_BENCH_drop_sessions(&ho);
    int updates = entries / 2, deletes = entries / 5, inserts = entries - updates - deletes;
    ho.exec("BEGIN; UPDATE scheduleTime_tbl SET end_time = '11:00' WHERE id <= " + std::to_string(updates) +
            "; INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, "
            "daysOfWeekActive_bits) SELECT 100000 + i, 3, 1, '12:00', '13:00', 62 FROM generate_series(1, " +
            std::to_string(inserts) + ") i; DELETE FROM scheduleTime_tbl WHERE id > " +
            std::to_string(SCHEDULE_ROWS - deletes) + " AND id <= " + std::to_string(SCHEDULE_ROWS) + "; COMMIT;");
    long long newest = ho.value("SELECT max(id) FROM dbchange_tbl WHERE tbl_name = 'scheduletime_tbl'");
    long long made = ho.value("SELECT count(*) FROM dbchange_tbl WHERE tbl_name = 'scheduletime_tbl' AND id > " +
                              std::to_string(VORMD_BENCH_position(&sql, "scheduleTime_tbl")));
    VORMD_BENCH_reconnected_at = 0;
    ZVTEST_pump_until([&] { return VORMD_BENCH_reconnected_at > 0; }, 30);
    bool applied = ZVTEST_pump_until([&] { return VORMD_BENCH_position(&sql, "scheduleTime_tbl") >= newest; }, 120);
    double secs = TESTCLOCK_now_sec() - VORMD_BENCH_reconnected_at;
    long long head_rows = ho.value("SELECT count(*) FROM scheduleTime_tbl WHERE schedule_id = 3");
    long long head_sum = ho.value("SELECT sum(id * 7 + (extract(epoch FROM end_time))::int8) FROM scheduleTime_tbl");
    long long local[2] = {-1, -1}; // rows, sum
    ZV_SQL_query(
        &sql,
        [](void *user, int, char **v, char **) -> int {
            long long *out = (long long *)user;
            out[0] = v[0] ? atoll(v[0]) : -1;
            out[1] = v[1] ? atoll(v[1]) : -1;
            return 0;
        },
        local, "SELECT count(*), sum(id * 7 + end_time / 1000000) FROM scheduleTime_tbl");
    bool equal = local[0] == head_rows && local[1] == head_sum;
    printf("journal after the outage: %lld entries applied in %.2f s from the reconnect (target: 20,000 in < 5 s); "
           "local table %s head office (%lld rows)\n",
           made, secs, equal ? "equals" : "DIFFERS FROM", local[0]);

    stop_sync_mgr();
    PGCONN_destructor(&pc);
    ZV_SQL_destructor(&sql);
    return loaded && files == graphics && applied && equal ? 0 : 1;
}
