// The forwarders end to end: vormd as a real process in a private
// namespace, a scratch head office reached over loopback TCP with a password
// login, the local SQLite file written the way the data writer leaves it, and
// the test itself playing the hub that sends the change notices.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/zvmsg.h"
#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/pgcluster.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

const char *const LOCAL_DB = "/tmp/data.sqlite3";
const int GUID = 77;
const int DEVICE_ID = 41, POS_ID = 7;

bool wait_for(const std::function<bool()> &done, double seconds)
{
    return TESTCLOCK_wait_until(done, int64_t(seconds * 1000), 50);
}

// Head office, seen by the test through the cluster's own socket.
struct HeadOffice {
    PgCluster pg;
    PGconn *c = nullptr;
    ~HeadOffice() { PQfinish(c); }
    // Rows as text: columns separated by "|", rows by "\n".
    std::string query(const std::string &sql)
    {
        PGresult *r = PQexec(c, sql.c_str());
        std::string out;
        if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
            ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
        for (int i = 0; i < PQntuples(r); i++) {
            for (int j = 0; j < PQnfields(r); j++)
                out += std::string(j ? "|" : "") + (PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
            out += "\n";
        }
        PQclear(r);
        return out;
    }
    long count(const std::string &table) { return atol(query("SELECT count(*) FROM " + table).c_str()); }
};

void start_head_office(HeadOffice *ho)
{
    ASSERT_EQ(0, PgCluster_start_tcp(&ho->pg, 5432, "vorm", "pa'ss w0rd"));
    ho->c = PQconnectdbParams(PgCluster_keywords(&ho->pg), PgCluster_values(&ho->pg), 0);
    ASSERT_EQ(CONNECTION_OK, PQstatus(ho->c));
    for (const char *f : {"device.sql", "forward.sql"})
        ho->query(TESTFILE_read(std::string(ZV_SOURCE_DIR "/vormd/tests/fixtures/") + f));
    ho->query("GRANT ALL ON ALL TABLES IN SCHEMA public TO vorm;"
              "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO vorm;"
              "INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (" +
              std::to_string(DEVICE_ID) + ", " + std::to_string(GUID) + ", " + std::to_string(POS_ID) + ", 3);");
}

// The local database as the data writer leaves it.
struct Local {
    ZV_SQL sql;
    Local()
    {
        unlink(LOCAL_DB);
        EXPECT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
        EXPECT_NE(nullptr, ZV_SQL_constructor(&sql, LOCAL_DB));
    }
    ~Local() { ZV_SQL_destructor(&sql); }
    void exec(const std::string &text) { ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "%s", text.c_str())); }
    // order_no n begun at 10:00 + n seconds, total n * 100 (or total), with items "code:qty" pairs.
    void order(int n, std::initializer_list<std::pair<const char *, int>> items, int total = -1)
    {
        exec("INSERT INTO order_tbl (begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered) "
             "VALUES (datetime('2026-12-17 10:00:00', '+" +
             std::to_string(n) + " seconds'), 0, " + std::to_string(10 + n) + ", " + std::to_string(n) + ", " +
             std::to_string(total == -1 ? n * 100 : total) + ", 2000);");
        for (const auto &it : items) {
            exec(std::string("INSERT OR IGNORE INTO posCode_tbl (code) VALUES ('") + it.first + "');");
            exec(std::string("INSERT INTO orderItem_tbl (order_id, posCode_id, quantity) SELECT max(o.id), p.id, ") +
                 std::to_string(it.second) + " FROM order_tbl o, posCode_tbl p WHERE p.code = '" + it.first + "';");
        }
    }
    // A visit with its events: "local eventType id:begin_dsec:duration_dsec".
    void visit(const char *begin, int duration, int driveoff, std::initializer_list<std::array<int, 3>> events)
    {
        exec(std::string("INSERT INTO visit_tbl (begin_time, is_driveoff, duration_dsec) VALUES ('") + begin + "', " +
             std::to_string(driveoff) + ", " + std::to_string(duration) + ");");
        for (const auto &e : events)
            exec("INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) SELECT max(id), " +
                 std::to_string(e[0]) + ", " + std::to_string(e[1]) + ", " + std::to_string(e[2]) + " FROM visit_tbl;");
    }
    void impression(int n, int duration)
    {
        exec("INSERT INTO promoImprsn_tbl (promo_mode_id, binder_id, begin_time, duration_dsec) VALUES (" +
             std::to_string(1 + n % 5) + ", " + std::to_string(900 + n) + ", datetime('2026-12-17 11:00:00', '+" +
             std::to_string(n) + " seconds'), " + std::to_string(duration) + ");");
    }
};

void write_conf(const std::string &forward_keys)
{
    TESTFILE_write("/tmp/vormd.conf",
                   std::string("pg_host = 127.0.0.1\npg_user = vorm\npg_password = pa'ss w0rd\n"
                               "pg_database = postgres\nlocal_database = ") +
                       LOCAL_DB + "\n" + forward_keys,
                   0600);
    TESTFILE_write("/tmp/issue", "GUID: " + std::to_string(GUID) + "\n");
    std::string out;
    CHILD_run({"/bin/umount", "/etc/issue"}, &out);
    ASSERT_EQ(0, CHILD_run({"/bin/sh", "-c", "touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"}, &out,
                           30000, {.merge_stderr = true}))
        << out;
}

// vormd -d, its output and standard error together; the log runs on across
// restarts.
struct Vormd {
    CHILD p;
    std::string earlier; // the log of the runs before this one
    ~Vormd() { stop(); }
    void start()
    {
        ASSERT_EQ(0, CHILD_start(&p, {ZVTEST_program("vormd"), "-d", "-c", "/tmp/vormd.conf"}, {.merge_stderr = true}));
    }
    void stop()
    {
        if (p.pid <= 0)
            return;
        EXPECT_EQ(0, CHILD_stop(&p));
        earlier += CHILD_text(&p);
    }
    std::string log() { return earlier + (p.pid > 0 ? CHILD_text(&p) : ""); }
};

// The hub's side of vormd's link: accepts it and sends change notices.
struct FakeHub {
    int listen_fd = HUBTEST_listen_tcp(10162);
    HUBTEST_PEER link;
    ~FakeHub() { close(listen_fd); }
    // Takes vormd's next connection (after a restart, its new one).
    void accept_client()
    {
        ASSERT_EQ(0, HUBTEST_peer_accept(&link, listen_fd, 10000)) << "vormd did not connect to the hub";
    }
    void notice(const char *db, const char *table)
    {
        ZV_DB_CHANGE d;
        zvwire_db_change_set(&d, 0, db, table, 1);
        uint8_t data[ZV_DB_CHANGE_SIZE];
        zvwire_db_change_encode(&d, data);
        ASSERT_EQ(0,
                  HUBTEST_send(&link, HUBTEST_frame(ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "zvdata", data, sizeof data)));
    }
};

TEST(Forward, OrdersVisitsImpressionsArriveOnceWithHeadOfficeIds)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    local.order(1, {{"BURGER", 2}, {"FRIES", 1}});
    local.order(2, {});
    local.order(3, {{"SHAKE", 1}, {"BURGER", 1}, {"PIE", 3}});
    // Preview 3 s before the order point, then order, pay, serve (local ids 1, 2, 3, 5).
    local.visit("2026-12-17 10:05:00", 900, 0, {{1, -30, 20}, {2, 0, 100}, {3, 400, 50}, {5, 700, 0}});
    local.visit("2026-12-17 10:07:30", 120, 1, {{2, 0, 120}});
    for (int i = 1; i <= 30; i++)
        local.impression(i, 40 + i);
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\nforward_visits = true\n"
                                       "forward_promotion_impressions = 1\n"));
    FakeHub hub;
    Vormd v;
    v.start();
    hub.accept_client();
    ASSERT_TRUE(wait_for(
        [&] { return ho.count("order_tbl") == 3 && ho.count("visit_tbl") == 2 && ho.count("promoImprsn_tbl") == 30; },
        30))
        << v.log();

    EXPECT_EQ("41|7|1|2026-12-17 10:00:01|11|f|100|2000\n"
              "41|7|2|2026-12-17 10:00:02|12|f|200|2000\n"
              "41|7|3|2026-12-17 10:00:03|13|f|300|2000\n",
              ho.query("SELECT device_id, pos_id, order_no, begin_time, duration_dsec, is_void, order_total, "
                       "amt_tendered FROM order_tbl ORDER BY id"));
    EXPECT_EQ("1|BURGER|2\n1|FRIES|1\n3|SHAKE|1\n3|BURGER|1\n3|PIE|3\n",
              ho.query("SELECT o.order_no, i.code, i.quantity FROM orderItem_tbl i JOIN order_tbl o "
                       "ON o.id = i.order_id ORDER BY i.id"));
    EXPECT_EQ("41|2026-12-17 10:05:00|900|f\n41|2026-12-17 10:07:30|120|t\n",
              ho.query("SELECT device_id, begin_time, duration_dsec, is_driveoff FROM visit_tbl ORDER BY id"));
    EXPECT_EQ("10:05:00|Preview|-30|20\n10:05:00|Order|0|100\n10:05:00|Pay|400|50\n10:05:00|Serve|700|0\n"
              "10:07:30|Order|0|120\n",
              ho.query("SELECT v.begin_time::time, t.description, e.begin_dsec, e.duration_dsec FROM event_tbl e "
                       "JOIN visit_tbl v ON v.id = e.visit_id JOIN eventType_tbl t ON t.id = e.eventType_id "
                       "ORDER BY e.id"));
    EXPECT_EQ("41|901|2026-12-17 11:00:01|41|2\n",
              ho.query("SELECT device_id, binder_id, begin_time, duration_dsec, promo_mode_id FROM promoImprsn_tbl "
                       "ORDER BY id LIMIT 1"));
    EXPECT_EQ("", ho.query("SELECT binder_id FROM promoImprsn_tbl GROUP BY binder_id HAVING count(*) > 1"));
    EXPECT_EQ("12\n12\n6\n", ho.query("SELECT nrows FROM promoImprsn_stmt ORDER BY id"));
    std::string log = v.log();
    EXPECT_NE(std::string::npos, log.find("WARNING: NULL field in eventType_tbl record.")) << log;
    EXPECT_NE(std::string::npos, log.find("WARNING: description in eventType_tbl record is unrecognized.")) << log;

    // A restart sends nothing twice; what was added while vormd was away follows.
    v.stop();
    local.order(4, {{"COFFEE", 1}});
    v.start();
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 4; }, 20)) << v.log();
    hub.accept_client();

    // Only a notice for database "main" and the forwarder's own table wakes it.
    local.order(5, {{"TEA", 1}});
    hub.notice("temp", "order_tbl");
    hub.notice("main", "visit_tbl");
    hub.notice("main", "order_tbl_x");
    usleep(1500000); // a quiet while: nothing may come of those
    EXPECT_EQ(4, ho.count("order_tbl"));
    double sent = TESTCLOCK_now_sec();
    hub.notice("main", "order_tbl");
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 5; }, 10)) << v.log();
    EXPECT_LT(TESTCLOCK_now_sec() - sent, 5.0) << "the notice should send the order at once";

    // A burst of impression notices is forwarded once, some 3 s after its last
    // notice (never sooner, however slow the machine).
    local.impression(31, 10);
    local.impression(32, 10);
    int64_t last_notice = 0;
    for (int i = 0; i < 5; i++) {
        last_notice = TESTCLOCK_now_ms();
        hub.notice("main", "promoImprsn_tbl");
        usleep(400000); // the burst
    }
    ASSERT_TRUE(wait_for([&] { return ho.count("promoImprsn_tbl") == 32; }, 15)) << v.log();
    EXPECT_GE(TESTCLOCK_now_ms() - last_notice, 2500);
    EXPECT_EQ("12\n12\n6\n2\n", ho.query("SELECT nrows FROM promoImprsn_stmt ORDER BY id"));

    v.stop();
    EXPECT_EQ("1\n2\n3\n4\n5\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ(2, ho.count("visit_tbl"));
    EXPECT_EQ(5, ho.count("event_tbl"));
    EXPECT_EQ(32, ho.count("promoImprsn_tbl"));
}

TEST(Forward, HeadOfficeDownRetriesEveryThreeSecondsThenCatchesUpInOrder)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    local.order(1, {{"BURGER", 1}});
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    FakeHub hub;
    Vormd v;
    v.start();
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 1; }, 20)) << v.log();
    hub.accept_client();
    PQfinish(ho.c);
    ho.c = nullptr;

    const std::string retrying = "WARNING: PostgreSQL FAILED to connect; retrying...";
    ASSERT_EQ(0, PgCluster_pause(&ho.pg));
    size_t before = TESTFILE_count(v.log(), retrying);
    for (int n = 2; n <= 6; n++) {
        local.order(n, {{"FRIES", n}});
        hub.notice("main", "order_tbl");
    }
    // A retry about every 3 s, not a flood: three retries take some 6 s
    // from the first (less by how late the first was seen), and come
    // within 20 s.
    auto retries = [&] { return TESTFILE_count(v.log(), retrying) - before; };
    ASSERT_TRUE(wait_for([&] { return retries() >= 1; }, 20)) << v.log();
    int64_t first = TESTCLOCK_now_ms();
    ASSERT_TRUE(wait_for([&] { return retries() >= 3; }, 20)) << v.log();
    EXPECT_GE(TESTCLOCK_now_ms() - first, 4000) << v.log();
    EXPECT_EQ(retries(), 3u) << v.log();

    ASSERT_EQ(0, PgCluster_resume(&ho.pg));
    ho.c = PQconnectdbParams(PgCluster_keywords(&ho.pg), PgCluster_values(&ho.pg), 0);
    ASSERT_EQ(CONNECTION_OK, PQstatus(ho.c));
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") >= 6; }, 30)) << v.log();
    usleep(500000); // a late duplicate would show by now
    EXPECT_EQ("1\n2\n3\n4\n5\n6\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ("1|1\n2|2\n3|3\n4|4\n5|5\n6|6\n",
              ho.query("SELECT o.order_no, i.quantity FROM orderItem_tbl i JOIN order_tbl o ON o.id = i.order_id "
                       "ORDER BY i.id"));
}

// An order whose insert outlasts the connection's 10-s watchdog is committed
// at head office after the connection dropped: the answer is lost, and the
// order must not be sent a second time after the reconnect.
TEST(Forward, OrderCommittedAfterItsConnectionDroppedIsNotSentTwice)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    ho.query("CREATE FUNCTION slow_order() RETURNS trigger LANGUAGE plpgsql AS $$ "
             "BEGIN PERFORM pg_sleep(11.5); RETURN NEW; END $$;"
             "CREATE TRIGGER slow BEFORE INSERT ON order_tbl FOR EACH ROW WHEN (NEW.order_no = 2) "
             "EXECUTE FUNCTION slow_order();");
    Local local;
    for (int n = 1; n <= 3; n++)
        local.order(n, {{"BURGER", n}});
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    Vormd v;
    v.start();
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 3; }, 60)) << v.log();
    usleep(1000000); // a second sending of order 2 would show by now
    EXPECT_EQ("1\n2\n3\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id")) << v.log();
    EXPECT_EQ(3, ho.count("orderItem_tbl"));
}

TEST(Forward, RefusedRowsBackOffAndArePassedOver)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    local.order(1, {});
    local.order(2, {{"REFUND", 1}}, -500); // head office refuses negative totals
    local.order(3, {});
    // The fifth of 14 impressions is refused too: the batch narrows to find it.
    for (int i = 1; i <= 14; i++)
        local.impression(i, i == 5 ? -1 : 10);
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\nforward_promotion_impressions = yes\n"));
    Vormd v;
    v.start();
    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 1; }, 20)) << v.log();
    // Backing off, not a tight loop: the orders and the impressions each
    // wait 1 s after their first refusal and 2 s after the second, so five
    // refusals take some 3 s from the first.
    auto refusals = [&] { return TESTFILE_count(v.log(), "PGQ failed:"); };
    ASSERT_TRUE(wait_for([&] { return refusals() >= 1; }, 20)) << v.log();
    int64_t first = TESTCLOCK_now_ms();
    ASSERT_TRUE(wait_for([&] { return refusals() >= 5; }, 30)) << v.log();
    EXPECT_GE(TESTCLOCK_now_ms() - first, 2000) << v.log();

    ASSERT_TRUE(wait_for([&] { return ho.count("order_tbl") == 2 && ho.count("promoImprsn_tbl") == 13; }, 90))
        << v.log();
    std::string log = v.log();
    EXPECT_NE(std::string::npos, log.find("ERROR: head office refused order_tbl row id= 2 5 times; passing over it: "
                                          "ORDER { "))
        << log;
    EXPECT_NE(std::string::npos, log.find("ERROR: head office refused promoImprsn_tbl row id= 5 5 times")) << log;
    EXPECT_EQ("1\n3\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ("901\n902\n903\n904\n906\n907\n908\n909\n910\n911\n912\n913\n914\n",
              ho.query("SELECT binder_id FROM promoImprsn_tbl ORDER BY id"));
}

} // namespace
