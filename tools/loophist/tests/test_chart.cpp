// The histogram's parts: bins, the count axis, the statistics and their
// vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "chart.h"
#include "stats.h"
#include "vec.h"

namespace {

// The bins cover 0 up to but not including 900 s: 899.9 falls in the last one listed, 130, while
// 900, negative values, NaN and infinity give -1.
TEST(LoophistChart, DurationsFallInTheirBins)
{
    struct Case {
        double d;
        int bin;
    } cases[] = {{0, 0},    {0.05, 0},  {10, 46},   {60, 79}, {300, 109}, {899.9, 130},
                 {900, -1}, {5000, -1}, {-0.5, -1}, {-3, -1}, {NAN, -1},  {INFINITY, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(HIST_bin(c.d), c.bin) << c.d;
}

TEST(LoophistChart, CountAxisPutsOneOnTheBottomRowAndTheLargestHeightOnTheTop)
{
    for (double M : {2.0, 3.0, 10.0, 27.4, 1000.0, 1e6}) {
        SCOPED_TRACE(M);
        HIST_SCALE s;
        ASSERT_EQ(HIST_scale(M, &s), 0);
        // The axis is logarithmic in height + 1, so the bottom row stands for a count of 1 at b^s
        // = 2 and the top row for M at M + 1. With M = 10 the rows run from 2 to 11.
        EXPECT_NEAR(std::pow(s.b, s.s), 2.0, 1e-4);
        EXPECT_NEAR(std::pow(s.b, s.s + HIST_ROWS - 1), M + 1, 1e-3 * (M + 1));
        EXPECT_EQ(HIST_rows(&s, M), HIST_ROWS);
        EXPECT_EQ(HIST_rows(&s, 1), 1);
        EXPECT_EQ(HIST_rows(&s, 0), 0);
    }
    // No height at all has no axis; a largest height below 2 (normalized
    // bars, or one car per bin) is drawn on the axis of 2 instead of
    // searching for ever.
    HIST_SCALE s;
    EXPECT_EQ(HIST_scale(0, &s), -1);
    // The axis of 2 ends at 2 + 1 = 3, whatever the smaller height was.
    for (double M : {1.0, 0.3, 1.000001, 1.9}) {
        SCOPED_TRACE(M);
        ASSERT_EQ(HIST_scale(M, &s), 0);
        EXPECT_NEAR(std::pow(s.b, s.s + HIST_ROWS - 1), 3.0, 1e-3);
        EXPECT_EQ(HIST_rows(&s, 0), 0);
        EXPECT_EQ(HIST_rows(&s, 1), 1);
    }
}

TEST(LoophistChart, StatisticsOfAllAndFilteredDurations)
{
    LOOP loop = {};
    loop.driveby = 3;
    loop.max_wait = 400;
    HIST_LOOP h;
    ASSERT_NE(LOOP_constructor(&h, &loop), nullptr);
    // With thresholds of 3 and 400 s the filter drops 1.0 and 900.0. The stays of 10, 10 and 60 s
    // remain, with a mean of 80 / 3.
    for (double d : {1.0, 10.0, 10.0, 60.0, 900.0})
        ASSERT_EQ(LOOP_addObsv(&h, d), 0);
    HIST_compute(&h, false);
    EXPECT_EQ(h.all_bins[46], 2u);
    EXPECT_EQ(h.filtered_bins[46], 2u);
    EXPECT_EQ(h.all_bins[HIST_bin(1.0)], 1u);
    EXPECT_EQ(h.filtered_bins[HIST_bin(1.0)], 0u);
    EXPECT_EQ(VEC_count(&h.all.samples), 5u); // 900 s: in the statistics, in no bin
    // (1 + 10 + 10 + 60 + 900) / 5 = 981 / 5 = 196.2. The distances from it are the terms of the
    // deviation below.
    EXPECT_DOUBLE_EQ(h.all.mean, 196.2);
    EXPECT_NEAR(h.all.stdv, std::sqrt((195.2 * 195.2 + 2 * 186.2 * 186.2 + 136.2 * 136.2 + 703.8 * 703.8) / 5), 1e-3);
    EXPECT_NEAR(h.filtered.mean, 80.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(h.all_heights[46], 2.0);
    HIST_compute(&h, true);
    EXPECT_GT(h.all_heights[46], 2.0) << "a short bin is narrower than a second";
    LOOP_destructor(&h);

    STATS s;
    ASSERT_NE(STATS_constructor(&s, 1), nullptr);
    EXPECT_EQ(STATS_compute(&s), 1);
    // Fifty samples of 2 and fifty of 4 each lie 1 away from the mean of 3. The capacity doubles
    // seven times, from 1 to 128.
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(STATS_add(&s, i % 2 ? 4.0 : 2.0), 0); // grows from 1
    ASSERT_EQ(STATS_compute(&s), 0);
    EXPECT_DOUBLE_EQ(s.mean, 3.0);
    EXPECT_DOUBLE_EQ(s.stdv, 1.0);
    STATS_reset(&s);
    // The reset must clear the computed flag as well as the samples, or the assertion in
    // STATS_compute would stop the test here.
    EXPECT_EQ(STATS_compute(&s), 1);
    STATS_destructor(&s);
}

TEST(LoophistChart, VectorOperations)
{
    // The zeroed vector has no storage, so VEC_reset constructs it with room for 2. The third
    // append then doubles that to 4.
    vec v = {};
    ASSERT_EQ(VEC_reset(&v, sizeof(int), 2), 0);
    for (int i : {5, 3, 9})
        ASSERT_EQ(VEC_append(&v, &i), 0);
    EXPECT_EQ(VEC_count(&v), 3u);
    EXPECT_GE(v.capacity, 3u);
    int probe = 3, out = 0;
    EXPECT_EQ(VEC_contains(&v, &probe), 1);
    probe = 4;
    EXPECT_EQ(VEC_contains(&v, &probe), 0);
    VEC_sort(&v, [](const void *a, const void *b) { return *(const int *)a - *(const int *)b; });
    EXPECT_EQ(static_cast<int *>(VEC_data(&v))[0], 3);
    // The sorted order is 3, 5, 9: pop takes the 9 away, and VEC_last then reads the 5 and leaves
    // it in place.
    ASSERT_EQ(VEC_pop(&v, &out), 0);
    EXPECT_EQ(out, 9);
    ASSERT_EQ(VEC_last(&v, &out), 0);
    EXPECT_EQ(out, 5);
    VEC_clear(&v);
    EXPECT_EQ(VEC_pop(&v, &out), 1);
    VEC_destructor(&v);
}

} // namespace
