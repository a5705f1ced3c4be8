// Device record manager against a scratch head office: an unknown guid
// leaves the registry at -1 until the row appears, which the notification
// brings in; a later change of the row reaches the registry too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "db/registry.h"
#include "db/schema.h"
#include "device_record.h"
#include "pgconn.h"
#include "runtime/itc.h"
#include "runtime/errlog.h"
#include "support/errcapture.h"
#include "support/pgcluster.h"
#include "support/pump.h"
#include "support/testfile.h"
#include "vormd_main.h"

namespace {

void exec_sql(PgCluster *pg, const std::string &text)
{
    PGconn *c = PQconnectdbParams(PgCluster_keywords(pg), PgCluster_values(pg), 0);
    ASSERT_EQ(CONNECTION_OK, PQstatus(c));
    PGresult *r = PQexec(c, text.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
}

int64_t reg(ZV_SQL *sql, const char *key)
{
    int64_t v = -2;
    REGISTRY_int_fetch(sql, &v, key, -1);
    return v;
}

void up(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_UP); }
void lost(void *) { EVENTSRV_vsignal(&thread_eventsrv, VSIG_PG_LOST); }

TEST(DeviceRecord, UnknownGuidThenRowInsertedThenChanged)
{
    ASSERT_NE(nullptr, ITC_initialize());
    PgCluster pg;
    ASSERT_EQ(0, PgCluster_start(&pg));
    std::ifstream in(ZV_SOURCE_DIR "/vormd/tests/fixtures/device.sql");
    std::stringstream fixture;
    fixture << in.rdbuf();
    exec_sql(&pg, fixture.str());

    char dir[] = "/tmp/vormd-dev.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string db = std::string(dir) + "/data.sqlite3";
    ASSERT_EQ(0, ZVDB_schema_create_file(db.c_str()));
    ZV_SQL sql;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, db.c_str()));

    PGCONN pc;
    const PGCONN_TIMING timing = {{0, 200000}, {10, 0}, {60, 0}, {0, 100000}, {1, 0}};
    ASSERT_NE(nullptr,
              PGCONN_constructor(&pc, PgCluster_keywords(&pg), PgCluster_values(&pg), up, lost, nullptr, &timing));
    const uint32_t guid = 3000000000u; // above the int4 range: stored as its bit pattern
    ASSERT_EQ(0, start_device_record_mgr(&pc, &sql, guid));

    // Unknown: the lookup is retried and the registry says -1.
    ERRCAPTURE log;
    debug_mode = 1;
    ASSERT_EQ(0, ERRCAPTURE_start(&log));
    bool retried = ZVTEST_pump_until(
        [&] { return TESTFILE_count(ERRCAPTURE_text(&log), "No device record found for guid= 3000000000") >= 2; }, 15);
    ERRCAPTURE_stop(&log);
    debug_mode = 0;
    EXPECT_TRUE(retried) << ERRCAPTURE_text(&log);
    EXPECT_EQ(-1, reg(&sql, "device_id"));
    EXPECT_EQ(0, device_id);

    exec_sql(&pg, "INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (41, " +
                      std::to_string((int32_t)guid) + ", 7, 9);");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return reg(&sql, "schedule_id") == 9; }, 10));
    EXPECT_EQ(41, reg(&sql, "device_id"));
    EXPECT_EQ(7, reg(&sql, "pos_id"));
    EXPECT_EQ(41, device_id);

    // A NULL pos_id keeps the last one; the change of schedule still arrives.
    exec_sql(&pg, "UPDATE device_tbl SET pos_id = NULL, schedule_id = 10;");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return reg(&sql, "schedule_id") == 10; }, 10));
    EXPECT_EQ(7, reg(&sql, "pos_id"));
    EXPECT_EQ(7, device_pos_id);

    PGCONN_destructor(&pc);
    ZV_SQL_destructor(&sql);
    std::filesystem::remove_all(dir);
}

} // namespace
