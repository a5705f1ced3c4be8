/*
 * Checks how the day-part table turns a weekday and time into a code, and how it takes new times.
 * Each test starts from DAYPART_defaults; some then change times directly through set_tod or from
 * dictionaries through read_tod_settings. Times are held as minutes after midnight, by day class
 * and part.
 */
#include <gtest/gtest.h>

#include "hub/daypart.h"
#include "runtime/config_dict.h"

namespace {

struct tm at(int wday, int hour, int min)
{
    struct tm t = {};
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = min;
    return t;
}

enum { SUN = 0, MON, TUE, WED, THU, FRI, SAT };

// Many rows sit on an edge, where the new part begins on the minute itself: Wednesday 5:59 still
// gives 11 and 6:00 gives 0. Monday, Wednesday and Thursday share one set of codes.
TEST(DayPart, CodesForEveryClassAndPartWithDefaults)
{
    DayPartTable t;
    DAYPART_defaults(&t);
    struct Case {
        int wday, hour, min, code;
    } cases[] = {
        {WED, 5, 59, 11}, {WED, 6, 0, 0},   {WED, 11, 0, 15}, {WED, 17, 0, 7}, {WED, 23, 59, 7},
        {MON, 0, 0, 11},  {THU, 10, 59, 0}, {FRI, 6, 0, 1},   {FRI, 11, 0, 4}, {FRI, 17, 0, 8},
        {FRI, 3, 0, 12},  {SAT, 7, 0, 2},   {SAT, 12, 0, 5},  {SAT, 18, 0, 9}, {SAT, 5, 0, 13},
        {SUN, 6, 30, 3},  {SUN, 12, 0, 6},  {SUN, 20, 0, 10}, {SUN, 2, 0, 14},
    };
    for (const auto &c : cases) {
        struct tm local = at(c.wday, c.hour, c.min);
        EXPECT_EQ(DAYPART_code_at(&t, &local), c.code) << c.wday << " " << c.hour << ":" << c.min;
    }
}

TEST(DayPart, ClosingAfterMidnightKeepsDinnerUntilIt)
{
    DayPartTable t;
    DAYPART_defaults(&t);
    ASSERT_EQ(set_tod(&t, DP_FRI, DP_CLOSED, "01:00"), 0);
    // Closing at 01:00 lies past midnight, so dinner's code 8 holds at 23:30 and 0:30 and gives
    // way to 12 at 1:00 exactly. All rows use Friday as the weekday, even those after midnight.
    struct Case {
        int hour, min, code;
    } cases[] = {{23, 30, 8}, {0, 30, 8}, {1, 0, 12}, {5, 59, 12}, {6, 0, 1}};
    for (const auto &c : cases) {
        struct tm local = at(FRI, c.hour, c.min);
        EXPECT_EQ(DAYPART_code_at(&t, &local), c.code) << c.hour << ":" << c.min;
    }
}

TEST(DayPart, BadTimesKeepThePreviousValue)
{
    DayPartTable t;
    DAYPART_defaults(&t);
    for (const char *bad : {"11.30", "", "ab:10", "10:", "10:3x", ":30"})
        EXPECT_EQ(set_tod(&t, DP_SAT, DP_LUNCH, bad), -1) << bad;
    EXPECT_EQ(t.minutes[DP_SAT][DP_LUNCH], 660);
    EXPECT_EQ(set_tod(&t, DP_SAT, DP_LUNCH, "11:30 # comment"), 0);
    EXPECT_EQ(t.minutes[DP_SAT][DP_LUNCH], 690);
    // Hours past 24 are accepted and not wrapped: 25 * 60 = 1500.
    EXPECT_EQ(set_tod(&t, DP_SAT, DP_LUNCH, "25:00"), 0);
    EXPECT_EQ(t.minutes[DP_SAT][DP_LUNCH], 1500);
}

TEST(DayPart, RereadingKeepsTheTimeOfAKeyThatWasRemoved)
{
    DayPartTable t;
    DAYPART_defaults(&t);
    CFG_DICT first, second;
    ASSERT_TRUE(CFG_DICT_constructor_nofile(&first));
    CFG_DICT_add(&first, "tod_sun_dinner", 14, "18:15");
    CFG_DICT_add(&first, "tod_week_break", 14, "05:30");
    read_tod_settings(&t, &first);
    EXPECT_EQ(t.minutes[DP_SUN][DP_DINNER], 18 * 60 + 15);
    EXPECT_EQ(t.minutes[DP_WEEK][DP_BREAK], 330);

    // Only the table carries over between the reads. This dictionary has no tod_sun_dinner, so the
    // 1095 minutes expected below can come only from the first one.
    ASSERT_TRUE(CFG_DICT_constructor_nofile(&second));
    CFG_DICT_add(&second, "tod_week_break", 14, "05:45");
    read_tod_settings(&t, &second);
    EXPECT_EQ(t.minutes[DP_SUN][DP_DINNER], 18 * 60 + 15); // removed from the file: kept
    EXPECT_EQ(t.minutes[DP_WEEK][DP_BREAK], 345);
    EXPECT_EQ(t.minutes[DP_SAT][DP_LUNCH], 11 * 60); // never given: the default
    CFG_DICT_destructor(&first);
    CFG_DICT_destructor(&second);
}

} // namespace
