#pragma once
// STATS: running statistics of a series of samples, kept as single-precision
// floats so the deviation is computed in one pass once reading is over.
#include "vec.h"

enum : unsigned { STATS_COMPUTED_FLG = 0x1 };

struct STATS {
    unsigned flags;
    double sum;
    double mean;
    double stdv; // population standard deviation
    vec samples;
};

// Null when the samples cannot be set up.
STATS *STATS_constructor(STATS *s, size_t capacity);
// 0, or 1 when the samples could not grow.
int STATS_add(STATS *s, double x);
// Mean and deviation; 1 without samples. Not to be called twice.
int STATS_compute(STATS *s);
void STATS_reset(STATS *s);
void STATS_destructor(STATS *s);
