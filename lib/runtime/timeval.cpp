/*
 * Handles timeval arithmetic, comparison, conversion and text output, built around
 * TIMEVAL_normalize, which carries excess or negative microseconds into the seconds. Sums and
 * differences reach it through TIMEVAL_set, while comparisons and rounding normalize copies so
 * that their const arguments stay as given. No state is kept between calls, and the functions that
 * fill a timeval return the pointer they were given, so calls can be nested.
 */
#include "runtime/timeval.h"

#include <cmath>
#include <cstring>
#include <ctime>

static constexpr int64_t USEC = 1000000;

struct timeval *TIMEVAL_set(struct timeval *tv, int64_t seconds, int64_t microseconds)
{
    tv->tv_sec = seconds;
    tv->tv_usec = microseconds;
    return TIMEVAL_normalize(tv);
}

struct timeval *TIMEVAL_normalize(struct timeval *tv)
{
    int64_t carry = tv->tv_usec / USEC;
    int64_t usec = tv->tv_usec % USEC;
    // Division truncates toward zero, so a negative remainder borrows one second: 0 s and -300 000
    // us become -1 s + 700 000 us.
    if (usec < 0) {
        usec += USEC;
        carry -= 1;
    }
    tv->tv_sec += carry;
    tv->tv_usec = usec;
    return tv;
}

struct timeval *TIMEVAL_now(struct timeval *tv)
{
    gettimeofday(tv, nullptr);
    return tv;
}

struct timeval *TIMEVAL_now_monotonic(struct timeval *tv)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    // tv_nsec is below 1 000 000 000, so the quotient is at most 999 999 and already in normal
    // form.
    tv->tv_usec = ts.tv_nsec / 1000;
    return tv;
}

struct timeval *TIMEVAL_add(struct timeval *result, const struct timeval *a, const struct timeval *b)
{
    // Both sums are taken before result is written, so result may be a or b itself.
    int64_t sec = int64_t(a->tv_sec) + b->tv_sec;
    int64_t usec = int64_t(a->tv_usec) + b->tv_usec;
    return TIMEVAL_set(result, sec, usec);
}

struct timeval *TIMEVAL_sub(struct timeval *result, const struct timeval *a, const struct timeval *b)
{
    int64_t sec = int64_t(a->tv_sec) - b->tv_sec;
    int64_t usec = int64_t(a->tv_usec) - b->tv_usec;
    return TIMEVAL_set(result, sec, usec);
}

static int compare(const struct timeval *a, const struct timeval *b)
{
    // Field by field comparison needs normal form: 1 s + 1 500 000 us must equal 2 s + 500 000 us.
    timeval x = *a, y = *b;
    TIMEVAL_normalize(&x);
    TIMEVAL_normalize(&y);
    if (x.tv_sec != y.tv_sec)
        return x.tv_sec < y.tv_sec ? -1 : 1;
    if (x.tv_usec != y.tv_usec)
        return x.tv_usec < y.tv_usec ? -1 : 1;
    return 0;
}

int TIMEVAL_eq(const struct timeval *a, const struct timeval *b) { return compare(a, b) == 0; }
int TIMEVAL_gt(const struct timeval *a, const struct timeval *b) { return compare(a, b) > 0; }
int TIMEVAL_lt(const struct timeval *a, const struct timeval *b) { return compare(a, b) < 0; }
int TIMEVAL_le(const struct timeval *a, const struct timeval *b) { return compare(a, b) <= 0; }
int TIMEVAL_ge(const struct timeval *a, const struct timeval *b) { return compare(a, b) >= 0; }

int TIMEVAL_within(const struct timeval *a, const struct timeval *b, const struct timeval *tol)
{
    timeval d1, d2;
    // One of the two differences is negative or both are zero, so testing both bounds the distance
    // either way. A negative tol is never met.
    TIMEVAL_sub(&d1, a, b);
    TIMEVAL_sub(&d2, b, a);
    return TIMEVAL_le(&d1, tol) && TIMEVAL_le(&d2, tol);
}

double TIMEVAL_to_double(const struct timeval *tv) { return double(tv->tv_sec) + double(tv->tv_usec) / 1e6; }

struct timeval *TIMEVAL_from_double(struct timeval *tv, double seconds)
{
    // Values from configuration may be "nan" or "1e300": clamp instead of
    // converting out of range.
    constexpr double limit = 4611686018427387904.0; // 2^62 s
    if (std::isnan(seconds))
        seconds = 0;
    else if (seconds > limit)
        seconds = limit;
    else if (seconds < -limit)
        seconds = -limit;
    // Truncation leaves a fraction with the sign of seconds, which normalizing repairs: -1.5 gives
    // -1 s and -500 000 us, then -2 s + 500 000 us.
    double whole = std::trunc(seconds);
    tv->tv_sec = static_cast<int64_t>(whole);
    tv->tv_usec = static_cast<int64_t>((seconds - whole) * 1e6);
    return TIMEVAL_normalize(tv);
}

int64_t TIMEVAL_round_sec(const struct timeval *tv)
{
    timeval x = *tv;
    TIMEVAL_normalize(&x);
    // Half goes up for negative times too: -1.5 s is held as -2 s + 500 000 us and yields -1.
    return x.tv_sec + (x.tv_usec >= 500000 ? 1 : 0);
}

int64_t TIMEVAL_to_dsec(const struct timeval *tv)
{
    timeval x = *tv;
    TIMEVAL_normalize(&x);
    // Rounding may carry into the next second: 1 s + 960 000 us gives 10 + 10 = 20.
    return x.tv_sec * 10 + (x.tv_usec + 50000) / 100000;
}

int64_t TIMEVAL_to_usec(const struct timeval *tv) { return int64_t(tv->tv_sec) * USEC + tv->tv_usec; }

char *TIMEVAL_format(const struct timeval *tv, char *buffer, size_t size)
{
    if (!size)
        return buffer;
    time_t t = static_cast<time_t>(TIMEVAL_round_sec(tv));
    struct tm tm;
    buffer[0] = '\0';
    if (!localtime_r(&t, &tm))
        return buffer;
    size_t n = strftime(buffer, size, "%F %T%z", &tm);
    // %z ends in four digits, of which the minutes are cut: "+0200" becomes "+02". When the text
    // does not fit, strftime returns 0 and leaves the buffer undefined, so it is emptied.
    if (n >= 2)
        buffer[n - 2] = '\0';
    else
        buffer[0] = '\0';
    return buffer;
}
