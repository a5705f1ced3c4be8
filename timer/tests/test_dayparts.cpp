// Day parts, colour thresholds, the time formatter and the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "day_segment.h"
#include "timer_settings.h"

namespace {

// 2024-01-01 00:00 UTC was a Monday.
const time_t MONDAY = 1704067200;
// Day 0 is Monday, so at(6, 12, 0) is the Sunday noon six days later, not the day before.
time_t at(int day, int hour, int min) { return MONDAY + day * 86400 + hour * 3600 + min * 60; }

class Dayparts : public ::testing::Test {
protected:
    DAYSEG_DICT dict;
    void SetUp() override
    {
        // Fixes the local zone, so that local weekday and hour equal the UTC times built by at.
        setenv("TZ", "UTC", 1);
        tzset();
        DAYSEG_DICT_constructor(&dict);
    }
    void TearDown() override { DAYSEG_DICT_destructor(&dict); }
    void add(unsigned wday, unsigned h, unsigned m)
    {
        DAYSEG s;
        DAYSEG_defaults(&s, wday, h, m);
        DAYSEG_DICT_add(&dict, &s);
    }
    // Packs the start of the part found into one number: Monday 11:00 gives 1 * 10000 + 11 * 100 +
    // 0 = 11100. No part gives -1.
    int start_of(time_t t)
    {
        const DAYSEG *s = DAYSEG_DICT_lookup(&dict, t);
        return s ? (int)(s->start_wday * 10000 + s->start_hour * 100 + s->start_min) : -1;
    }
};

} // namespace

// A part matches when its weekday and its time of day are both no later than those asked for.
// Tuesday 10:00 therefore skips Monday 11:00, though that began later, and takes Monday 06:00.
// Sunday is weekday 0, below Monday's 1, and nothing wraps round from the week before.
TEST_F(Dayparts, LookupComparesWeekdayAndTimeOfDaySeparately)
{
    add(1, 6, 0);
    add(1, 11, 0);
    EXPECT_EQ(start_of(at(0, 12, 0)), 11100) << "Monday 12:00";
    EXPECT_EQ(start_of(at(0, 11, 0)), 11100) << "at the start itself";
    EXPECT_EQ(start_of(at(0, 10, 59)), 10600);
    EXPECT_EQ(start_of(at(1, 10, 0)), 10600) << "Tuesday 10:00 takes Monday 06:00";
    EXPECT_EQ(start_of(at(1, 5, 0)), -1) << "before every start time of day";
    EXPECT_EQ(start_of(at(6, 12, 0)), -1) << "Sunday before Sunday's first part";
}

// The parts go in out of order and must end up as Wednesday 17:30, Wednesday 06:00, Monday 06:00,
// Sunday 06:00, so that the first match in the list is the latest start.
TEST_F(Dayparts, LatestStartFirst)
{
    add(0, 6, 0);
    add(3, 6, 0);
    add(3, 17, 30);
    add(1, 6, 0);
    ASSERT_EQ(dict.segs.size(), 4u);
    for (size_t i = 1; i < dict.segs.size(); i++)
        EXPECT_LT(DAYSEG_compare(dict.segs[i - 1], dict.segs[i]), 0);
    EXPECT_EQ(start_of(at(3, 18, 0)), 31730) << "Thursday evening: Wednesday 17:30";
}

TEST(DaysegParse, StartTimes)
{
    struct Case {
        const char *value;
        int result;
        unsigned h, m;
    } cases[] = {{"0600", 0, 6, 0}, {"1730", 0, 17, 30}, {"2359", 0, 23, 59}, {"06:00", -1, 0, 0}, {"6", -1, 0, 0},
                 {"", -1, 0, 0},    {"2400", -1, 0, 0},  {"0660", -1, 0, 0},  {"-100", -1, 0, 0},  {"abcd", -1, 0, 0}};
    for (const Case &c : cases) {
        unsigned h = 99, m = 99;
        EXPECT_EQ(DAYSEG_parse_start(c.value, &h, &m), c.result) << c.value;
        if (c.result == 0) {
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(m, c.m);
        }
    }
}

// The time thresholds work on whole seconds with the fraction dropped: 130.9 counts as 130 and
// stays green, 131 is yellow. Percentages run the other way, green from 85 and yellow from 80.
TEST(DaysegColours, DefaultThresholds)
{
    DAYSEG s;
    DAYSEG_defaults(&s, 0, 0, 0);
    struct TimeCase {
        double secs;
        int colour;
    } times[] = {
        {130, DAYSEG_GREEN}, {130.9, DAYSEG_GREEN}, {131, DAYSEG_YELLOW}, {150, DAYSEG_YELLOW}, {151, DAYSEG_RED}};
    for (const TimeCase &c : times) {
        EXPECT_EQ(DAYSEG_colour_current(&s, TIMER_from_double(c.secs)), c.colour) << c.secs;
        EXPECT_EQ(DAYSEG_colour_average(&s, TIMER_from_double(c.secs)), c.colour) << c.secs;
    }
    struct PctCase {
        unsigned p;
        int colour;
    } pcts[] = {{100, DAYSEG_GREEN}, {85, DAYSEG_GREEN}, {84, DAYSEG_YELLOW}, {80, DAYSEG_YELLOW}, {79, DAYSEG_RED}};
    for (const PctCase &c : pcts)
        EXPECT_EQ(DAYSEG_colour_percent(&s, c.p), c.colour) << c.p;
}

TEST(FormatTime, MinutesSecondsAndSecondsOnly)
{
    TIMER_settings_defaults();
    char buf[16];
    EXPECT_STREQ(format_time(buf, sizeof buf, 73, 1), "1:13");
    EXPECT_STREQ(format_time(buf, sizeof buf, 600, 1), "10:00");
    EXPECT_STREQ(format_time(buf, sizeof buf, 73, 0), "--:--");
    EXPECT_STREQ(format_time(buf, 3, 600, 1), "10") << "cut to size - 1";
    timer_settings.showTimeInSeconds = 1;
    EXPECT_STREQ(format_time(buf, sizeof buf, 73, 1), "073");
    EXPECT_STREQ(format_time(buf, sizeof buf, 73, 0), "---");
    TIMER_settings_defaults();
}

TEST(TimerClock, VirtualClockStandsStillBetweenSteps)
{
    TIMER_settings_defaults();
    timer_settings.fast = 1;
    TIMER_set_virtual(1234 * TIMER_USEC_PER_SEC);
    EXPECT_EQ(TIMER_now(), TIMER_now());
    EXPECT_EQ(TIMER_now(), 1234 * TIMER_USEC_PER_SEC);
    EXPECT_EQ(TIMER_wall_offset(), 0) << "the virtual clock is a wall-clock time";
    TIMER_settings_defaults();
    struct timespec mono;
    // Read before TIMER_now, so its whole seconds are a lower bound; the 60 s allowance tolerates
    // a slow machine.
    clock_gettime(CLOCK_MONOTONIC, &mono);
    TIMER_usec t = TIMER_now();
    EXPECT_GE(t, (TIMER_usec)mono.tv_sec * TIMER_USEC_PER_SEC) << "the monotonic clock outside fast playback";
    EXPECT_LT(t, (TIMER_usec)(mono.tv_sec + 60) * TIMER_USEC_PER_SEC);
    TIMER_usec wall = t + TIMER_wall_offset();
    EXPECT_LT(std::llabs(wall - TIMER_wall_now()), 60 * TIMER_USEC_PER_SEC) << "its wall-clock time";
}

// Large values are clamped: 9e12 s is 9e18 microseconds, just inside the 9.22e18 a signed 64-bit
// count can hold, so 1e300 gives the same result as 9e12. NaN becomes 0.
TEST(TimerClock, SecondsFromConfigurationStayInRange)
{
    EXPECT_EQ(TIMER_from_double(1.5), 1500000);
    EXPECT_EQ(TIMER_from_double(-2.25), -2250000);
    EXPECT_EQ(TIMER_from_double(1e300), TIMER_from_double(9e12));
    EXPECT_EQ(TIMER_from_double(-1e300), TIMER_from_double(-9e12));
    EXPECT_EQ(TIMER_from_double(__builtin_nan("")), 0);
}
