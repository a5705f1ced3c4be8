#pragma once
// Calendar dates (proleptic Gregorian) and Julian day numbers. The database
// stores dates as the Julian day number minus JULIAN_DAY_2000 (2000-01-01 is 0).
// Also the thin select/signal wrappers the translator framework calls.
#include <csignal>
#include <cstdint>
#include <sys/select.h>

constexpr uint32_t JULIAN_DAY_2000 = 2451545;

uint32_t JULIAN_from_date(int year, int month, int day);
void JULIAN_to_date(int *year, int *month, int *day, uint32_t jd);

int OS_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);
sighandler_t OS_signal(int signum, sighandler_t handler);
