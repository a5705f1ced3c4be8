/*
 * Holds the program-wide settings and supplies the clocks and time conversions that depend on
 * them. The fast setting switches TIMER_now from the monotonic to the virtual clock and makes
 * TIMER_wall_offset 0, so a caller can add the offset in either mode.
 */
#include "timer_settings.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

TIMER_SETTINGS timer_settings;
static TIMER_usec virtual_clock;

void TIMER_settings_defaults(void)
{
    // Clears every field, the callbacks included, so they must be set after this call.
    timer_settings = TIMER_SETTINGS{};
    timer_settings.sendORXMessages = 1;
    timer_settings.slowpoke = 60 * TIMER_USEC_PER_SEC;
    virtual_clock = 0;
}

namespace {
// The constructor of this static object applies the defaults before main runs.
struct DefaultsAtStart {
    DefaultsAtStart() { TIMER_settings_defaults(); }
} defaults_at_start;
} // namespace

TIMER_usec TIMER_wall_now(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (TIMER_usec)tv.tv_sec * TIMER_USEC_PER_SEC + tv.tv_usec;
}

static TIMER_usec monotonic_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (TIMER_usec)ts.tv_sec * TIMER_USEC_PER_SEC + ts.tv_nsec / 1000;
}

TIMER_usec TIMER_now(void)
{
    if (timer_settings.fast)
        return virtual_clock;
    return monotonic_now();
}

TIMER_usec TIMER_wall_offset(void)
{
    if (timer_settings.fast)
        return 0;
    // A step of the wall clock changes this difference, so a stored offset can go stale.
    return TIMER_wall_now() - monotonic_now();
}

void TIMER_set_virtual(TIMER_usec t) { virtual_clock = t; }

TIMER_usec TIMER_from_double(double secs)
{
    // Configured seconds may be anything: keep them inside the 64-bit range.
    const double limit = 9e12;
    // NaN would pass both limit tests below, and converting it to an integer is undefined. The
    // limit leaves room for the scaling: 9e12 seconds are 9e18 microseconds, under the 64-bit
    // maximum of about 9.22e18.
    if (secs != secs)
        return 0;
    if (secs > limit)
        secs = limit;
    if (secs < -limit)
        secs = -limit;
    return (TIMER_usec)(secs * TIMER_USEC_PER_SEC);
}

double TIMER_to_double(TIMER_usec t) { return (double)t / TIMER_USEC_PER_SEC; }

char *format_time(char *text, size_t size, unsigned seconds, int valid)
{
    if (!text || size == 0)
        return text;
    if (timer_settings.showTimeInSeconds) {
        if (valid)
            snprintf(text, size, "%03u", seconds);
        else
            snprintf(text, size, "---");
    } else if (valid) {
        snprintf(text, size, "%u:%02u", seconds / 60, seconds % 60);
    } else {
        snprintf(text, size, "--:--");
    }
    return text;
}

const char *TIMER_asctime(TIMER_usec t, char *buf, size_t size)
{
    time_t secs = (time_t)(t / TIMER_USEC_PER_SEC);
    struct tm tm;
    char tmp[64];
    // The fallback keeps the final newline that callers expect.
    if (!localtime_r(&secs, &tm) || !asctime_r(&tm, tmp))
        snprintf(tmp, sizeof tmp, "?\n");
    snprintf(buf, size, "%s", tmp);
    return buf;
}
