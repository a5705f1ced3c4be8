/*
 * Checks arithmetic, conversion and formatting of timeval values, and the conversion between dates
 * and day numbers. Sums and differences are expected with microseconds in 0 to 999999 and the sign
 * carried by the seconds, so -2.5 s is -3 s and 500000 us. Tables give the inputs and the wanted
 * fields, which TV and expect_tv build and compare. The format test changes TZ for the whole
 * process and puts it back.
 */
#include "runtime/julian.h"
#include "runtime/timeval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Stores the fields as given, without bringing them to normal form, so a test can pass -500000 us
// on purpose.
timeval TV(int64_t s, int64_t us)
{
    timeval tv;
    tv.tv_sec = s;
    tv.tv_usec = us;
    return tv;
}

void expect_tv(const timeval &tv, int64_t s, int64_t us, const std::string &what)
{
    EXPECT_EQ(tv.tv_sec, s) << what;
    EXPECT_EQ(tv.tv_usec, us) << what;
}

TEST(Timeval, AddAndSubGiveOneNormalForm)
{
    struct Case {
        char op;
        timeval a, b;
        int64_t s, us;
    } cases[] = {
        {'+', TV(0, 500000), TV(0, 500000), 1, 0},
        {'+', TV(0, 600000), TV(0, 600000), 1, 200000},
        {'+', TV(-3, 500000), TV(1, 0), -2, 500000},
        {'-', TV(1, 200000), TV(1, 500000), -1, 700000},
        {'-', TV(0, 0), TV(2, 500000), -3, 500000}, // -2.5 s
        {'-', TV(5, 0), TV(2, 500000), 2, 500000},
        {'-', TV(3, 0), TV(3, 0), 0, 0},
        {'-', TV(0, 0), TV(0, 1), -1, 999999},
        // After 2038: 32-bit seconds would wrap here.
        {'+', TV(2147483647, 900000), TV(0, 200000), 2147483648LL, 100000},
        {'-', TV(4102444800LL, 0), TV(0, 1), 4102444799LL, 999999},
    };
    for (const Case &c : cases) {
        timeval r;
        if (c.op == '+')
            TIMEVAL_add(&r, &c.a, &c.b);
        else
            TIMEVAL_sub(&r, &c.a, &c.b);
        expect_tv(r, c.s, c.us, std::to_string(c.a.tv_sec) + c.op + std::to_string(c.b.tv_sec));
    }
}

TEST(Timeval, NegativeValuesConvertConsistently)
{
    // dsec is in tenths of a second and round in whole seconds, both with halves going up: 12.35 s
    // is 123.5 tenths and gives 124, 12.5 gives 13 and -2.5 gives -2.
    struct Case {
        double d;
        int64_t s, us, dsec, round;
    } cases[] = {
        {-2.5, -3, 500000, -25, -2},
        {-0.3, -1, 700000, -3, 0},
        {12.345, 12, 345000, 123, 12},
        {12.35, 12, 350000, 124, 12},
        {12.5, 12, 500000, 125, 13},
        {0.0, 0, 0, 0, 0},
        {3000000000.25, 3000000000LL, 250000, 30000000003LL, 3000000000LL},
    };
    for (const Case &c : cases) {
        timeval tv;
        TIMEVAL_from_double(&tv, c.d);
        EXPECT_EQ(tv.tv_sec, c.s) << c.d;
        EXPECT_NEAR(double(tv.tv_usec), double(c.us), 1.0) << c.d;
        // Set again from the exact fields: a double cannot hold 12.35 exactly, and a microsecond
        // lost in the conversion would turn 124 tenths into 123.
        TIMEVAL_set(&tv, c.s, c.us);
        EXPECT_EQ(TIMEVAL_to_dsec(&tv), c.dsec) << c.d;
        EXPECT_EQ(TIMEVAL_round_sec(&tv), c.round) << c.d;
        EXPECT_NEAR(TIMEVAL_to_double(&tv), c.d, 1e-6) << c.d;
    }
    // Out-of-range doubles (as a configuration may give) are clamped, not undefined.
    timeval tv;
    EXPECT_EQ(TIMEVAL_from_double(&tv, NAN)->tv_sec, 0);
    EXPECT_GT(TIMEVAL_from_double(&tv, INFINITY)->tv_sec, int64_t(1) << 61);
    EXPECT_LT(TIMEVAL_from_double(&tv, -1e300)->tv_sec, -(int64_t(1) << 61));
    // The same time written with signed microseconds compares and converts alike.
    timeval a = TV(-2, -500000), b = TV(-3, 500000);
    EXPECT_TRUE(TIMEVAL_eq(&a, &b));
    EXPECT_EQ(TIMEVAL_to_dsec(&a), -25);
}

TEST(Timeval, Comparisons)
{
    // c is one microsecond before zero, so it sorts before a although its microseconds are larger.
    timeval a = TV(1, 5), b = TV(1, 6), c = TV(-1, 999999);
    EXPECT_TRUE(TIMEVAL_lt(&a, &b));
    EXPECT_TRUE(TIMEVAL_le(&a, &a));
    EXPECT_TRUE(TIMEVAL_gt(&b, &a));
    EXPECT_TRUE(TIMEVAL_ge(&b, &b));
    EXPECT_FALSE(TIMEVAL_eq(&a, &b));
    EXPECT_TRUE(TIMEVAL_lt(&c, &a));
    // The tolerance is inclusive and works in both directions: a and b are 1 us apart and pass, a
    // and far are 3 us apart and fail.
    timeval tol = TV(0, 1), zero = TV(0, 0);
    EXPECT_TRUE(TIMEVAL_within(&a, &b, &tol));
    EXPECT_TRUE(TIMEVAL_within(&b, &a, &tol));
    EXPECT_FALSE(TIMEVAL_within(&a, &b, &zero));
    timeval far = TV(1, 8);
    EXPECT_FALSE(TIMEVAL_within(&a, &far, &tol));
}

TEST(Timeval, MonotonicNowNeverGoesBack)
{
    timeval a, b;
    TIMEVAL_now_monotonic(&a);
    TIMEVAL_now_monotonic(&b);
    EXPECT_TRUE(TIMEVAL_le(&a, &b));
    EXPECT_GE(a.tv_usec, 0);
    EXPECT_LT(a.tv_usec, 1000000);
    timeval wall;
    TIMEVAL_now(&wall);
    EXPECT_GT(wall.tv_sec, 1600000000);
}

TEST(Timeval, FormatShowsZoneHoursOnly)
{
    const char *old = getenv("TZ");
    // Copied at once, as setenv may change or free the string getenv points to.
    std::string saved = old ? old : "";
    // EST5 lies five hours west of UTC, so time 0 falls on the evening before. The 59.5 s row
    // shows that the fraction is rounded, not cut: it gives 00:01:00.
    struct Case {
        const char *tz;
        timeval tv;
        const char *want;
    } cases[] = {
        {"EST5", TV(0, 0), "1969-12-31 19:00:00-05"},
        {"UTC0", TV(59, 500000), "1970-01-01 00:01:00+00"},
        {"UTC0", TV(4102444800LL, 0), "2100-01-01 00:00:00+00"},
    };
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        char buf[64];
        EXPECT_STREQ(TIMEVAL_format(&c.tv, buf, sizeof buf), c.want);
    }
    // An unset TZ and an empty one differ, so a variable that was not there is removed rather than
    // set to "".
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Julian, KnownDaysAndRoundTrips)
{
    struct Case {
        int y, m, d;
        uint32_t jd;
    } cases[] = {
        {2000, 1, 1, 2451545},  {2012, 2, 29, 2455987}, {1970, 1, 1, 2440588}, {2038, 1, 19, 2465443},
        {2038, 1, 20, 2465444}, {2100, 3, 1, 2488129},  {1600, 3, 1, 2305508},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JULIAN_from_date(c.y, c.m, c.d), c.jd) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        JULIAN_to_date(&y, &m, &d, c.jd);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    // Every day of 1999 to 2200 survives the round trip and follows its predecessor.
    uint32_t first = JULIAN_from_date(1999, 1, 1), last = JULIAN_from_date(2200, 12, 31);
    for (uint32_t jd = first; jd <= last; jd++) {
        int y, m, d;
        JULIAN_to_date(&y, &m, &d, jd);
        // ASSERT ends the test at the first bad day instead of reporting thousands of them.
        ASSERT_EQ(JULIAN_from_date(y, m, d), jd);
        ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
    }
    // 202 years of 365 days make 73730; the years 2000 to 2196 add 50 leap days, less one because
    // 2100 is no leap year: 73779.
    EXPECT_EQ(last - first + 1, 73779u);
}

} // namespace
