// loopsum: one line of loop statistics from a text dump of detector events
// (zvethdump -R): for each detector loop, how many vehicles were timed on it,
// what share stayed between its drive-by threshold and its maximum wait, and
// what share stayed longer.
#include <cstdio>

#include "loops.h"
#include "runtime/zvprog.h"

namespace {

const char BUILD_STAMP[] = "2012-04-17_10:16:24";
const char DEFAULT_CONF[] = "/zv/rx.conf";

const ZVPROG_SPEC SPEC = {
    .name = "loopsum",
    .version = BUILD_STAMP,
    .version_line = "%s %s\n",
    .optstring = ":vhc:",
    .std = ZVPROG_STD_V | ZVPROG_STD_C,
    .flags = ZVPROG_NO_LOG_IDENT,
    .usage =
        "Usage:\n%s [-vh]\n\t-c rx.conf\tConfiguration file to use\n\t-h\t\tprint this Help\n\t-v\t\tdisplay Verson\n",
    .usage_status = 2,
};

struct Summary {
    LOOP loops[LOOP_COUNT];
    unsigned overall = 0;
};

Summary S;

void count_duration(LOOP *loop, double d, void *) { LOOP_count(loop, d, &S.overall); }

// Prints the line; the exit status.
int print_summary()
{
    if (S.overall == 0) {
        std::printf("Sorry, no data was found.\n");
        return 1;
    }
    LOOP *sorted[LOOP_COUNT];
    LOOP_sort(sorted, S.loops);
    bool first = true;
    for (LOOP *loop : sorted) {
        if (!LOOP_shown(loop, S.overall))
            continue;
        if (first)
            std::printf("%4u\t", loop->count);
        else
            std::printf("\t");
        first = false;
        std::printf("%s %3.0lf/%-.2f", loop->name, 100.0 * loop->within / loop->count,
                    100.0 * loop->over / loop->count);
    }
    if (!first)
        std::printf("\n");
    return 0;
}

void on_lines(const char *text, size_t n, void *) { LOOP_read_dump(S.loops, text, n, count_duration, nullptr); }

void on_end(void *)
{
    int status = print_summary();
    std::fflush(stdout);
    ZVPROG_quit(status);
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    const char *conf = ZVPROG_config_arg() ? ZVPROG_config_arg() : DEFAULT_CONF;
    if (LOOP_getConfInfo(S.loops, conf, LOOP_LABELS_SUM) != 0)
        return ZVPROG_exit(1);
    if (LOOP_gather_stdin(on_lines, on_end, nullptr) != 0)
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
