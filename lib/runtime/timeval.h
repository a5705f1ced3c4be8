#pragma once
// Arithmetic, comparison and conversion of timeval times. Seconds are 64-bit
// in memory. Every result is in one normal form: microseconds 0 to 999 999,
// so a negative time is negative seconds plus positive microseconds
// (-0.3 s is -1 s + 700 000 us).
#include <cstddef>
#include <cstdint>
#include <sys/time.h>

static_assert(sizeof(((struct timeval *)nullptr)->tv_sec) >= 8, "timeval seconds must be 64-bit");

struct timeval *TIMEVAL_set(struct timeval *tv, int64_t seconds, int64_t microseconds);
// Wall-clock time: for what is shown, stored or sent.
struct timeval *TIMEVAL_now(struct timeval *tv);
// CLOCK_MONOTONIC time: for timers, time-outs and intervals.
struct timeval *TIMEVAL_now_monotonic(struct timeval *tv);
// Brings any seconds/microseconds pair into the normal form.
struct timeval *TIMEVAL_normalize(struct timeval *tv);

struct timeval *TIMEVAL_add(struct timeval *result, const struct timeval *a, const struct timeval *b);
struct timeval *TIMEVAL_sub(struct timeval *result, const struct timeval *a, const struct timeval *b);

int TIMEVAL_eq(const struct timeval *a, const struct timeval *b);
int TIMEVAL_gt(const struct timeval *a, const struct timeval *b);
int TIMEVAL_lt(const struct timeval *a, const struct timeval *b);
int TIMEVAL_le(const struct timeval *a, const struct timeval *b);
int TIMEVAL_ge(const struct timeval *a, const struct timeval *b);
// 1 when a and b differ by at most tol.
int TIMEVAL_within(const struct timeval *a, const struct timeval *b, const struct timeval *tol);

double TIMEVAL_to_double(const struct timeval *tv);
struct timeval *TIMEVAL_from_double(struct timeval *tv, double seconds);
// Whole seconds, rounded half up.
int64_t TIMEVAL_round_sec(const struct timeval *tv);
// Tenths of a second, rounded half up.
int64_t TIMEVAL_to_dsec(const struct timeval *tv);
// Microseconds as one 64-bit count.
int64_t TIMEVAL_to_usec(const struct timeval *tv);
// Local time of the rounded seconds as "YYYY-MM-DD HH:MM:SS+HH".
char *TIMEVAL_format(const struct timeval *tv, char *buffer, size_t size);
