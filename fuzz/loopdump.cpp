// The loop reports on an arbitrary text dump: the reading and pairing of
// loopsum and loophist, the counting, binning and statistics, the count
// axis and the charts.
// Checks: every loop's shares stay within its count; a bin is in range.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "chart.h"
#include "loops.h"

namespace {

struct Report {
    LOOP loops[LOOP_COUNT];
    HIST_LOOP hist[LOOP_COUNT];
    unsigned overall;
};

void add(LOOP *loop, double d, void *user)
{
    Report *r = static_cast<Report *>(user);
    LOOP_count(loop, d, &r->overall);
    int k = HIST_bin(d);
    if (k < -1 || k >= HIST_BINS)
        __builtin_trap();
    if (d >= 0)
        LOOP_addObsv(&r->hist[loop - r->loops], d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = fopen("/dev/null", "w");
    static Report r;
    for (int n = 1; n <= LOOP_COUNT; n++) {
        LOOP &l = r.loops[n - 1];
        std::memset(&l, 0, sizeof l);
        std::snprintf(l.name, sizeof l.name, "Loop#%d", n);
        l.index = n - 1;
        l.driveby = 3;
        l.max_wait = 400;
        if (!LOOP_constructor(&r.hist[n - 1], &l))
            return 0;
    }
    r.overall = 0;
    LOOP_read_dump(r.loops, reinterpret_cast<const char *>(data), size, add, &r);
    double M = 0;
    for (HIST_LOOP &h : r.hist) {
        if (h.loop->within > h.loop->count || h.loop->over > h.loop->count)
            __builtin_trap();
        if (!LOOP_shown(h.loop, r.overall))
            continue;
        HIST_compute(&h, size % 2);
        for (double height : h.all_heights)
            M = height > M ? height : M;
    }
    HIST_SCALE scale;
    if (HIST_scale(M, &scale) == 0) {
        for (HIST_LOOP &h : r.hist)
            if (LOOP_shown(h.loop, r.overall))
                HIST_chart(devnull, &h, &scale, size % 2);
    }
    for (HIST_LOOP &h : r.hist)
        LOOP_destructor(&h);
    return 0;
}
