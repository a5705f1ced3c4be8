#include "runtime/buildstamp.h"

#include <cstdio>
#include <cstring>

// __DATE__ is "Mmm dd yyyy" and __TIME__ "hh:mm:ss"; turn them into one stamp.
const char *ZV_build_stamp(void)
{
    static char stamp[48];
    if (stamp[0])
        return stamp;
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__;
    int month = 1;
    for (int i = 0; i < 12; i++)
        if (std::strncmp(date, months + 3 * i, 3) == 0)
            month = i + 1;
    int day = 0, year = 0;
    std::sscanf(date + 4, "%d %d", &day, &year);
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%s", year, month, day, __TIME__);
    return stamp;
}
