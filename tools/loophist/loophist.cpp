// loophist: for each detector loop that saw enough vehicles, an ASCII
// histogram of how long vehicles stayed on it, with the count, mean and
// deviation of all stays and of those between the drive-by threshold and
// the maximum wait. Reads a text dump of detector events (zvethdump -R).
#include <cstdio>

#include "chart.h"
#include "loops.h"
#include "runtime/zvprog.h"

namespace {

const char BUILD_STAMP[] = "2012-03-27_19:57:47";
const char DEFAULT_CONF[] = "/zv/rx.conf";

struct Histogram {
    bool normalized = false;
    const char *title = nullptr;
    LOOP loops[LOOP_COUNT];
    HIST_LOOP hist[LOOP_COUNT];
    // How many entries of hist hold a live constructor result. release() destroys just these, so a
    // start that fails halfway touches no unbuilt entry.
    int constructed = 0;
    // Durations of all loops together, the base of the 2 % test in LOOP_shown.
    unsigned overall = 0;
    // Set once a duration could not be stored. Later ones are still counted but not stored, and
    // on_end then gives status 1 in place of a report.
    bool failed = false;
};

Histogram H;

// -h is among the letters but not here: it prints the usage and ends with status 2.
const ZVPROG_OPTION OPTIONS[] = {{'n', &H.normalized, nullptr}, {'t', nullptr, &H.title}, {0, nullptr, nullptr}};

const ZVPROG_SPEC SPEC = {
    .name = "loophist",
    .version = BUILD_STAMP,
    .version_line = "%s %s\n",
    .optstring = ":vhnt:c:",
    .std = ZVPROG_STD_V | ZVPROG_STD_C,
    .flags = ZVPROG_NO_LOG_IDENT,
    .usage = "Usage:\n%s [-vh] [-t 'report title']\n\t-c rx.conf\tConfiguration file to use\n"
             "\t-n\t\tNormalize height by bin width\n\t-h\t\tprint this Help\n"
             "\t-t title\tTitle to print at top of report\n\t-v\t\tdisplay Verson\n",
    .options = OPTIONS,
    .usage_status = 2,
};

void add_duration(LOOP *loop, double d, void *)
{
    LOOP_count(loop, d, &H.overall);
    // loops and hist run in parallel, so the loop's offset in H.loops picks its histogram. The
    // pointer must therefore point into H.loops, not at a copy.
    if (!H.failed && LOOP_addObsv(&H.hist[loop - H.loops], d) != 0) {
        std::fprintf(stderr, "loophist: out of memory for the durations.\n");
        H.failed = true;
    }
}

// Prints the report; the exit status.
int report()
{
    if (H.title)
        HIST_title(stdout, H.title);
    unsigned skipped = 0;
    for (const LOOP &loop : H.loops)
        skipped += loop.skipped;
    if (skipped)
        std::fprintf(stderr, "loophist: %u durations below zero (an off event before its on event) skipped.\n",
                     skipped);
    // A title is already printed by now, and an empty input still ends with status 0.
    if (H.overall == 0) {
        std::printf("\n\n\tSorry, no data was found.\n");
        return 0;
    }
    // The tallest bar of all shown loops. One scale is made from it, so the charts can be compared
    // with each other.
    double M = 0;
    for (HIST_LOOP &h : H.hist) {
        if (!LOOP_shown(h.loop, H.overall))
            continue;
        HIST_compute(&h, H.normalized);
        for (double height : h.all_heights)
            M = height > M ? height : M;
    }
    HIST_SCALE scale;
    if (HIST_scale(M, &scale) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "loophist: no duration of the charted loops is below 900 s: there is nothing to chart.\n");
        return ZVPROG_usage();
    }
    // The sort moves pointers only. The loops stay in place, so the offset below still finds the
    // right histogram.
    LOOP *sorted[LOOP_COUNT];
    LOOP_sort(sorted, H.loops);
    for (LOOP *loop : sorted)
        if (LOOP_shown(loop, H.overall))
            HIST_chart(stdout, &H.hist[loop - H.loops], &scale, H.normalized);
    return 0;
}

void on_lines(const char *text, size_t n, void *) { LOOP_read_dump(H.loops, text, n, add_duration, nullptr); }

void on_end(void *)
{
    int status = H.failed ? 1 : report();
    std::fflush(stdout);
    ZVPROG_quit(status);
}

// Setting constructed back to 0 makes a second call do nothing.
void release(void *)
{
    for (int i = 0; i < H.constructed; i++)
        LOOP_destructor(&H.hist[i]);
    H.constructed = 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    ZVPROG_at_exit(release, nullptr);
    const char *conf = ZVPROG_config_arg() ? ZVPROG_config_arg() : DEFAULT_CONF;
    if (LOOP_getConfInfo(H.loops, conf, LOOP_LABELS_HIST) != 0)
        return ZVPROG_exit(1);
    // The counter is H.constructed itself and rises only after a success: if the third
    // construction fails it stands at 2, and release() destroys entries 0 and 1.
    for (; H.constructed < LOOP_COUNT; H.constructed++) {
        if (!LOOP_constructor(&H.hist[H.constructed], &H.loops[H.constructed])) {
            std::fprintf(stderr, "loophist: out of memory for the durations.\n");
            return ZVPROG_exit(1);
        }
    }
    if (LOOP_gather_stdin(on_lines, on_end, nullptr) != 0)
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
