// The forwarders end to end: vormd as a real process in a private
// namespace, a scratch head office reached over loopback TCP with a password
// login, the local SQLite file written the way the data writer leaves it, and
// the test itself playing the hub that sends the change notices.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/zvmsg.h"
#include "runtime/zvwire.h"
#include "support/hubtest.h"
#include "support/testclock.h"
#include "vormdtest.h"

namespace {

const char *const LOCAL_DB = "/tmp/data.sqlite3";
const int GUID = 77;
const int DEVICE_ID = 41, POS_ID = 7;

void start_head_office(HeadOffice *ho) { VORMDTEST_start_head_office(ho, {"forward.sql"}, GUID, DEVICE_ID, POS_ID, 3); }

// The local database as the data writer leaves it.
struct Local {
    ZV_SQL sql;
    // A new file at path, or (fresh false) the file that is there.
    explicit Local(const std::string &path = LOCAL_DB, bool fresh = true)
    {
        if (fresh) {
            unlink(path.c_str());
            EXPECT_EQ(0, ZVDB_schema_create_file(path.c_str()));
        }
        EXPECT_NE(nullptr, ZV_SQL_constructor(&sql, path.c_str()));
        // vormd writes its registry in the same file: wait for it as the data
        // writer does, instead of failing the write at once.
        ZV_SQL_busy_timeout(&sql, 10000);
    }
    ~Local() { ZV_SQL_destructor(&sql); }
    void exec(const std::string &text) { ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "%s", text.c_str())); }
    // The first column of the first row as text, "" when there is none.
    std::string scalar(const std::string &text)
    {
        std::string out;
        auto first = [](void *user, int, char **values, char **) {
            *(std::string *)user = values[0] ? values[0] : "NULL";
            return 0;
        };
        EXPECT_EQ(0, ZV_SQL_query(&sql, first, &out, "%s", text.c_str()));
        return out;
    }
    // A registry value as text, "" when the key has no row.
    std::string registry(const std::string &key)
    {
        return scalar("SELECT val FROM int_registry_tbl WHERE key = '" + key + "';");
    }
    // order_no n begun at 10:00 + n seconds (or + second), lasting 10 + n
    // tenths (or duration), total n * 100 (or total), with items "code:qty" pairs.
    void order(int n, std::initializer_list<std::pair<const char *, int>> items, int total = -1, int second = -1,
               int duration = -1)
    {
        exec("INSERT INTO order_tbl (begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered) "
             "VALUES (datetime('2026-12-17 10:00:00', '+" +
             std::to_string(second == -1 ? n : second) + " seconds'), 0, " +
             std::to_string(duration == -1 ? 10 + n : duration) + ", " + std::to_string(n) + ", " +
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

// password_line: the password as written in vormd.conf.
void write_conf(const std::string &forward_keys, const std::string &password_line = VORMDTEST_PASSWORD)
{
    VORMDTEST_write_conf(GUID, LOCAL_DB, forward_keys, password_line);
}

size_t idle_count(Vormd &v) { return TESTFILE_count(v.log(), "Fetched 0 order_tbl records"); }

// Waits until vormd has looked for new orders and found none, more often
// than the before count: everything it meant to send is sent.
bool orders_idle(Vormd &v, size_t before)
{
    return TESTCLOCK_wait_until([&] { return idle_count(v) > before; }, 30000);
}

// Head office takes secs seconds inside its insert of order_no 2.
void slow_order_2(HeadOffice *ho, const char *secs)
{
    ho->query(std::string("CREATE FUNCTION slow_order() RETURNS trigger LANGUAGE plpgsql AS $$ "
                          "BEGIN PERFORM pg_sleep(") +
              secs +
              "); RETURN NEW; END $$;"
              "CREATE TRIGGER slow BEFORE INSERT ON order_tbl FOR EACH ROW WHEN (NEW.order_no = 2) "
              "EXECUTE FUNCTION slow_order();");
}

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
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return ho.count("order_tbl") == 3 && ho.count("visit_tbl") == 2 && ho.count("promoImprsn_tbl") == 30; },
        30000))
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
    size_t idle_before = idle_count(v);
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 4; }, 20000)) << v.log();
    hub.accept_client();
    // After a batch vormd looks again: order 5 must come after that look, or
    // the look finds it and no notice is needed.
    ASSERT_TRUE(orders_idle(v, idle_before)) << v.log();

    // Only a notice for database "main" and the forwarder's own table wakes
    // it. Notices are handled in turn, so once the visits forwarder has looked
    // (woken by the last notice), the ones before it have been handled too.
    local.order(5, {{"TEA", 1}});
    size_t visit_looks = TESTFILE_count(v.log(), "Fetched 0 visit_tbl records");
    hub.notice("temp", "order_tbl");
    hub.notice("main", "order_tbl_x");
    hub.notice("main", "visit_tbl");
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return TESTFILE_count(v.log(), "Fetched 0 visit_tbl records") > visit_looks; }, 30000))
        << v.log();
    EXPECT_EQ(4, ho.count("order_tbl")) << v.log();
    // The order notice sends at once, while an impression notice that comes
    // with it waits its 3 s: the order is fetched first, however slow the machine.
    size_t look_at = v.log().size();
    hub.notice("main", "order_tbl");
    hub.notice("main", "promoImprsn_tbl");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 5; }, 30000)) << v.log();
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return v.log().find("Fetched 0 promoImprsn_tbl records", look_at) != std::string::npos; }, 30000))
        << v.log();
    std::string after = v.log().substr(look_at);
    EXPECT_LT(after.find("Fetched 1 order_tbl records"), after.find("Fetched 0 promoImprsn_tbl records")) << after;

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
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("promoImprsn_tbl") == 32; }, 15000)) << v.log();
    EXPECT_GE(TESTCLOCK_now_ms() - last_notice, 2500);
    EXPECT_EQ("12\n12\n6\n2\n", ho.query("SELECT nrows FROM promoImprsn_stmt ORDER BY id"));

    v.stop();
    EXPECT_EQ("1\n2\n3\n4\n5\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ(2, ho.count("visit_tbl"));
    EXPECT_EQ(5, ho.count("event_tbl"));
    EXPECT_EQ(32, ho.count("promoImprsn_tbl"));
}

// One impression a second, each with its notice: the impressions still
// reach head office about 30 s after the first notice, not only once the
// notices stop.
TEST(Forward, ASteadyStreamOfImpressionNoticesDelaysForwardingByAtMostThirtySeconds)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_promotion_impressions = 1\n"));
    FakeHub hub;
    Vormd v;
    v.start();
    hub.accept_client();
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return TESTFILE_count(v.log(), "Fetched 0 promoImprsn_tbl records") > 0; }, 30000))
        << v.log();

    double first = TESTCLOCK_now_sec(), arrived = 0;
    for (int n = 1; TESTCLOCK_now_sec() - first < 45; n++) {
        local.impression(n, 10);
        hub.notice("main", "promoImprsn_tbl");
        if (TESTCLOCK_wait_until([&] { return ho.count("promoImprsn_tbl") > 0; }, 1000)) {
            arrived = TESTCLOCK_now_sec() - first;
            break;
        }
    }
    EXPECT_GE(arrived, 25.0) << v.log();
    EXPECT_LE(arrived, 34.0) << v.log();
    v.stop();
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
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 1; }, 20000)) << v.log();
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
    // A retry about every 3 s, not a flood: three retries span some 6 s
    // from the first one's start, and come within 20 s. The span is taken
    // from the last look that found no retry yet, which comes before the
    // first, so a busy machine can only lengthen it.
    auto retries = [&] { return TESTFILE_count(v.log(), retrying) - before; };
    int64_t before_first;
    ASSERT_TRUE(TESTCLOCK_wait_until(TESTCLOCK_noting_last_miss([&] { return retries() >= 1; }, &before_first), 20000))
        << v.log();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return retries() >= 3; }, 20000)) << v.log();
    EXPECT_GE(TESTCLOCK_now_ms() - before_first, 4000) << v.log();
    EXPECT_EQ(retries(), 3u) << v.log();

    ASSERT_EQ(0, PgCluster_resume(&ho.pg));
    ho.c = PQconnectdbParams(PgCluster_keywords(&ho.pg), PgCluster_values(&ho.pg), 0);
    ASSERT_EQ(CONNECTION_OK, PQstatus(ho.c));
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") >= 6; }, 30000)) << v.log();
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
    slow_order_2(&ho, "11.5");
    Local local;
    for (int n = 1; n <= 3; n++)
        local.order(n, {{"BURGER", n}});
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    Vormd v;
    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 3; }, 60000)) << v.log();
    usleep(1000000); // a second sending of order 2 would show by now
    EXPECT_EQ("1\n2\n3\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id")) << v.log();
    EXPECT_EQ(3, ho.count("orderItem_tbl"));
}

// What the store keeps in its registry is what head office has: a restart
// after the last forwarded order was voided, or after an order that looks
// the same as the last forwarded one (same second, total and duration),
// sends each order exactly once.
TEST(Forward, RestartResumesAfterTheLastAcknowledgedOrder)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    for (int n = 1; n <= 3; n++)
        local.order(n, {{"BURGER", n}});
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    Vormd v;
    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 3; }, 20000)) << v.log();
    v.stop();
    EXPECT_EQ("3", local.registry("order_tbl_forwarded_id"));

    // A cancel after finish voids the last forwarded order; a new one follows.
    local.exec("UPDATE order_tbl SET is_void = 1 WHERE order_no = 3;");
    local.order(4, {{"FRIES", 1}}, 700, 30, 50);
    size_t idle = idle_count(v);
    v.start();
    ASSERT_TRUE(orders_idle(v, idle)) << v.log();
    EXPECT_EQ("1\n2\n3\n4\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id")) << v.log();
    v.stop();

    // Order 5 looks like order 4, head office's newest: it is sent all the same.
    local.order(5, {{"FRIES", 1}}, 700, 30, 50);
    idle = idle_count(v);
    v.start();
    ASSERT_TRUE(orders_idle(v, idle)) << v.log();
    v.stop();
    EXPECT_EQ("1|f\n2|f\n3|f\n4|f\n5|f\n", ho.query("SELECT order_no, is_void FROM order_tbl ORDER BY id"));
    EXPECT_EQ("5", local.registry("order_tbl_forwarded_id"));
}

// A store whose registry has no resume point yet (its vormd was older)
// takes it once from head office's newest row, then keeps it itself.
TEST(Forward, FirstRunAfterUpgradeFindsTheResumePointOnce)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    Local local;
    for (int n = 1; n <= 4; n++)
        local.order(n, {});
    // Orders 1 to 3 reached head office before the upgrade.
    for (int n = 1; n <= 3; n++)
        ho.query("SELECT insert_order(7, ROW(41, timestamp '2026-12-17 10:00:00' + interval '" + std::to_string(n) +
                 " seconds', " + std::to_string(n) + ", " + std::to_string(10 + n) + ", false, " +
                 std::to_string(n * 100) + ", 2000)::order_rec, NULL);");
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    EXPECT_EQ("", local.registry("order_tbl_forwarded_id"));
    Vormd v;
    size_t idle = idle_count(v);
    v.start();
    ASSERT_TRUE(orders_idle(v, idle)) << v.log();
    v.stop();
    EXPECT_EQ("1\n2\n3\n4\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ("4", local.registry("order_tbl_forwarded_id"));

    // Head office's newest row no longer matches any local row: no matter.
    local.exec("UPDATE order_tbl SET is_void = 1 WHERE order_no = 4;");
    local.order(5, {});
    idle = idle_count(v);
    v.start();
    ASSERT_TRUE(orders_idle(v, idle)) << v.log();
    v.stop();
    EXPECT_EQ("1\n2\n3\n4\n5\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
}

// vormd dies while head office is still working on an insert. After the
// restart, head office's newest row tells whether that one insert went
// through; the orders after it (here one that looks just like it) follow.
TEST(Forward, CrashWithAnInsertOutSettlesThatInsertWithHeadOffice)
{
    for (bool rolled_back : {false, true}) {
        SCOPED_TRACE(rolled_back ? "head office rolled it back" : "head office committed it");
        HeadOffice ho;
        ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
        slow_order_2(&ho, "4");
        Local local;
        local.order(1, {});
        local.order(2, {}, 500, 20, 60);
        local.order(3, {}, 500, 20, 60);
        ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
        Vormd v;
        v.start();
        const std::string busy = "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return !ho.query(busy).empty(); }, 20000)) << v.log();
        EXPECT_EQ("2", local.registry("order_tbl_sending_id"));
        v.crash();
        if (rolled_back)
            ho.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.query(busy).empty(); }, 20000));
        EXPECT_EQ(rolled_back ? "1\n" : "1\n2\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));

        size_t idle = idle_count(v);
        v.start();
        ASSERT_TRUE(orders_idle(v, idle)) << v.log();
        v.stop();
        EXPECT_EQ("1\n2\n3\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id")) << v.log();
        EXPECT_EQ("3", local.registry("order_tbl_forwarded_id"));
    }
}

// The in-doubt order is matched on what it is (this store's row sent in
// the query whose answer was lost), never on how it looks: an order that
// looks like one forwarded earlier, or one voided at the store while head
// office was taking it, is neither sent twice nor left behind; the void
// reaches head office's row.
TEST(Forward, AnOrderInDoubtIsMatchedOnItsIdentity)
{
    struct Case {
        const char *name;
        bool look_alike;        // order 1 looks just like order 2 (second, total, duration, void flag)
        bool voided_while_down; // the store voids order 2 while vormd is down
    } cases[] = {
        {"an ordinary order", false, false},
        {"a look-alike of an order forwarded earlier", true, false},
        {"an order voided while in doubt", false, true},
    };
    const std::string head_rows = "SELECT string_agg(order_no || '|' || is_void::int, ',' ORDER BY id) FROM order_tbl";
    const std::string local_rows =
        "SELECT group_concat(order_no || '|' || is_void, ',') FROM (SELECT * FROM order_tbl ORDER BY id)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeadOffice ho;
        ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
        slow_order_2(&ho, "4");
        Local local;
        if (c.look_alike)
            local.order(1, {{"FRIES", 1}}, 500, 20, 60);
        else
            local.order(1, {{"FRIES", 1}});
        local.order(2, {{"BURGER", 2}}, 500, 20, 60);
        local.order(3, {{"SHAKE", 1}});
        ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
        Vormd v;
        v.start();
        const std::string busy = "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep'";
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return !ho.query(busy).empty(); }, 20000)) << v.log();
        v.crash();
        if (c.voided_while_down)
            local.exec("UPDATE order_tbl SET is_void = 1 WHERE order_no = 2;");
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.query(busy).empty(); }, 20000));
        EXPECT_EQ("1|0,2|0\n", ho.query(head_rows)) << "head office committed order 2";

        size_t idle = idle_count(v);
        v.start();
        ASSERT_TRUE(orders_idle(v, idle)) << v.log();
        v.stop();
        EXPECT_EQ(local.scalar("SELECT count(*) FROM order_tbl"), std::to_string(ho.count("order_tbl"))) << v.log();
        EXPECT_EQ(local.scalar(local_rows) + "\n", ho.query(head_rows)) << v.log();
        EXPECT_EQ(3, ho.count("orderItem_tbl"));
        EXPECT_EQ("3", local.registry("order_tbl_forwarded_id"));
    }
}

// Each kind of refusal sets the row aside at its first refusal: the rows
// behind it go on at once. Head office announces every order it is asked
// to take, so the order of attempts is seen in vormd's log.
TEST(Forward, RefusedRowsAreSetAsideAndTriedAgainOnTheirOwn)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    struct Refusal {
        int order_no;
        const char *sqlstate; // what head office says; the negative total of order 2 breaks a CHECK
    } refusals[] = {{2, "23514"}, {3, "22003"}, {5, "23505"}, {6, "23502"}, {7, "22P02"}, {9, "23503"}};
    ho.query("CREATE TABLE refuse_tbl (order_no int4 PRIMARY KEY, state text); GRANT SELECT ON refuse_tbl TO vorm;");
    for (const Refusal &r : refusals) {
        if (r.order_no != 2)
            ho.query("INSERT INTO refuse_tbl VALUES (" + std::to_string(r.order_no) + ", '" + r.sqlstate + "');");
    }
    ho.query("CREATE FUNCTION refuse_order() RETURNS trigger LANGUAGE plpgsql AS $$ DECLARE s text; BEGIN "
             "RAISE NOTICE 'asked for order %', NEW.order_no; "
             "SELECT state INTO s FROM refuse_tbl WHERE order_no = NEW.order_no; "
             "IF s IS NOT NULL THEN RAISE EXCEPTION 'order % refused', NEW.order_no USING ERRCODE = s; END IF; "
             "RETURN NEW; END $$;"
             "CREATE TRIGGER refuse BEFORE INSERT ON order_tbl FOR EACH ROW EXECUTE FUNCTION refuse_order();");
    Local local;
    for (int n = 1; n <= 10; n++)
        local.order(n, {{"BURGER", 1}}, n == 2 ? -500 : -1);
    // The fifth of 14 impressions is refused too: the batch narrows to find it.
    for (int i = 1; i <= 14; i++)
        local.impression(i, i == 5 ? -1 : 10);
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\nforward_promotion_impressions = yes\n"));
    Vormd v;
    v.start();
    ASSERT_TRUE(
        TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 4 && ho.count("promoImprsn_tbl") == 13; }, 30000))
        << v.log();
    std::string log = v.log();
    // Asked once each, in order, before any second try.
    std::string asked;
    for (size_t at = log.find("asked for order "); at != std::string::npos; at = log.find("asked for order ", at + 1))
        asked += log.substr(at + 16, log.find('\n', at) - at - 16) + " ";
    EXPECT_EQ("1 2 3 4 5 6 7 8 9 10 ", asked.substr(0, 21)) << log;
    for (const Refusal &r : refusals) {
        EXPECT_NE(std::string::npos, log.find("WARNING: head office refused order_tbl row id= " +
                                              std::to_string(r.order_no) + "; set aside, next try in 10 s: ORDER { "))
            << r.sqlstate << "\n"
            << log;
        EXPECT_EQ("1", local.registry("order_tbl_refused_" + std::to_string(r.order_no))) << r.sqlstate;
    }
    EXPECT_EQ("1\n4\n8\n10\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ("10", local.registry("order_tbl_forwarded_id"));
    EXPECT_EQ("901\n902\n903\n904\n906\n907\n908\n909\n910\n911\n912\n913\n914\n",
              ho.query("SELECT binder_id FROM promoImprsn_tbl ORDER BY id"));
    EXPECT_EQ("1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n2\n", ho.query("SELECT nrows FROM promoImprsn_stmt ORDER BY id"));

    // Head office takes orders 3 and 5 now: their next try brings them in;
    // the others are refused again and wait longer.
    ho.query("DELETE FROM refuse_tbl WHERE order_no IN (3, 5);");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") == 6; }, 30000)) << v.log();
    ASSERT_TRUE(
        TESTCLOCK_wait_until([&] { return TESTFILE_count(v.log(), "(2 of 12 tries); next try in 20 s.") >= 4; }, 30000))
        << v.log();
    log = v.log();
    EXPECT_NE(std::string::npos, log.find("order_tbl row id= 3, set aside earlier, reached head office.")) << log;
    EXPECT_EQ("", local.registry("order_tbl_refused_3"));
    EXPECT_EQ("2", local.registry("order_tbl_refused_6"));
    v.stop();

    // The set-aside rows outlive a restart. Order 7 is on its last try: it is
    // passed over; order 9 is taken now, and its mark is cleared once head
    // office has it (a write of its own, after the insert).
    local.exec("UPDATE int_registry_tbl SET val = 11 WHERE key = 'order_tbl_refused_7';");
    ho.query("DELETE FROM refuse_tbl WHERE order_no = 9;");
    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] {
            return local.registry("order_tbl_refused_7").empty() && ho.count("order_tbl") == 7 &&
                   local.registry("order_tbl_refused_9").empty();
        },
        30000))
        << v.log();
    v.stop();
    log = v.log();
    EXPECT_NE(std::string::npos,
              log.find("ERROR: head office refused order_tbl row id= 7 12 times; passing over it: ORDER { "))
        << log;
    EXPECT_EQ("1\n4\n8\n10\n3\n5\n9\n", ho.query("SELECT order_no FROM order_tbl ORDER BY id"));
    EXPECT_EQ("", local.registry("order_tbl_refused_9"));
    EXPECT_EQ("3", local.registry("order_tbl_refused_2"));
}

// The local database file replaced while vormd runs: a fresh file renamed
// over it (the installer), the file removed and a fresh one made in its
// place, or a backup restored over it. The old file's -wal and -shm go with
// it, and the new file's ids start again: order 3 gets local id 2 in each.
// vormd opens the new file and forwards from what its registry says, as
// after a restart: head office gets every order once.
TEST(Forward, AReplacedLocalDatabaseFileIsOpenedAgain)
{
    struct Case {
        const char *name;
        bool removed_first; // the path names no file for a while
        bool backup;        // the new file is a copy taken after order 1 was forwarded
    } cases[] = {
        {"a fresh file renamed over it", false, false},
        {"the file removed, then a fresh one made", true, false},
        {"a backup restored over it", false, true},
    };
    const std::string next = std::string(LOCAL_DB) + ".new";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeadOffice ho;
        ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
        std::optional<Local> local;
        local.emplace();
        local->order(1, {{"BURGER", 1}});
        ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
        FakeHub hub;
        Vormd v;
        size_t idle = idle_count(v);
        v.start();
        hub.accept_client();
        ASSERT_TRUE(orders_idle(v, idle)) << v.log();
        unlink(next.c_str());
        if (c.backup) {
            local->exec("VACUUM INTO '" + next + "';");
            local->order(2, {{"FRIES", 2}});
            idle = idle_count(v);
            hub.notice("main", "order_tbl");
            ASSERT_TRUE(orders_idle(v, idle)) << v.log();
        }
        ASSERT_EQ(c.backup ? "2" : "1", local->registry("order_tbl_forwarded_id"));
        struct stat old_file;
        ASSERT_EQ(0, stat(LOCAL_DB, &old_file));

        local.reset(); // the data writer lets go of the old file
        if (!c.backup) {
            Local fresh(next);
            fresh.order(2, {{"FRIES", 2}});
        }
        for (const char *companion : {"-wal", "-shm"})
            unlink((std::string(LOCAL_DB) + companion).c_str());
        if (c.removed_first) {
            ASSERT_EQ(0, unlink(LOCAL_DB));
            idle = idle_count(v);
            hub.notice("main", "order_tbl"); // while there is no file at all
            ASSERT_TRUE(orders_idle(v, idle)) << v.log();
            EXPECT_NE(0, access(LOCAL_DB, F_OK)) << "vormd made a file of its own";
        }
        ASSERT_EQ(0, rename(next.c_str(), LOCAL_DB));
        struct stat new_file;
        ASSERT_EQ(0, stat(LOCAL_DB, &new_file));
        ASSERT_NE(old_file.st_ino, new_file.st_ino);
        local.emplace(LOCAL_DB, false);
        local->order(3, {{"SHAKE", 3}}); // its row and its item: the notice comes after both
        EXPECT_EQ("2", local->scalar("SELECT id FROM order_tbl WHERE order_no = 3;"));
        hub.notice("main", "order_tbl");

        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return ho.count("order_tbl") >= 3; }, 30000)) << v.log();
        idle = idle_count(v);
        hub.notice("main", "order_tbl");
        ASSERT_TRUE(orders_idle(v, idle)) << v.log();
        EXPECT_EQ("1|BURGER|1\n2|FRIES|2\n3|SHAKE|3\n",
                  ho.query("SELECT o.order_no, i.code, i.quantity FROM orderItem_tbl i JOIN order_tbl o "
                           "ON o.id = i.order_id ORDER BY i.id"))
            << v.log();
        EXPECT_EQ("2", local->registry("order_tbl_forwarded_id")) << v.log();
        EXPECT_EQ(1u, TESTFILE_count(v.log(), "local database file replaced; reopening")) << v.log();
        // The device's numbers, which the order display reads from the file.
        EXPECT_EQ("41|7|3", local->scalar("SELECT group_concat(val, '|') FROM (SELECT val FROM int_registry_tbl "
                                          "WHERE key IN ('device_id', 'pos_id', 'schedule_id') ORDER BY key)"))
            << v.log();
        v.stop();
    }
}

// Any password a role can have logs in, written in vormd.conf as a quoted
// value with \" and \\ (and \t for a tab); a lone quotation mark in an
// unquoted value is a plain character.
TEST(VormdLogin, PasswordsWithCommentMarksBlanksTabsAndQuotes)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(start_head_office(&ho));
    struct Case {
        const char *password, *written;
    } cases[] = {
        {"pa#ss", "\"pa#ss\" # a comment"}, {"trailing ", "\"trailing \""}, {"ta\tb", "\"ta\\tb\""},
        {"qu\"ote", "\"qu\\\"ote\""},       {"ab\"cd", "ab\"cd"},           {" #\"\t\\'x ", "\" #\\\"\\t\\\\'x \""},
    };
    ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n"));
    Vormd v;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        PGresult *r = PQexecParams(ho.c, "SELECT format('ALTER ROLE vorm PASSWORD %L', $1::text)", 1, nullptr,
                                   &c.password, nullptr, nullptr, 0);
        ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(r));
        ho.query(PQgetvalue(r, 0, 0));
        PQclear(r);
        ASSERT_NO_FATAL_FAILURE(write_conf("forward_orders = yes\n", c.written));
        v.forget_log(); // each password's run is judged by its own log
        v.start();
        EXPECT_TRUE(TESTCLOCK_wait_until(
            [&] { return v.log().find("PostgreSQL connected successfully.") != std::string::npos; }, 15000))
            << v.log();
        v.stop();
        std::string log = v.log();
        EXPECT_EQ(std::string::npos, log.find("FAILED to connect")) << log;
        EXPECT_EQ(std::string::npos, log.find(c.password)) << log;
    }
}

} // namespace
