#pragma once
// The four detector loops of the loop reports (loopsum, loophist): their
// names and thresholds from the timer's configuration, the reading of a
// text dump of detector events (as zvethdump -R prints it) and the pairing
// of each loop's on and off events into durations.
#include <cstddef>

constexpr int LOOP_COUNT = 4;
constexpr size_t LOOP_NAME_MAX = 32;

struct LOOP {
    char name[LOOP_NAME_MAX]; // station label, or "Loop#n"
    int index;                // sort key: station position, or n - 1
    double driveby;           // seconds; a shorter stay is a car driving by
    double max_wait;          // seconds
    unsigned count;           // durations measured
    unsigned within;          // driveby <= d < max_wait
    unsigned over;            // d > max_wait
    unsigned skipped;         // durations below zero or not a number, left out
    int on_pending;           // an on event waits for its off event
    double on_time;
};

// Which labels the stations give their loops.
enum LOOP_LABELS { LOOP_LABELS_SUM, LOOP_LABELS_HIST };

// Names the loops from the timer configuration file (station keys
// "<station>Pad", "<station>Pad_maxWaitSecs", "<station>Pad_drivebyThreshold"):
// loop n belongs to the first station whose pad is "Dn". A file that cannot
// be read is logged and every loop keeps its defaults. 0, or -1 when a value
// does not parse (reported by the configuration reader).
int LOOP_getConfInfo(LOOP loops[LOOP_COUNT], const char *path, LOOP_LABELS labels);

// Called for each duration paired on loop (0 to 3).
typedef void (*LOOP_DURATION_CB)(LOOP *loop, double duration, void *user);

// Reads the dump's event lines ("%lf Event: Loop#%d %3[ONF]"), passing over
// any other text a word at a time, and pairs each loop's on and off events:
// an on event waits (a second on replaces it), the next off event gives a
// duration, an off event with no on before it is ignored. A duration below
// zero (an off event timed before its on event, as when a dump of a looped
// playback starts its time again) or not a number is no vehicle: it is
// counted in the loop's skipped and not passed on.
void LOOP_read_dump(LOOP loops[LOOP_COUNT], const char *text, size_t n, LOOP_DURATION_CB on_duration, void *user);

// Counts a duration in its loop and in *overall.
void LOOP_count(LOOP *loop, double duration, unsigned *overall);
// A loop is shown when it holds at least 2 % of all durations.
bool LOOP_shown(const LOOP *loop, unsigned overall);
// The loops' order in the reports: by index (stable).
void LOOP_sort(LOOP *sorted[LOOP_COUNT], LOOP loops[LOOP_COUNT]);

// Reads standard input to its end on the start-up module's main loop (so a
// stop signal still ends the program), a piece of whole lines at a time:
// lines gets each piece as it arrives (a line is never split, unless it
// grows past 64 KB without a new line), end is called once the input is over.
// A read error is reported and ends the input there. 0, or -1 when the loop
// cannot watch standard input.
typedef void (*LOOP_INPUT_CB)(const char *text, size_t n, void *user);
typedef void (*LOOP_END_CB)(void *user);
int LOOP_gather_stdin(LOOP_INPUT_CB lines, LOOP_END_CB end, void *user);
