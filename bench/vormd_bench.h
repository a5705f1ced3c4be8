// What the head-office sync benchmarks share: the sync on this thread's
// event loop as in vormd, over a connection to a scratch head office, and
// the positions it keeps in the local registry.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

#include "db/registry.h"
#include "db/schema.h"
#include "db/sql.h"
#include "device_record.h"
#include "pgconn.h"
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "support/testclock.h"
#include "sync_mgr.h"
#include "sync_table.h"
#include "tests/headoffice.h"
#include "vormd_main.h"

// The lane's database, new, and a scratch head office holding the lane's
// device row (id 41, schedule 3), as both benchmarks begin: 0, or -1.
inline int VORMD_BENCH_open(ZV_SQL *sql, HeadOffice *ho, uint32_t guid, int pos_id)
{
    if (!ITC_initialize())
        return -1;
    std::filesystem::create_directories("/home/zv/images/vorm");
    const char *db = "/var/zv/data.sqlite3";
    if (ZVDB_schema_create_file(db) != 0 || !ZV_SQL_constructor(sql, db))
        return -1;
    ZV_SQL_busy_timeout(sql, 5000);
    if (HeadOffice_start(ho, {"device.sql", "sync.sql"}) != 0)
        return -1;
    return ho->exec("INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (41, " + std::to_string(guid) +
                    ", " + std::to_string(pos_id) + ", 3)")
               ? 0
               : -1;
}

// When the connection last came up.
inline double VORMD_BENCH_reconnected_at;

inline int64_t VORMD_BENCH_position(ZV_SQL *sql, const char *table)
{
    int64_t v = -1;
    REGISTRY_int_fetch(sql, &v, (std::string(table) + "_dbChange_id").c_str(), -1);
    return v;
}

// Every synced table has its first load.
inline bool VORMD_BENCH_all_loaded(ZV_SQL *sql)
{
    for (const SYNC_TABLE *t = SYNC_TABLES; t->tbl_name; t++) {
        if (VORMD_BENCH_position(sql, t->tbl_name) < 0)
            return false;
    }
    return true;
}

// The device record manager and the sync on a new connection to head
// office, as vormd's main starts them: 0, or -1.
inline int VORMD_BENCH_start(PGCONN *pc, HeadOffice *ho, ZV_SQL *sql, uint32_t guid)
{
    auto up = [](void *) {
        VORMD_BENCH_reconnected_at = TESTCLOCK_now_sec();
        EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_UP);
    };
    auto lost = [](void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_LOST); };
    static const PGCONN_TIMING timing = {{3, 0}, {10, 0}, {120, 0}, {1, 0}, {60, 0}}; // vormd's
    if (!PGCONN_constructor(pc, PgCluster_keywords(&ho->pg), PgCluster_values(&ho->pg), up, lost, nullptr, &timing) ||
        start_device_record_mgr(pc, sql, guid) != 0 || start_sync_mgr(pc, sql) != 0)
        return -1;
    return 0;
}

// Ends every head-office session but the caller's: the sync's connection
// goes down and comes back by itself.
inline void VORMD_BENCH_drop_sessions(HeadOffice *ho)
{
    ho->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
             "backend_type = 'client backend'");
}
