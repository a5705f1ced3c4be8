// The metrics thread's figures: today's cars and averages, cars per hour,
// from visits built in memory and from a real database file read by the
// running thread.
#include <mutex>

#include "db/visit.h"
#include "db_metrics_main.h"
#include "display.h"
#include "runtime/itc.h"
#include "support/dbtest.h"
#include "support/testclock.h"
#include "visits.h"

namespace {

// Owns the VISIT objects it lists: each is allocated in the constructor and must be released here,
// as the vector holds only pointers.
struct Visits {
    PTRVEC list;
    Visits(const std::vector<VisitSpec> &specs)
    {
        PTRVEC_constructor(&list, 16);
        for (const VisitSpec &s : specs) {
            VISIT *v = ZVDB_VISIT_constructor(new VISIT);
            ZV_ORX_ORDER_EVENT r = VISITS_report(s);
            ZVDB_VISIT_set_data(v, &r);
            PTRVEC_addTail(&list, v);
        }
    }
    ~Visits()
    {
        while (list.count) {
            VISIT *v = static_cast<VISIT *>(PTRVEC_removeHead(&list));
            // Construction was in two steps, new and then the constructor function, so release
            // mirrors it: the destructor function first, then delete. The vector itself goes last,
            // once it is empty.
            ZVDB_VISIT_destructor(v);
            delete v;
        }
        PTRVEC_destructor(&list);
    }
};

} // namespace

TEST(Metrics, TodaysCarsCountOnlyFinishedVisitsAfterMidnight)
{
    const time_t midnight = 1700000000;
    // After the start time come tenths of a second: order duration, start of serve counted from
    // the order start, and serve duration. The first visit thus has 72.5 s at order, 30 s at serve
    // and (1000 + 300) / 10 = 130 s in all.
    Visits v({
        {midnight + 100, 725, 1000, 300, false}, // order 72.5 s: shown as 1:13
        {midnight + 200, 600, 900, 500, false},
        {midnight + 300, 400, 0, -1, false},   // no serve: counts nowhere
        {midnight + 400, 400, 500, 100, true}, // drive-off: counts nowhere
        {midnight, 400, 500, 100, false},      // at midnight, not after it
    });
    METRICS_TODAY t;
    METRICS_today(&v.list, midnight, &t);
    EXPECT_EQ(t.cars, 2u);
    // Only the final average is rounded. Rounding each visit first would give (73 + 60) / 2 =
    // 66.5, and so 67.
    EXPECT_EQ(t.order_avg, 66u);             // (72.5 + 60) / 2 = 66.25
    EXPECT_EQ(t.pickup_avg, 40u);            // (30 + 50) / 2
    EXPECT_EQ(t.order_to_deliver_avg, 135u); // (130 + 140) / 2

    Visits one({{midnight + 100, 725, 1000, 300, false}});
    METRICS_today(&one.list, midnight, &t);
    EXPECT_EQ(t.order_avg, 73u) << "72.5 s rounds up";
    Visits other({{midnight + 100, 724, 1000, 300, false}});
    METRICS_today(&other.list, midnight, &t);
    EXPECT_EQ(t.order_avg, 72u);
    // An empty list must give zeros rather than a division by zero.
    Visits none({});
    METRICS_today(&none.list, midnight, &t);
    EXPECT_EQ(t.cars, 0u);
    EXPECT_EQ(t.order_avg, 0u);
}

TEST(Metrics, CarsPerHourCountTheLastHourAndItsLastQuarter)
{
    const time_t now = 1700003600;
    std::vector<VisitSpec> specs;
    for (int i = 0; i < 8; i++)
        specs.push_back({now - 3500 + i * 100, 100, 200, 100, false});
    for (int i = 0; i < 3; i++)
        specs.push_back({now - 800 + i * 100, 100, 200, 100, false});
    specs.push_back({now - 100, 100, 200, 100, true}); // a drive-off counts nowhere
    Visits v(specs);
    unsigned hour, predicted;
    METRICS_cph(&v.list, now, &hour, &predicted);
    // All eight early visits, from 3500 to 2800 s ago, and the three late ones lie within the
    // hour: 8 + 3 = 11. Only the three are within the last 900 s, and 3 * 4 quarters predicts 12.
    EXPECT_EQ(hour, 11u);
    EXPECT_EQ(predicted, 12u);
    struct tm tm = {};
    tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_hour = 10, tm.tm_min = 7, tm.tm_sec = 30, tm.tm_isdst = -1;
    // From 10:07:30 to 10:15:00 is 450 s. The tm_isdst of -1 lets mktime work out daylight saving
    // itself.
    EXPECT_EQ(METRICS_seconds_to_quarter(mktime(&tm)), 450);
}

class MetricsThread : public DbTest {};

TEST_F(MetricsThread, FillsTheDisplaysTextsFromTheDatabaseAtOnce)
{
    time_t now = time(nullptr);
    for (VisitSpec s : {VisitSpec{now - 30, 725, 1000, 300, false}, VisitSpec{now - 20, 600, 900, 500, false},
                        VisitSpec{now - 10, 400, 500, 100, true}})
        ASSERT_EQ(VISITS_store(&sql, s), 0);
    ASSERT_NE(ITC_initialize(), nullptr);
    GrDisplay display;
    // The texts are emptied before the thread starts, since filled() takes a nonzero first
    // character as the sign that a text has been written.
    display.cph_last_hour[0] = display.total_cars_today[0] = display.order_avg_today[0] = 0;
    METRICS_THREAD m;
    ASSERT_EQ(METRICS_start(&m, &display, path.c_str()), 0);
    auto filled = [&] {
        // The metrics thread writes these texts while the test polls them, so the poll must hold
        // the same lock.
        std::lock_guard<std::mutex> lock(display.metrics_lock);
        return display.cph_last_hour[0] && display.total_cars_today[0];
    };
    TESTCLOCK_wait_until(filled, 6000);
    METRICS_stop(&m);
    // Visits of the last 30 s: unless midnight passed in between, both are today's.
    EXPECT_STREQ(display.cph_last_hour, "2");
    // Both finished visits are in the last quarter hour, so 2 * 4 = 8. The drive-off is stored too
    // but adds to no figure.
    EXPECT_STREQ(display.cph_predicted, "8");
    EXPECT_STREQ(display.total_cars_today, "2");
    EXPECT_STREQ(display.order_avg_today, "1:06");
    EXPECT_STREQ(display.pickup_avg_today, "0:40");
    EXPECT_STREQ(display.order_to_deliver_avg_today, "2:15");
}

TEST_F(MetricsThread, AMissingDatabaseIsNotCreatedAndTheTimerGoesOn)
{
    ASSERT_NE(ITC_initialize(), nullptr);
    GrDisplay display;
    METRICS_THREAD m;
    std::string missing = dir + "/missing.sqlite3";
    // Starting succeeds even though the file is absent, so a missing database does not keep the
    // timer from running.
    ASSERT_EQ(METRICS_start(&m, &display, missing.c_str()), 0);
    METRICS_stop(&m);
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a reader never creates the file";
}
