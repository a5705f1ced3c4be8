/*
 * Gathers samples with a running double sum, then derives the mean from that sum and the
 * population deviation from a pass over the stored floats. A computed flag guards against a second
 * computation until a reset clears it.
 */
#include "stats.h"

#include <cassert>
#include <cmath>
#include <cstring>

STATS *STATS_constructor(STATS *s, size_t capacity)
{
    std::memset(s, 0, sizeof *s);
    return VEC_constructor(&s->samples, sizeof(float), capacity) ? s : nullptr;
}

int STATS_add(STATS *s, double x)
{
    float f = float(x);
    if (VEC_append(&s->samples, &f) != 0)
        return 1;
    // Added only after the append succeeded, so the sum and the sample count agree.
    s->sum += x;
    return 0;
}

int STATS_compute(STATS *s)
{
    assert(!((s)->flags & STATS_COMPUTED_FLG));
    size_t n = VEC_count(&s->samples);
    if (n == 0)
        return 1;
    const float *x = static_cast<const float *>(VEC_data(&s->samples));
    s->mean = s->sum / double(n);
    double squares = 0;
    for (size_t i = 0; i < n; i++)
        squares += (x[i] - s->mean) * (x[i] - s->mean);
    s->stdv = std::sqrt(squares / double(n));
    s->flags |= STATS_COMPUTED_FLG;
    return 0;
}

void STATS_reset(STATS *s)
{
    s->flags &= ~STATS_COMPUTED_FLG;
    s->sum = s->mean = s->stdv = 0;
    VEC_clear(&s->samples);
}

void STATS_destructor(STATS *s) { VEC_destructor(&s->samples); }
