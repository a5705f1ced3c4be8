#pragma once
// The histogram of loophist: 131 bins on a logarithmic duration axis from 0
// to 900 s (bin k holds durations d with F^k <= d + 1 < F^(k+1), F =
// 901^(1/131)), 18 rows on a logarithmic count axis, statistics of all
// durations and of those between the loop's drive-by threshold and maximum
// wait.
#include <cstdio>

#include "loops.h"
#include "stats.h"

constexpr int HIST_BINS = 131;
constexpr int HIST_ROWS = 18;
constexpr int HIST_LABEL_WIDTH = 8;
constexpr size_t HIST_SAMPLES = 20000; // first capacity of each statistics' samples

struct HIST_LOOP {
    LOOP *loop;
    STATS all;
    STATS filtered;
    unsigned all_bins[HIST_BINS];
    unsigned filtered_bins[HIST_BINS];
    double all_heights[HIST_BINS];
    double filtered_heights[HIST_BINS];
};

struct HIST_SCALE {
    double b; // count factor of one row
    double s; // rows below count 1
};

// Null when the statistics cannot be set up.
HIST_LOOP *LOOP_constructor(HIST_LOOP *h, LOOP *loop);
void LOOP_destructor(HIST_LOOP *h);
// The bin of a duration, -1 when it lies in none (900 s or more, or not a
// duration of 0 or more).
int HIST_bin(double d);
// Counts a duration of 0 or more in the loop's bins and statistics. 0, or
// 1 when the statistics could not take it.
int LOOP_addObsv(HIST_LOOP *h, double d);
// Mean and deviation, and the bar heights: counts, or counts per second of
// bin width when normalized.
void HIST_compute(HIST_LOOP *h, bool normalized);
// The count axis for a largest height M: -1 when M is 0 (no duration of the
// shown loops lies in a bin), for then no axis exists. A largest height
// below 2 is scaled as 2: the axis puts count 1 on its bottom row, which
// leaves no room for a smaller top.
int HIST_scale(double M, HIST_SCALE *scale);
// Rows of a bar of height h.
int HIST_rows(const HIST_SCALE *scale, double h);

// The title line, centred over the chart.
void HIST_title(FILE *out, const char *title);
// One loop's chart, led by an empty line.
void HIST_chart(FILE *out, const HIST_LOOP *h, const HIST_SCALE *scale, bool normalized);
