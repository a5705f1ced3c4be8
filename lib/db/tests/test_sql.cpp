// The SQL layer against real database files: change delivery, the busy
// rule, checked COMMIT, statement lifetime and the stored value forms.
#include <cstring>
#include <string>
#include <vector>

#include "db/order.h"
#include "db/registry.h"
#include "support/dbtest.h"

namespace {

// Tests the SQL layer on real files through the fixture's connection. A change handler appends
// each delivered row change to a vector of these notices, and tests compare that vector with the
// rows they expect after commits, rollbacks and failures. Other processes or a second connection
// supply the competing locks. Further tests count prepared statements, replace the database file
// under an open connection, and read time values back through row callbacks. The handler is set
// before a test body runs, so a test that needs a fresh start midway clears the vector itself.
struct Notice {
    int op;
    std::string table;
    int64_t rowid;
    bool operator==(const Notice &o) const { return op == o.op && table == o.table && rowid == o.rowid; }
};

// user is the fixture's vector, handed over with the handler in SetUp. The table name is copied
// into a std::string, so a notice does not depend on the pointer after the call.
void record_notice(void *user, int op, const char *db, const char *table, int64_t rowid)
{
    EXPECT_STREQ("main", db);
    static_cast<std::vector<Notice> *>(user)->push_back({op, table, rowid});
}

// Item ids run from 1 in list order, so {"FRIES", "COKE", "FRIES"} makes items 1, 2 and 3, the
// first and last sharing a code. The order is constructed here, so the caller must destruct it.
void fill_order(ORDER *order, int order_no, std::vector<const char *> codes)
{
    ZVDB_ORDER_constructor(order);
    order->order_no = order_no;
    order->order_total = 500;
    int id = 1;
    for (const char *code : codes)
        ZVDB_ORDER_add_item(order, code, "", id++, 1);
}

class SqlTest : public DbTest {
protected:
    std::vector<Notice> notices;
    void SetUp() override
    {
        DbTest::SetUp();
        ZV_SQL_set_change_handler(&sql, record_notice, &notices);
    }
};

TEST_F(SqlTest, CommitDeliversEveryWrittenRowInOrderAndRollbackNone)
{
    ORDER order;
    fill_order(&order, 7, {"FRIES", "COKE", "FRIES"});
    ASSERT_EQ(0, ZV_SQL_begin_transaction(&sql, ZV_SQL_TRANSACTION_FLG));
    // Flags 0 leave the transaction to the caller, so the rows stay pending until the explicit end
    // below.
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, 0));
    EXPECT_TRUE(notices.empty()) << "delivered before COMMIT";
    ASSERT_EQ(0, ZV_SQL_end_transaction(&sql, ZV_SQL_TRANSACTION_FLG));
    // Three items but two codes: the second FRIES reuses posCode row 1, so item 3 arrives without
    // a posCode insert before it.
    std::vector<Notice> want = {
        {SQLITE_INSERT, "order_tbl", 1},   {SQLITE_INSERT, "posCode_tbl", 1},   {SQLITE_INSERT, "orderItem_tbl", 1},
        {SQLITE_INSERT, "posCode_tbl", 2}, {SQLITE_INSERT, "orderItem_tbl", 2}, {SQLITE_INSERT, "orderItem_tbl", 3},
    };
    EXPECT_EQ(want, notices);

    notices.clear();
    ZVDB_ORDER_reset(&order);
    ZVDB_ORDER_add_item(&order, "SHAKE", "", 1, 1);
    // With the rollback flag the store does its work, undoes it and still returns 0.
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG | ZV_SQL_ROLLBACK_FLG));
    EXPECT_TRUE(notices.empty());
    // A plain query delivers whatever is pending, so this would expose rows left over from the
    // rollback.
    EXPECT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "SELECT 1;"));
    EXPECT_TRUE(notices.empty()) << "rolled-back rows announced later";
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
    EXPECT_EQ("2", scalar("SELECT count(*) FROM posCode_tbl;"));
    ZVDB_ORDER_destructor(&order);
}

TEST_F(SqlTest, PreparedChangeOutsideTransactionWaitsForNextQuery)
{
    int64_t v;
    // Fetching a missing key inserts a row for it, which is why a read causes a notice.
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", -1));
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "pos_id", -1));
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "SELECT 1;"));
    std::vector<Notice> want = {{SQLITE_INSERT, "int_registry_tbl", 1}, {SQLITE_INSERT, "int_registry_tbl", 2}};
    EXPECT_EQ(want, notices);
}

TEST_F(SqlTest, NothingIsCollectedWithoutHandler)
{
    ZV_SQL_set_change_handler(&sql, nullptr, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(0, REGISTRY_int_set(&sql, ("k" + std::to_string(i)).c_str(), i));
    EXPECT_EQ(0u, sql.changes.count);
    ZV_SQL_set_change_handler(&sql, record_notice, &notices);
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "SELECT 1;"));
    EXPECT_TRUE(notices.empty());
}

TEST_F(SqlTest, AStatementThatDoesNotPrepareIsReported)
{
    ZV_QUERY query = {};
    testing::internal::CaptureStderr();
    EXPECT_NE(0, ZV_QUERY_prepare(&query, &sql, "SELECT * FROM no_such_tbl;"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("sqlite3_prepare() failed: no such table: no_such_tbl")) << log;
}

TEST_F(SqlTest, FailedQueryDropsPendingChanges)
{
    int64_t v;
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", -1));
    testing::internal::CaptureStderr();
    // The failing statement throws away the notice pending from the fetch above, so the successful
    // query after it has nothing to deliver.
    EXPECT_EQ(-1, ZV_SQL_query(&sql, nullptr, nullptr, "SELECT * FROM no_such_tbl;"));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("sqlite3_exec('SELECT * FROM no_such_tbl;') failed: "));
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "SELECT 1;"));
    EXPECT_TRUE(notices.empty());
}

// Another process holds the write lock; the store waits it out for 1 s
// and gives up (40 busy steps of 50 ms, about 2 s) when it lasts longer
// (held 4.5 s here, leaving room for a loaded machine's late wake-ups).
TEST_F(SqlTest, BusyRuleWaitsOutShortLockAndFailsOnLongOne)
{
    ORDER order;
    fill_order(&order, 1, {"FRIES"});
    CHILD holder;
    ASSERT_EQ(0, hold_lock(&holder, path, "BEGIN IMMEDIATE;", 1000));
    EXPECT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(0, REGISTRY_int_set(&sql, "device_id", 5));
    EXPECT_EQ(0, CHILD_wait(&holder, 30000));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));

    // Drops the notices of the writes above, so the empty check at the end speaks only of the
    // failed store.
    notices.clear();
    ASSERT_EQ(0, hold_lock(&holder, path, "BEGIN IMMEDIATE;", 4500));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, CHILD_wait(&holder, 30000));
    EXPECT_NE(std::string::npos, log.find("Cannot get required lock on database.")) << log;
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM orderItem_tbl;"));
    EXPECT_TRUE(notices.empty());
    ZVDB_ORDER_destructor(&order);
}

// Without WAL a reader's shared lock makes COMMIT busy: it is retried, then
// rolled back and reported, never announced or kept half-done.
TEST_F(SqlTest, CommitThatStaysBusyIsRolledBackAndFails)
{
    ASSERT_EQ("delete", scalar("PRAGMA journal_mode = DELETE;"));
    ORDER order;
    fill_order(&order, 3, {"FRIES", "COKE"});
    CHILD reader;
    // A plain BEGIN takes no lock; the SELECT takes the shared one and the open transaction keeps
    // it. The store can therefore begin and write its rows, and is stopped only at COMMIT.
    ASSERT_EQ(0, hold_lock(&reader, path, "BEGIN; SELECT count(*) FROM order_tbl;", 4000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("COMMIT failed")) << log;
    EXPECT_FALSE(sql.flags & ZV_SQL_IN_TRANSACTION_FLG);
    EXPECT_EQ(0, CHILD_wait(&reader, 30000));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ("0", scalar("SELECT count(*) FROM order_tbl;"));
    EXPECT_EQ("0", scalar("SELECT count(*) FROM orderItem_tbl;"));
    // The connection is usable again at once.
    EXPECT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
    ZVDB_ORDER_destructor(&order);
}

// A query stopped by its row callback must not keep its read lock: without
// WAL that lock would block every writer of the file.
TEST_F(SqlTest, StoppedQueryReleasesItsLock)
{
    ASSERT_EQ("delete", scalar("PRAGMA journal_mode = DELETE;"));
    ZV_SQL other;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&other, path.c_str()));
    int n = 0;
    // The plus turns the lambda into a plain function pointer, so both list elements have one
    // type. The first callback stops the query by returning 1; the second case passes no callback
    // at all. Exec must return 0 for both.
    for (ZV_QUERY_row_cb stop : {+[](ZV_QUERY *, void *) { return 1; }, ZV_QUERY_row_cb(nullptr)}) {
        ZV_QUERY query = {};
        ASSERT_EQ(0, ZV_QUERY_prepare(&query, &sql, "SELECT id FROM eventType_tbl;"));
        ASSERT_EQ(0, ZV_QUERY_exec(&query, stop, nullptr));
        // A second connection writes to the same file; a read lock still held by the stopped query
        // would make this insert fail. The number keeps the codes apart: X0, then X1.
        EXPECT_EQ(0, ZV_SQL_query(&other, nullptr, nullptr, "INSERT INTO posCode_tbl (code) VALUES ('X%d');", n++));
    }
    ZV_SQL_destructor(&other);
}

// sqlite3_next_stmt starts at the first statement when given null and returns null after the last,
// so the result counts the connection's statements that are prepared and not yet finalized.
int count_statements(ZV_SQL *s)
{
    int n = 0;
    for (sqlite3_stmt *st = sqlite3_next_stmt(s->db, nullptr); st; st = sqlite3_next_stmt(s->db, st))
        n++;
    return n;
}

// The record operations' statements belong to the connection they were
// prepared on: a thread may close its connection and open another, or use
// two in turn, without stale or piling-up statements.
TEST_F(SqlTest, StatementsFollowTheConnection)
{
    std::string path2 = dir + "/second.sqlite3";
    ASSERT_EQ(0, ZVDB_schema_create_file(path2.c_str()));
    ZV_SQL second;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&second, path2.c_str()));
    ORDER order;
    fill_order(&order, 1, {"FRIES"});
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
        ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &second, ZV_SQL_TRANSACTION_FLG));
    }
    // By now both connections have been used in turn 20 times. One more round must leave the count
    // unchanged; a higher one would mean that switching leaves statements behind.
    int prepared = count_statements(&sql);
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &second, ZV_SQL_TRANSACTION_FLG));
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(prepared, count_statements(&sql));

    ZV_SQL_destructor(&second);
    // The new connection occupies the same ZV_SQL object, so its address alone cannot tell it from
    // the closed one.
    ASSERT_NE(nullptr, ZV_SQL_constructor(&second, path2.c_str()));
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &second, ZV_SQL_TRANSACTION_FLG));
    ZV_SQL_destructor(&second);
    EXPECT_EQ("21", scalar("SELECT count(*) FROM order_tbl;"));
    ZVDB_ORDER_destructor(&order);
}

// The file at the path replaced (removed, then another renamed into its
// place): followed between transactions only, with the statements prepared
// again on the new connection and the change handler kept.
TEST_F(SqlTest, AReplacedFileIsOpenedAgainBetweenTransactions)
{
    ORDER order;
    fill_order(&order, 1, {"FRIES"});
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    uint64_t first = sql.serial;
    EXPECT_EQ(0, ZV_SQL_reopen_if_replaced(&sql)) << "the same file";

    std::string next = dir + "/next.sqlite3";
    ASSERT_EQ(0, ZVDB_schema_create_file(next.c_str()));
    // The WAL and shared-memory files go too, since SQLite finds them by the database's name and
    // they belong to the old file.
    for (const char *gone : {"", "-wal", "-shm"})
        unlink((path + gone).c_str());
    EXPECT_EQ(0, ZV_SQL_reopen_if_replaced(&sql)) << "no file yet";
    EXPECT_NE(0, access(path.c_str(), F_OK));
    // The open connection still reads the removed file, whose data stays until its last descriptor
    // is closed.
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));

    ASSERT_EQ(0, rename(next.c_str(), path.c_str()));
    ASSERT_EQ(0, ZV_SQL_begin_transaction(&sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(0, ZV_SQL_reopen_if_replaced(&sql)) << "inside a transaction";
    ASSERT_EQ(0, ZV_SQL_end_transaction(&sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(1, ZV_SQL_reopen_if_replaced(&sql));
    EXPECT_NE(first, sql.serial);
    EXPECT_EQ(0, ZV_SQL_reopen_if_replaced(&sql));
    EXPECT_EQ("0", scalar("SELECT count(*) FROM order_tbl;"));
    notices.clear();
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&order, &sql, ZV_SQL_TRANSACTION_FLG));
    ASSERT_FALSE(notices.empty());
    // Row id 1 again shows that the store went to the new, empty file, and that the handler set on
    // the old connection still receives changes.
    EXPECT_EQ((Notice{SQLITE_INSERT, "order_tbl", 1}), notices[0]);
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
    ZVDB_ORDER_destructor(&order);
}

struct Row {
    std::string text;
    int64_t num = 0;
};

int read_row(ZV_QUERY *q, void *user)
{
    auto *row = static_cast<Row *>(user);
    const char *t = nullptr;
    if (ZV_QUERY_get_text(q, 0, &t) == 0)
        row->text = t;
    ZV_QUERY_get_int64(q, 1, &row->num);
    return 0;
}

TEST_F(SqlTest, TimestampsAndDatesAreStoredInTheirValueForms)
{
    ZV_QUERY q = {};
    // The last microsecond of the day must not round up into 25 May; datetime() gives whole
    // seconds.
    struct timeval tv = tv_utc(2012, 5, 24, 23, 59, 59, 999999);
    struct tm date = {};
    date.tm_year = 100, date.tm_mon = 0, date.tm_mday = 1;
    ASSERT_EQ(0, ZV_QUERY_prepare(&q, &sql, "SELECT datetime(?1), ?2;"));
    ASSERT_EQ(0, ZV_QUERY_append_dateTime(&q, &tv, 0));
    ASSERT_EQ(0, ZV_QUERY_append_date(&q, &date, 0));
    Row row;
    ASSERT_EQ(0, ZV_QUERY_exec(&q, read_row, &row));
    EXPECT_EQ("2012-05-24 23:59:59", row.text);
    EXPECT_EQ(0, row.num);

    // Dates are stored as day numbers from 2000-01-01: that day gave 0 above, and 1999-12-31 gives
    // -1. tm_year counts from 1900 and tm_mon from 0.
    date.tm_year = 99, date.tm_mon = 11, date.tm_mday = 31;
    // Resetting lets the same statement take new values from ?1 on without another prepare.
    ASSERT_EQ(0, ZV_QUERY_reset(&q));
    ASSERT_EQ(0, ZV_QUERY_append_dateTime(&q, &tv, 0));
    ASSERT_EQ(0, ZV_QUERY_append_date(&q, &date, 0));
    ASSERT_EQ(0, ZV_QUERY_exec(&q, read_row, &row));
    EXPECT_EQ(-1, row.num);
}

struct TimeCase {
    const char *stored;
    int result;
    struct timeval want;
};

TEST_F(SqlTest, TimestampReader)
{
    const TimeCase cases[] = {
        {"2012-05-24 23:59:59", 0, tv_utc(2012, 5, 24, 23, 59, 59)},
        {"2012-05-24 10:00:00.250", 0, tv_utc(2012, 5, 24, 10, 0, 0, 250000)},
        {"2012-05-24 15:23", 1, {}},        // five numbers
        {"2012-05-24T15:23:45.123", 1, {}}, // the bind form is not a stored form
    };
    for (const TimeCase &c : cases) {
        ZV_QUERY q = {};
        ASSERT_EQ(0, ZV_QUERY_prepare(&q, &sql, "SELECT ?1;"));
        ASSERT_EQ(0, ZV_QUERY_append_text(&q, c.stored, 0));
        // The -1 values here and the -2 in rc are markers: they show whether the reader wrote its
        // output and whether the callback ran at all.
        struct timeval got = {-1, -1};
        int rc = -2;
        // A lambda used as a C callback cannot capture, so the two addresses travel through the
        // user pointer.
        struct State {
            struct timeval *got;
            int *rc;
        } st = {&got, &rc};
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, ZV_QUERY_exec(
                         &q,
                         [](ZV_QUERY *qq, void *u) {
                             auto *s = static_cast<State *>(u);
                             *s->rc = ZV_QUERY_get_dateTime(qq, 0, s->got);
                             return 0;
                         },
                         &st));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.result, rc) << c.stored;
        if (c.result == 0) {
            EXPECT_EQ(c.want.tv_sec, got.tv_sec) << c.stored;
            EXPECT_EQ(c.want.tv_usec, got.tv_usec) << c.stored;
        } else {
            EXPECT_EQ(-1, got.tv_sec) << "output touched for " << c.stored;
            EXPECT_NE(std::string::npos, log.find("Corrupt time string: \"")) << c.stored;
        }
    }
}

} // namespace
