// Records filled from head-office rows (binary PostgreSQL results) on a
// scratch PostgreSQL server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/menu_entry.h"
#include "db/order.h"
#include "db/promo_imprsn.h"
#include "db/visit.h"
#include "runtime/errlog.h"
#include "support/pgcluster.h"

namespace {

// Runs SELECTs of constant rows on a scratch PostgreSQL server and lets the order, visit, promo
// and menu records fill themselves from the results. One PGQ carries every result in turn, so each
// record is checked before the PGQ is reset for the next query. The casts fix the column types the
// records receive, and the aliases name the columns. A NULL column shows up as a set bit in the
// record's null_mask.
TEST(RecordsFromPostgres, EachRecordFillsFromItsColumns)
{
    debug_mode = 1;
    PgCluster pg;
    ASSERT_EQ(0, PgCluster_start(&pg));
    PGconn *conn = PQconnectdbParams(PgCluster_keywords(&pg), PgCluster_values(&pg), 0);
    // libpq normally returns a connection object even when connecting fails, so the status decides
    // and PQerrorMessage can still give the reason.
    ASSERT_EQ(CONNECTION_OK, PQstatus(conn)) << PQerrorMessage(conn);
    PGQ q;
    ASSERT_NE(nullptr, PGQ_constructor(&q));
    const time_t t0 = 1337873025; // 2012-05-24 15:23:45 UTC

    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT 7::int8 AS id, '2012-05-24 15:23:45'::timestamp AS begin_time, "
                          "true AS is_void, 655 AS duration_dsec, 42 AS order_no, "
                          "NULL::int4 AS order_total, 2000 AS amt_tendered"));
    ORDER order;
    ZVDB_ORDER_constructor(&order);
    ASSERT_EQ(0, ZVDB_ORDER_pgq_set(&order, &q, 0));
    EXPECT_EQ(7, order.id);
    EXPECT_EQ(t0, order.begin_time.tv_sec);
    EXPECT_EQ(1, order.is_void);
    EXPECT_EQ(42, order.order_no);
    // Bits count the columns from 0: id is 0 and order_total is 5, so the mask is 32, and the bit
    // of amt_tendered after it stays clear.
    EXPECT_EQ(uint64_t(1) << 5, order.null_mask) << "order_total NULL";
    ZVDB_ORDER_destructor(&order);

    PGQ_reset(&q);
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT 3::int8 AS id, '2012-05-24 15:23:45'::timestamp AS begin_time, "
                          "false AS is_driveoff, 550 AS duration_dsec"));
    VISIT visit;
    ZVDB_VISIT_constructor(&visit);
    ASSERT_EQ(0, ZVDB_VISIT_pgq_set(&visit, &q, 0));
    EXPECT_EQ(3, visit.id);
    EXPECT_EQ(550, visit.duration_dsec);
    EXPECT_EQ(0u, visit.null_mask);
    ZVDB_VISIT_destructor(&visit);

    PGQ_reset(&q);
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT 9::int8 AS id, 2::int8 AS promo_mode_id, 31::int8 AS binder_id, "
                          "'2012-05-24 15:23:45'::timestamp AS begin_time, 71 AS duration_dsec"));
    PROMO_IMPRSN imp;
    PROMO_IMPRSN_constructor(&imp);
    ASSERT_EQ(0, PROMO_IMPRSN_pgq_set(&imp, &q, 0));
    EXPECT_EQ(2, imp.promo_mode_id);
    EXPECT_EQ(31, imp.binder_id);
    EXPECT_EQ(71, imp.duration_dsec);

    PGQ_reset(&q);
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT 11::int8 AS id, 'Big fries' AS description, "
                          "NULL::int8 AS menuEntryPromoTag_id, true AS display_flg, "
                          "410.5::float4 AS calories, 19::float4 AS fat_grams, "
                          "NULL::float4 AS sodium_mg, 101::int8 AS graphic_id"));
    MENU_ENTRY e;
    MENU_ENTRY_init(&e);
    ASSERT_EQ(0, MENU_ENTRY_pgq_set(&e, &q, 0));
    EXPECT_STREQ("Big fries", e.description);
    EXPECT_EQ(410.5f, e.calories);
    EXPECT_EQ(101, e.graphic_id);
    // menuEntryPromoTag_id is column 2 and sodium_mg column 6, giving 4 + 64 = 68; the 0xff keeps
    // the comparison to the eight columns selected here.
    EXPECT_EQ((uint64_t(1) << 2) | (uint64_t(1) << 6), e.null_mask & 0xff);

    // A row without one of the record's columns is refused.
    PGQ_reset(&q);
    ASSERT_EQ(0, PGQ_exec(&q, conn, "SELECT 11::int8 AS id, 'x' AS description"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, MENU_ENTRY_pgq_set(&e, &q, 0));
    testing::internal::GetCapturedStderr();
    MENU_ENTRY_destructor(&e);

    PGQ_destructor(&q);
    // The connection is closed while its server is still running.
    PQfinish(conn);
    PgCluster_stop(&pg);
}

} // namespace
