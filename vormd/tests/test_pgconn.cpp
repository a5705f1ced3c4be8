// PGCONN against a scratch PostgreSQL server: queued queries one at a time,
// notifications by channel, riding out a server restart, the watchdog and
// the keep-alive ping, on short intervals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pgconn.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "support/errcapture.h"
#include "support/pgcluster.h"
#include "support/pump.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

struct Log {
    std::vector<std::string> events;
    int ups = 0, downs = 0;
};

void on_up(void *u) { ((Log *)u)->ups++; }
void on_down(void *u) { ((Log *)u)->downs++; }

// A query that records its outcome and first value in the log.
struct Probe {
    PGQ q;
    Log *log;
    std::string name;
    Probe(Log *l, const char *n) : log(l), name(n) { PGQ_constructor(&q); }
    ~Probe() { PGQ_destructor(&q); }
};

void probe_ok(void *user, void *, PGQ *q)
{
    Probe *p = (Probe *)user;
    std::string v;
    int32_t i;
    const char *t;
    if (PGQ_get_int32(q, &i, 0, 0) == 0)
        v = std::to_string(i);
    else if (PGQ_get_text(q, &t, 0, 0) == 0)
        v = t;
    p->log->events.push_back(p->name + " ok " + v);
}

void probe_failed(void *user, void *, PGQ *)
{
    Probe *p = (Probe *)user;
    p->log->events.push_back(p->name + " failed");
}

void heard(void *user) { ((std::vector<std::string> *)user)->push_back("heard"); }

// Attempts 200 ms apart, a 2-s watchdog, no ping.
const PGCONN_TIMING SHORT = {{0, 200000}, {2, 0}, {0, 0}, {0, 100000}, {1, 0}};

int64_t ms_since(int64_t t0) { return TESTCLOCK_now_ms() - t0; }

class PgConnTest : public ::testing::Test {
protected:
    PgCluster pg;
    Log log;
    PGCONN pc;
    bool made = false;

    void SetUp() override
    {
        ASSERT_NE(nullptr, ITC_initialize());
        ASSERT_EQ(0, PgCluster_start(&pg));
    }
    void TearDown() override
    {
        if (made)
            PGCONN_destructor(&pc);
    }
    void make(const PGCONN_TIMING &timing = SHORT)
    {
        ASSERT_NE(nullptr, PGCONN_constructor(&pc, PgCluster_keywords(&pg), PgCluster_values(&pg), on_up, on_down, &log,
                                              &timing));
        made = true;
    }
    void notify(const char *channel)
    {
        PGconn *c = PQconnectdbParams(PgCluster_keywords(&pg), PgCluster_values(&pg), 0);
        ASSERT_EQ(CONNECTION_OK, PQstatus(c));
        PQclear(PQexec(c, (std::string("NOTIFY ") + channel).c_str()));
        PQfinish(c);
    }
};

TEST_F(PgConnTest, QueuedQueriesRunInOrderWithBinaryParametersAndResults)
{
    make();
    ASSERT_TRUE(ZVTEST_pump_until([&] { return PGCONN_connected(&pc); }));
    Probe a(&log, "a"), b(&log, "b"), bad(&log, "bad");
    PGQ_append_int32(&a.q, 41, 0);
    PGCONN_send(&pc, &a.q, probe_ok, probe_failed, &a, "select $1::int4 + 1");
    PGQ_append_text(&b.q, "it's \"quoted\"", 0);
    PGCONN_sendf(&pc, &b.q, probe_ok, probe_failed, &b, "select %s", "$1::text");
    PGCONN_send(&pc, &bad.q, probe_ok, probe_failed, &bad, "select * from no_such_table");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return log.events.size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"a ok 42", "b ok it's \"quoted\"", "bad failed"}), log.events);
    EXPECT_EQ(1, log.ups);
    EXPECT_TRUE(PGCONN_connected(&pc));
}

TEST_F(PgConnTest, NotificationsReachEveryEntryOfTheChannelIgnoringCase)
{
    std::vector<std::string> first, second, other;
    make();
    PGCONN_listen(&pc, "device_tbl", heard, &first); // before the connection: issued at connect
    ASSERT_TRUE(ZVTEST_pump_until([&] { return PGCONN_connected(&pc); }));
    PGCONN_listen(&pc, "DEVICE_TBL", heard, &second); // while connected: issued at once
    PGCONN_listen(&pc, "other", heard, &other);
    Probe sync(&log, "sync");
    PGCONN_send(&pc, &sync.q, probe_ok, probe_failed, &sync, "select 1");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return !log.events.empty(); }));
    notify("device_tbl");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return first.size() == 1 && second.size() == 1; }));
    EXPECT_TRUE(other.empty());
}

TEST_F(PgConnTest, RefusedQueryFailsFromTheLoopNotInsideSend)
{
    make();
    Probe a(&log, "a");
    // Still connecting: refused, but its callback must not run inside the call.
    PGCONN_send(&pc, &a.q, probe_ok, probe_failed, &a, "select 1");
    EXPECT_TRUE(log.events.empty());
    ASSERT_TRUE(ZVTEST_pump_until([&] { return !log.events.empty(); }));
    EXPECT_EQ("a failed", log.events[0]);
}

TEST_F(PgConnTest, ServerRestartReconnectsAndReissuesListen)
{
    std::vector<std::string> heard_list;
    make();
    PGCONN_listen(&pc, "order_tbl", heard, &heard_list);
    ASSERT_TRUE(ZVTEST_pump_until([&] { return PGCONN_connected(&pc); }));
    Probe a(&log, "a");
    PGCONN_send(&pc, &a.q, probe_ok, probe_failed, &a, "select 1");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return log.events.size() == 1; }));

    ASSERT_EQ(0, PgCluster_pause(&pg));
    ASSERT_TRUE(ZVTEST_pump_until([&] { return log.downs == 1; }, 15));
    // Failed attempts against the stopped server, one per reconnect interval
    // (never sooner: the loop runs them, and this test watches from it).
    // Three attempts span two intervals (400 ms) from the first one's start;
    // the span is taken from the last look that found no attempt yet, which
    // comes before the first, so a busy machine can only lengthen it.
    ERRCAPTURE err;
    debug_mode = 1;
    ASSERT_EQ(0, ERRCAPTURE_start(&err));
    auto attempts = [&] { return TESTFILE_count(ERRCAPTURE_text(&err), "pg_connect(\"host="); };
    int64_t before_first;
    bool first = ZVTEST_pump_until(TESTCLOCK_noting_last_miss([&] { return attempts() >= 1; }, &before_first), 15);
    bool third = ZVTEST_pump_until([&] { return attempts() >= 3; }, 15);
    int64_t took = ms_since(before_first);
    ERRCAPTURE_stop(&err);
    debug_mode = 0;
    ASSERT_TRUE(first && third) << ERRCAPTURE_text(&err);
    EXPECT_GE(took, 300) << ERRCAPTURE_text(&err);
    EXPECT_FALSE(PGCONN_connected(&pc));
    ASSERT_EQ(0, PgCluster_resume(&pg));
    ASSERT_TRUE(ZVTEST_pump_until([&] { return log.ups == 2; }, 15));

    PGCONN_send(&pc, &a.q, probe_ok, probe_failed, &a, "select 2");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return log.events.size() == 2; }));
    EXPECT_EQ("a ok 2", log.events[1]);
    notify("order_tbl");
    EXPECT_TRUE(ZVTEST_pump_until([&] { return heard_list.size() == 1; }));
}

TEST_F(PgConnTest, WatchdogDropsAStalledQueryAndSendsItAgainFirst)
{
    make();
    ASSERT_TRUE(ZVTEST_pump_until([&] { return PGCONN_connected(&pc); }));
    PGconn *c = PQconnectdbParams(PgCluster_keywords(&pg), PgCluster_values(&pg), 0);
    ASSERT_EQ(CONNECTION_OK, PQstatus(c));
    PQclear(PQexec(c, "create sequence tries"));
    PQfinish(c);
    std::vector<std::string> heard_list;
    PGCONN_listen(&pc, "x", heard, &heard_list);
    // Silent for 5 s, past the 2-s watchdog, on its first run only.
    Probe slow(&log, "slow");
    PGCONN_send(&pc, &slow.q, probe_ok, probe_failed, &slow,
                "select (case when nextval('tries') = 1 then pg_sleep(5) end) is null, 7::int4");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return !log.events.empty(); }, 30));
    EXPECT_EQ(1, log.downs);
    EXPECT_EQ(2, log.ups);
    EXPECT_EQ("slow ok ", log.events[0]);
    int32_t seven = 0;
    EXPECT_EQ(0, PGQ_get_int32(&slow.q, &seven, 0, 1));
    EXPECT_EQ(7, seven);
}

TEST_F(PgConnTest, IdleConnectionIsPingedAtItsInterval)
{
    PGCONN_TIMING timing = SHORT;
    timing.ping = {0, 300000};
    make(timing);
    ASSERT_TRUE(ZVTEST_pump_until([&] { return PGCONN_connected(&pc); }));
    ERRCAPTURE err;
    debug_mode = 1;
    ASSERT_EQ(0, ERRCAPTURE_start(&err));
    // The first ping follows a query's answer; each ping's own answer sets the next.
    Probe a(&log, "a");
    PGCONN_send(&pc, &a.q, probe_ok, probe_failed, &a, "select 1");
    int64_t t0 = TESTCLOCK_now_ms();
    auto pings = [&] { return TESTFILE_count(ERRCAPTURE_text(&err), "pinging PostgreSQL database..."); };
    bool pinged = ZVTEST_pump_until([&] { return pings() >= 3; }, 15);
    int64_t took = ms_since(t0);
    ERRCAPTURE_stop(&err);
    debug_mode = 0;
    ASSERT_TRUE(pinged) << ERRCAPTURE_text(&err);
    EXPECT_GE(took, 850) << "three idle intervals of 300 ms";
    EXPECT_EQ(std::string::npos, ERRCAPTURE_text(&err).find("ping query failed"));
    EXPECT_TRUE(PGCONN_connected(&pc));
    EXPECT_EQ(1, log.ups);
    EXPECT_EQ(0, log.downs);
}

TEST_F(PgConnTest, TraceOfTheConnectionLeavesThePasswordOut)
{
    std::vector<const char *> k, v;
    for (int i = 0; PgCluster_keywords(&pg)[i]; i++) {
        k.push_back(PgCluster_keywords(&pg)[i]);
        v.push_back(PgCluster_values(&pg)[i]);
    }
    k.push_back("password");
    v.push_back("s3cret pass'word");
    k.push_back(nullptr);
    v.push_back(nullptr);
    debug_mode = 1;
    ::testing::internal::CaptureStderr();
    ASSERT_NE(nullptr, PGCONN_constructor(&pc, k.data(), v.data(), on_up, on_down, &log, &SHORT));
    made = true;
    bool up = ZVTEST_pump_until([&] { return PGCONN_connected(&pc); });
    std::string err = ::testing::internal::GetCapturedStderr();
    debug_mode = 0;
    EXPECT_TRUE(up); // trust login: the password with blanks and quotes breaks nothing
    EXPECT_NE(std::string::npos, err.find("pg_connect(\"host="));
    EXPECT_EQ(std::string::npos, err.find("s3cret"));
}

} // namespace
