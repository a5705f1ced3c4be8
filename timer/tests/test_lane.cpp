// The lane rules: TRIP sequences in, vehicle times, exceptions and VEHICLE
// reports out.
#include "lane_fixture.h"

#include <algorithm>

#include "msg.h"

namespace {

// TIMER_usec values here are microseconds, while play() takes seconds. Multiplying by S converts
// between them, and half a second is written S / 2 to keep the arithmetic in integers.
const TIMER_usec S = TIMER_USEC_PER_SEC;

// Checks every event index in both directions: a listed event needs both times nonzero, any other
// needs both zero. A vehicle with an ON but no OFF therefore fails whether its event is listed or
// not.
void expect_only_pairs(const VEHICLE_REPORT_EVENTS &r, std::initializer_list<int> set)
{
    for (int i = 0; i < VEHICLE_EV_COUNT; i++) {
        bool expected = std::find(set.begin(), set.end(), i) != set.end();
        EXPECT_EQ(r.on[i] != 0, expected) << "event " << i;
        EXPECT_EQ(r.off[i] != 0, expected) << "event " << i;
    }
}

} // namespace

TEST_F(Lane, OrderThenServeGivesOneReportWithBothPairs)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    always_daypart();
    build();
    // Each entry is seconds after T0, loop number, and 1 for ON or 0 for OFF. The vehicle's time
    // runs from the order ON to the serve OFF, so this car takes 30.5 s, not the sum of its two
    // occupations.
    play({{0, 1, 1}, {10, 1, 0}, {20, 2, 1}, {30.5, 2, 0}});
    ASSERT_EQ(reports.size(), 1u);
    const VEHICLE_REPORT_EVENTS &r = reports[0];
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.on[VEHICLE_EV_ORDER], T0);
    EXPECT_EQ(r.off[VEHICLE_EV_ORDER], T0 + 10 * S);
    EXPECT_EQ(r.on[VEHICLE_EV_SERVE], T0 + 20 * S);
    EXPECT_EQ(r.off[VEHICLE_EV_SERVE], T0 + 30 * S + S / 2);
    expect_only_pairs(r, {VEHICLE_EV_ORDER, VEHICLE_EV_SERVE});
    EXPECT_EQ(group.count, 1u);
    EXPECT_EQ(group.goal_met, 1u);
    EXPECT_EQ(group.last_time, 30 * S + S / 2);
    // The streamed text is evaluated only when the check fails, so messages[0] is never read from
    // an empty list.
    EXPECT_TRUE(messages.empty()) << messages[0];
}

TEST_F(Lane, NoReportsWhenSendingIsOff)
{
    timer_settings.sendORXMessages = 0;
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 1, 1}, {10, 1, 0}, {20, 2, 1}, {30, 2, 0}});
    EXPECT_TRUE(reports.empty());
    // Switching reports off must not touch the statistics: the vehicle is still counted although
    // nothing is sent.
    EXPECT_EQ(group.count, 1u);
}

TEST_F(Lane, DrivebyThresholdBoundary)
{
    struct Case {
        double off_at;
        bool driveby;
    } cases[] = {{2.999, true}, {3.0, false}, {7.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.off_at);
        // The fixture is set up once per test, so each case rebuilds it by hand. Otherwise
        // vehicles, messages and counts of the previous case would leak into this one.
        TearDown();
        SetUp();
        station(STATION_ORDER, 1);
        station(STATION_SERVE, 2);
        build();
        play({{0, 1, 1}, {c.off_at, 1, 0}, {10, 2, 1}, {20, 2, 0}});
        // The limit is exclusive: an occupation of 2.999 s is a driveby, one of exactly 3 s is a
        // real car.
        EXPECT_EQ(logged("order: exception - driveby threshold 3 seconds unmet."), c.driveby);
        // A driveby leaves nothing for serve, which then makes up a vehicle.
        EXPECT_EQ(reports.size(), c.driveby ? 0u : 1u);
        EXPECT_EQ(group.count, c.driveby ? 0u : 1u);
    }
}

TEST_F(Lane, SlowpokeAtServeIsReportedAsDriveOff)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 1, 1}, {10, 1, 0}});
    // The vehicle waits at serve from 10 s; the 60 s slowpoke limit is
    // reached at 70 s exactly.
    play({{69, 0, 0}});
    EXPECT_TRUE(reports.empty());
    play({{70, 0, 0}});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, VEHICLE_DRIVEOFF_FLG);
    // The report carries the order pair alone, since the car never reached the serve loop. It also
    // leaves the queue and stays out of the count.
    expect_only_pairs(reports[0], {VEHICLE_EV_ORDER});
    EXPECT_TRUE(logged("serve: exception Slowpoke; discarding"));
    EXPECT_TRUE(group.stations[1]->vehicleQ.empty());
    EXPECT_EQ(group.count, 0u);
}

TEST_F(Lane, SlowpokeWithoutOrderTimesIsNotReported)
{
    station(STATION_PREVIEW, 1);
    station(STATION_ORDER, 2);
    build();
    // The car waits at order from 5 s, so the 60 s limit falls at 65 s. It has passed only preview
    // and has no order times, so the discard is logged but no report goes out.
    play({{0, 1, 1}, {5, 1, 0}, {65, 0, 0}});
    EXPECT_TRUE(logged("order: exception Slowpoke; discarding"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(Lane, SlowpokeRaisesTheSignal)
{
    // A lambda without captures can reach this counter only because it is static. A static
    // outlives the test body, so it is set to zero before use in case the test is repeated in one
    // process.
    static int raised;
    raised = 0;
    timer_settings.slowpoke_signal = [](void *) { raised++; };
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 1, 1}, {10, 1, 0}, {71, 0, 0}});
    EXPECT_EQ(raised, 1);
}

TEST_F(Lane, MaxWaitFakesOffOnceAndTheRealOffIsIgnored)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2).maxWaitSecs = 20;
    build();
    // Loop 2 turns ON at 15 s, so 20 s of waiting end at 35 s. Unlike the slowpoke limit, which
    // acts on the exact second, maxWait acts only once it has been exceeded, here at 35.5 s.
    play({{0, 1, 1}, {10, 1, 0}, {15, 2, 1}, {35, 0, 0}});
    EXPECT_FALSE(logged("maxWait")) << "exactly maxWait is not yet over";
    play({{35.5, 0, 0}});
    EXPECT_TRUE(logged("serve: exception maxWait of 20 secs reached. Faking OFF event."));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(LOOP_SET_is_on(&loops, 2)) << "a faked OFF leaves the loop's state";
    // Clearing the log here makes the last check cover the real OFF alone: it must add neither a
    // message nor a second report for a car that has already been finished.
    messages.clear();
    play({{50, 2, 0}});
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Lane, TwoStationsOnOneLoopBothGetTheFakedOff)
{
    station(STATION_ORDER, 1);
    station(STATION_PAY, 2).maxWaitSecs = 10;
    station(STATION_SERVE, 2).maxWaitSecs = 10;
    build();
    // One ON at 6 s occupies both stations, because they share loop 2. At 17 s the wait is 11 s,
    // over the limit of 10, and both must be free again; one left occupied would be stuck.
    play({{0, 1, 1}, {5, 1, 0}, {6, 2, 1}});
    EXPECT_TRUE(group.stations[1]->flags & STATION_OCCUPIED_FLG);
    EXPECT_TRUE(group.stations[2]->flags & STATION_OCCUPIED_FLG);
    play({{17, 0, 0}});
    EXPECT_FALSE(group.stations[1]->flags & STATION_OCCUPIED_FLG);
    EXPECT_FALSE(group.stations[2]->flags & STATION_OCCUPIED_FLG);
}

TEST_F(Lane, QueueLimitPushesTheHeadOnAsException)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2).maxCarsInQueue = 2;
    build();
    // Each car stays 4 s at order, long enough not to be a driveby, and reaches serve at its order
    // OFF: at 4, 9 and 14 s. The third arrival exceeds the limit of 2, so the first car is pushed
    // out and two remain.
    play({{0, 1, 1}, {4, 1, 0}, {5, 1, 1}, {9, 1, 0}, {10, 1, 1}, {14, 1, 0}});
    EXPECT_TRUE(logged("serve: exception Queue limit of 2 reached, pushing vehicle# 1 out."));
    ASSERT_EQ(reports.size(), 1u) << "an exception vehicle is reported";
    EXPECT_EQ(reports[0].on[VEHICLE_EV_ORDER], T0);
    EXPECT_EQ(group.count, 0u) << "but not counted";
    EXPECT_EQ(group.stations[1]->vehicleQ.size(), 2u);
}

TEST_F(Lane, StartupTimesTheVehicleOnTheLoopNotTheLastQueued)
{
    station(STATION_PREVIEW, 1);
    station(STATION_ORDER, 2);
    build();
    // Two cars pass preview before the order loop has seen any event.
    play({{0, 1, 1}, {5, 1, 0}, {10, 1, 1}, {15, 1, 0}});
    ASSERT_EQ(group.stations[1]->vehicleQ.size(), 2u);
    // With cars already queued, the first event at order takes one of them instead of making one
    // up. The 10 s are 30 - 20; the time spent at or after preview does not enter into it.
    play({{20, 2, 1}, {30, 2, 0}});
    EXPECT_FALSE(logged("startup case"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(group.count, 1u);
    EXPECT_EQ(group.last_time, 10 * S) << "timed from its Order ON";
}

TEST_F(Lane, StartupWithEmptyQueueMakesUpAVehicle)
{
    struct Case {
        unsigned type;
        const char *text;
        unsigned counted;
    } cases[] = {
        {STATION_ORDER, "order: exception Adding vehicle #1 for startup case.", 1},
        {STATION_SERVE, "serve: exception Adding vehicle #1 for startup case.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        station(STATION_PREVIEW, 1);
        station(c.type, 2);
        build();
        // The very first event comes from loop 2 while its queue is empty, so the station makes up
        // a vehicle to go with it. Numbering starts afresh in each case, hence #1 in both texts.
        play({{0, 2, 1}, {10, 2, 0}});
        EXPECT_TRUE(logged(c.text));
        EXPECT_EQ(group.count, c.counted) << "made-up vehicles count only at the order point";
    }
}

TEST_F(Lane, MissingVehicles)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    // Order OFF without ON: nothing happens (the station is free).
    play({{0, 1, 0}});
    EXPECT_TRUE(messages.empty());
    // Serve's startup event, then a later ON with nothing at order.
    play({{1, 2, 1}, {5, 2, 0}, {10, 2, 1}});
    EXPECT_TRUE(logged("order: exception Missing vehicle# 2 created."));
    play({{15, 2, 0}});
    EXPECT_EQ(group.count, 0u) << "made-up vehicle is an exception";
}

TEST_F(Lane, YieldWhileOccupiedLeavesTheCarWhereItIs)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 2, 1}, {5, 2, 0}}); // serve's startup event
    // Startup is now behind serve, so its next ON with an empty queue takes the missing-vehicle
    // path instead of making up a startup vehicle.
    messages.clear();
    // A long car covers both loops: serve turns ON while order is occupied,
    // so order hands nothing on and its occupation leaves the average.
    play({{10, 1, 1}, {12, 2, 1}});
    EXPECT_TRUE(logged("serve: exception Missing vehicle unresolved."));
    // A short serve occupation with an empty queue is no driveby.
    play({{13, 2, 0}});
    EXPECT_TRUE(logged("serve: exception OFF detected with no vehicle on pad."));
    EXPECT_FALSE(logged("driveby"));
    play({{20, 1, 0}});
    // Order was occupied from 10 to 20 s, but the overlap with serve spoils that duration. It is
    // left out of numVehicles and of the average, which has no value yet and returns -1.
    EXPECT_EQ(group.stations[0]->numVehicles, 0u);
    TIMER_usec avg;
    EXPECT_EQ(STATION_rolling_average(group.stations[0], &avg), -1);
    EXPECT_EQ(group.stations[1]->vehicleQ.size(), 1u) << "the car arrives at serve at order's OFF";
}

TEST_F(Lane, YieldRequestHandsOverTheWaitingVehicle)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 2, 1}, {4, 2, 0}}); // serve's startup event
    // Whatever serve's startup event reported or logged is dropped, so reports[0] is the car under
    // test and any message left belongs to it.
    reports.clear();
    messages.clear();
    play({{10, 1, 1}, {20, 1, 0}, {25, 2, 1}, {35, 2, 0}});
    EXPECT_TRUE(messages.empty()) << messages[0];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].on[VEHICLE_EV_ORDER], T0 + 10 * S);
    EXPECT_EQ(reports[0].off[VEHICLE_EV_SERVE], T0 + 35 * S);
}

TEST_F(Lane, GreetRecordsOnlyTheFirstOnAndOffPerOccupation)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    // Loop 5 feeds the greet times although no station is set on it here. Both greet pairs fall
    // within the order occupation from 0 to 10 s, so the pair 2 to 4 s is kept and 5 to 6 s is
    // ignored.
    play({{0, 1, 1}, {2, 5, 1}, {4, 5, 0}, {5, 5, 1}, {6, 5, 0}, {10, 1, 0}, {20, 2, 1}, {30, 2, 0}});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].on[VEHICLE_EV_GREET], T0 + 2 * S);
    EXPECT_EQ(reports[0].off[VEHICLE_EV_GREET], T0 + 4 * S);
}

TEST_F(Lane, RollingAverageKeepsTheLastVehicles)
{
    station(STATION_ORDER, 1).rollingAverageVehicles = 0; // 0 means 5
    build();
    double len[] = {4, 5, 6, 7, 8, 20};
    double t = 0;
    for (double l : len) {
        // Cars follow each other with 10 s gaps, and every stay is above the 3 s driveby limit, so
        // all six durations enter the average.
        play({{t, 1, 1}, {t + l, 1, 0}});
        t += l + 10;
    }
    TIMER_usec avg;
    ASSERT_EQ(STATION_rolling_average(group.stations[0], &avg), 0);
    // The sixth duration pushes out the oldest, 4 s: (5 + 6 + 7 + 8 + 20) / 5 = 9.2 s. Keeping all
    // six would give about 8.3 s.
    EXPECT_EQ(avg, 9200000) << "mean of 5, 6, 7, 8 and 20 s";
    EXPECT_EQ(group.stations[0]->durations.size(), 5u);
}

TEST_F(Lane, GoalShareAndColoursOfCountedVehicles)
{
    station(STATION_ORDER, 1);
    // Yellow begins above 20 s and red above 30 s here, so 10 s is green, 30 s yellow and 31 s
    // red.
    always_daypart(20, 30);
    build();
    // Times 30 s (red threshold itself: meets the goal), 31 s, 10 s.
    play({{0, 1, 1}, {30, 1, 0}});
    EXPECT_EQ(group.last_colour, DAYSEG_YELLOW);
    play({{40, 1, 1}, {71, 1, 0}});
    EXPECT_EQ(group.last_colour, DAYSEG_RED);
    play({{80, 1, 1}, {90, 1, 0}});
    EXPECT_EQ(group.last_colour, DAYSEG_GREEN);
    unsigned pct;
    ASSERT_EQ(STATION_GROUP_percent_goal_met(&group, &pct), 0);
    // Two of three vehicles meet the goal; 66.67 is cut to 66, not rounded up.
    EXPECT_EQ(pct, 66u);
    TIMER_usec avg;
    ASSERT_EQ(STATION_GROUP_average(&group, &avg), 0);
    EXPECT_EQ(avg, (30 + 31 + 10) * S / 3);
}

TEST_F(Lane, DaypartChangeRestartsTheStatistics)
{
    station(STATION_ORDER, 1);
    always_daypart();
    build();
    // This tick runs before any car, so the day part in force is taken up first. The next tick
    // finds the same one and must keep the count.
    STATION_GROUP_tick(&group);
    play({{0, 1, 1}, {30, 1, 0}});
    EXPECT_EQ(group.count, 1u);
    STATION_GROUP_tick(&group);
    EXPECT_EQ(group.count, 1u) << "same day part";
    DAYSEG_DICT_destructor(&dayparts); // no day part in force any more
    STATION_GROUP_tick(&group);
    EXPECT_EQ(group.count, 0u);
    EXPECT_EQ(group.total, 0);
    EXPECT_EQ(group.last_time, 30 * S) << "the last vehicle stays shown";
    play({{40, 1, 1}, {50, 1, 0}});
    EXPECT_EQ(group.count, 1u);
    // A 10 s vehicle would meet an ordinary goal, but without a day part there is none to meet: it
    // adds to count and not to goal_met.
    EXPECT_EQ(group.goal_met, 0u) << "no day part: not counted toward the goal";
}

TEST_F(Lane, BeginTimingAtOrderExit)
{
    timer_settings.beginTimingAtOrderExit = 1;
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    play({{0, 1, 1}, {5, 1, 0}});
    TIMER_usec t;
    // The clock starts at the order OFF, so a current time exists as soon as the car has left
    // order. The final time is 30 - 5 = 25 s, where timing from the order ON would give 30.
    EXPECT_EQ(STATION_GROUP_current_time(&group, &t), 0);
    play({{20, 2, 1}, {30, 2, 0}});
    EXPECT_EQ(group.last_time, 25 * S);
}

TEST_F(Lane, CurrentTimeIsTheVehicleNearestTheExit)
{
    station(STATION_PREVIEW, 1);
    station(STATION_ORDER, 2);
    station(STATION_SERVE, 3);
    build();
    TIMER_usec t;
    EXPECT_EQ(STATION_GROUP_current_time(&group, &t), -1);
    play({{0, 1, 1}, {4, 1, 0}});
    EXPECT_EQ(STATION_GROUP_current_time(&group, &t), -1) << "order not occupied";
    play({{10, 2, 1}, {12, 0, 0}});
    ASSERT_EQ(STATION_GROUP_current_time(&group, &t), 0);
    EXPECT_EQ(t, 2 * S) << "timed from the Order ON";
    play({{20, 2, 0}, {25, 0, 0}});
    ASSERT_EQ(STATION_GROUP_current_time(&group, &t), 0);
    // The car has left order and not yet reached the serve loop, but its clock keeps running from
    // the order ON: 25 - 10 = 15 s.
    EXPECT_EQ(t, 15 * S);
}

TEST_F(Lane, VehicleNumbersStartAtOneAndAreNeverReused)
{
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    // The first car stays only 1 s and is dropped as a driveby, yet it has used number 1. The
    // second car is therefore number 2, though it is alone in the queue.
    play({{0, 1, 1}, {1, 1, 0}, {5, 1, 1}, {10, 1, 0}});
    ASSERT_EQ(group.stations[1]->vehicleQ.size(), 1u);
    EXPECT_EQ(group.stations[1]->vehicleQ.front()->number, 2u);
}

TEST(StationConfig, LoopValues)
{
    // Results are 0 for a good value, -1 for text that is not D and a number, and 1 for a number
    // outside 1 to 5. The loop is compared only on success. D4294967295 is the largest 32-bit
    // unsigned value and must not wrap into the range.
    struct Case {
        const char *value;
        int result;
        unsigned loop;
    } cases[] = {{"D1", 0, 1},   {"D4", 0, 4}, {"D5", 0, 5}, {"1", -1, 0},  {"D", -1, 0},         {"Dx", -1, 0},
                 {"D2x", -1, 0}, {"D0", 1, 0}, {"D6", 1, 0}, {"D33", 1, 0}, {"D4294967295", 1, 0}};
    MSG_set_print_sink([](const char *) {});
    for (const Case &c : cases) {
        unsigned loop = 0;
        EXPECT_EQ(STATION_parse_loop(c.value, &loop), c.result) << c.value;
        if (c.result == 0) {
            EXPECT_EQ(loop, c.loop);
        }
    }
    // The silent sink is taken off again, or it would stay in place for the tests that run
    // afterwards.
    MSG_set_print_sink(nullptr);
}

TEST_F(Lane, LoopsOutsideOneToFiveAreRefused)
{
    station(STATION_ORDER, 1);
    build();
    // The loop state is a bit mask, and shifting a 32-bit value by 32 or more is undefined in C++.
    // Numbers like 32 and 1000 must thus be refused before any shift, both when setting and when
    // asking.
    for (unsigned loop : {0u, 6u, 32u, 1000u}) {
        EXPECT_EQ(LOOP_SET_set(&loops, loop, 1), -1);
        EXPECT_FALSE(LOOP_SET_is_on(&loops, loop));
    }
    EXPECT_EQ(loops.state, 0u);
}
