/*
 * Converts dates to Julian day numbers and back in pure integer arithmetic, and passes select and
 * signal straight through.
 */
#include "runtime/julian.h"

// Fliegel and Van Flandern, with division truncating toward zero.
uint32_t JULIAN_from_date(int year, int month, int day)
{
    // January and February count with the year before: b / 12 is -1 for them and 0 from March on.
    // For 2000-01-01, a is 1999, d is 51 and the result 2451545.
    int64_t b = month - 14;
    int64_t a = year + b / 12;
    int64_t d = ((a + 4900) / 100) * 3 / 4;
    int64_t jd = (1461 * a + 7012800) / 4 + (367 * (b % 12) + 4404) / 12 + day - d - 32075;
    return static_cast<uint32_t>(jd);
}

void JULIAN_to_date(int *year, int *month, int *day, uint32_t jd)
{
    // Day 2451545 gives n = 68, i = 99 and j = 11, hence 2000-01-01.
    int64_t l = int64_t(jd) + 68569;
    int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t j = 80 * l / 2447;
    *day = static_cast<int>(l - 2447 * j / 80);
    l = j / 11;
    *month = static_cast<int>(j + 2 - 12 * l);
    *year = static_cast<int>(100 * (n - 49) + i + l);
}

int OS_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    return select(nfds, readfds, writefds, exceptfds, timeout);
}

sighandler_t OS_signal(int signum, sighandler_t handler) { return signal(signum, handler); }
