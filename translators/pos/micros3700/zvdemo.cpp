// zvdemo: a demonstration translator without a POS. It plays a scripted
// Micros 3700 order through the 4.0 screen parser, again and again: the order
// opens, grows screen by screen (a meal replaces three items, a repeated
// item is merged into one row of two), is finished and the POS's closing
// text follows. With -t the pauses are shortened (a second becomes 20 ms).
#include "runtime/zvprog.h"
#include "translators/framework/screenline.h"
#include "translators/pos/micros3700/micros_screen.h"

namespace {

// Rows of the order window as the POS writes them: quantity at position 5,
// the descriptor from position 8 (components from 10), the price at the end.
#define ROW1    \
    "\x02W0101" \
    "1  HAMBURGER            2.49 "
#define ROW2    \
    "\x02W0201" \
    "1  FRENCH FRIES         1.29 "
#define ROW3    \
    "\x02W0301" \
    "1  SOFT DRINK           0.99 "
#define MEAL    \
    "\x02W0101" \
    "1  HAMBURGER MEAL       4.49 "
#define MEAL2   \
    "\x02W0201" \
    "1    FRENCH FRIES "
#define MEAL3   \
    "\x02W0301" \
    "1    SOFT DRINK "
#define PIE4    \
    "\x02W0401" \
    "1  APPLE PIE            0.89 "
#define COOKIE5 \
    "\x02W0501" \
    "1  COOKIE               0.59 "
#define COOKIE6 \
    "\x02W0601" \
    "1  COOKIE               0.59 "
#define COOKIES5 \
    "\x02W0501"  \
    "2  COOKIE               1.18 "
// Erasing rows 13 down to row N, one erase packet a row.
#define ERASE_FROM7 \
    "\x02"          \
    "E13\x02"       \
    "E12\x02"       \
    "E11\x02"       \
    "E10\x02"       \
    "E09\x02"       \
    "E08\x02"       \
    "E07"
#define ERASE_FROM6 ERASE_FROM7 "\x02" "E06"
#define ERASE_FROM5 ERASE_FROM6 "\x02" "E05"
#define ERASE_FROM4 ERASE_FROM5 "\x02" "E04"

struct STEP {
    int pause; // seconds before the packet
    const char *packet;
};

const STEP SCRIPT[] = {
    {1, "\x02~OS15"},
    {0, ERASE_FROM4 "\x02"
                    "E03\x02"
                    "E02" ROW1 "\x02W1501Tax:   0.20 Total:   2.69 "},
    {3, ERASE_FROM4 "\x02"
                    "E03" ROW2 ROW1 "\x02W1501Tax:   0.30 Total:   4.08 "},
    {3, ERASE_FROM4 ROW3 ROW2 ROW1 "\x02W1501Tax:   0.38 Total:   5.15 "},
    {2, ERASE_FROM4 MEAL3 MEAL2 MEAL "\x02W1501Tax:   0.36 Total:   4.85 "},
    {5, ERASE_FROM5 PIE4 MEAL3 MEAL2 MEAL "\x02W1501Tax:   0.43 Total:   5.81 "},
    {5, ERASE_FROM6 COOKIE5 PIE4 MEAL3 MEAL2 MEAL "\x02W1501Tax:   0.48 Total:   6.45 "},
    {3, ERASE_FROM7 COOKIE6 COOKIE5 PIE4 MEAL3 MEAL2 MEAL "\x02W1501Tax:   0.52 Total:   7.08 "},
    {1, ERASE_FROM6 COOKIES5 PIE4 MEAL3 MEAL2 MEAL "\x02W1501Tax:   0.52 Total:   7.08 "},
    {5, "\x02~OX05"},
    {0, "\x02W0201"
        "YOUR\x02W0301"
        "TOTAL IS\x02W0401"
        "       7.08"},
    {0, "\x02~DD"},
};
constexpr int STEPS = int(sizeof SCRIPT / sizeof SCRIPT[0]);
constexpr int PASS_END_PAUSE = 16; // seconds after the last step

int step;

int pause_ms(int seconds) { return seconds * (xlt_test ? 20 : 1000); }

int play(void *);

void schedule(int seconds)
{
    int ms = pause_ms(seconds);
    struct timeval delay = {ms / 1000, (ms % 1000) * 1000};
    struct timeval once = {0, 0};
    EVENTSRV_register_timer_handler(ZVPROG_server(), 100, &delay, &once, play, nullptr);
}

// Plays the steps that are due, then waits for the next one's pause.
int play(void *)
{
    do {
        feed_test_packet(MIC_dispatch40, "%s", SCRIPT[step].packet);
        step++;
    } while (step < STEPS && SCRIPT[step].pause == 0);
    if (step == STEPS) {
        step = 0;
        schedule(PASS_END_PAUSE + SCRIPT[0].pause);
    } else {
        schedule(SCRIPT[step].pause);
    }
    return 0;
}

void start_demo(void)
{
    MIC_reset(&MIC_V40);
    step = 0;
    schedule(SCRIPT[0].pause);
}

} // namespace

int main(int argc, char **argv)
{
    // zvdemo answers the POS commands as the 4.0 build does.
    XLT_PROGRAM prog = MIC_ZVMIC37_V40_SER;
    prog.name = "zvdemo";
    prog.on_start = start_demo;
    return translator_main(&prog, argc, argv);
}
