#pragma once
// Program settings, the timer clock and the time formatter shared by every
// module of the drive-thru timer.
#include <cstddef>
#include <cstdint>

// Times inside the timer are 64-bit microseconds since the epoch (or
// durations in microseconds).
typedef int64_t TIMER_usec;
#define TIMER_USEC_PER_SEC 1000000LL

struct VEHICLE_REPORT_EVENTS;

struct TIMER_SETTINGS {
    int debug;
    int fast;
    const char *pad_file;
    int text_display;
    int no_graphics;
    int loop_pad;
    int showTimeInSeconds;
    int metrics_wanted;
    int beginTimingAtOrderExit;
    int sendORXMessages;
    TIMER_usec slowpoke;
    // The hub link: sends one finished vehicle's report; null when there is
    // no hub link (pad playback). Returns 0 when sent, -1 on failure.
    int (*send_report)(const struct VEHICLE *vehicle, void *arg);
    void *send_report_arg;
    // Raised when a vehicle is discarded by the slowpoke rule (the graphical
    // display blinks its slowpoke window); may be null.
    void (*slowpoke_signal)(void *arg);
    void *slowpoke_signal_arg;
};

extern TIMER_SETTINGS timer_settings;

// Restores every setting to its default (also the virtual clock).
void TIMER_settings_defaults(void);

// The timer clock, from which every duration of the lane is measured: the
// monotonic clock, so that a step of the wall clock never changes a car's
// time, or the virtual clock in fast playback.
TIMER_usec TIMER_now(void);
void TIMER_set_virtual(TIMER_usec t);
// The wall clock (microseconds since the epoch): day parts and the times
// shown, stored and sent.
TIMER_usec TIMER_wall_now(void);
// What to add to a timer-clock time to have its wall-clock time as of now;
// 0 in fast playback, whose virtual clock is a wall-clock time already.
TIMER_usec TIMER_wall_offset(void);

TIMER_usec TIMER_from_double(double secs);
double TIMER_to_double(TIMER_usec t);
// Whole seconds of a time (truncated toward zero).
inline int64_t TIMER_whole_secs(TIMER_usec t) { return t / TIMER_USEC_PER_SEC; }

// "%u:%02u" or "%03u" (showTimeInSeconds); "--:--" / "---" when not valid.
char *format_time(char *text, size_t size, unsigned seconds, int valid);

// Local time of a wall-clock time in the asctime layout (ends with a newline).
const char *TIMER_asctime(TIMER_usec t, char *buf, size_t size);
