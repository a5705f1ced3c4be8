/*
 * Turns times and percentages into green, yellow or red by the limits of a weekday's day part. The
 * dict owns heap copies made by DAYSEG_DICT_add and keeps them in DAYSEG_compare order, which
 * DAYSEG_DICT_lookup relies on. A looked-up pointer stays good until DAYSEG_DICT_destructor
 * deletes the copies.
 */
#include "day_segment.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

void DAYSEG_defaults(DAYSEG *seg, unsigned wday, unsigned hour, unsigned min)
{
    *seg = DAYSEG{};
    seg->start_wday = wday;
    seg->start_hour = hour;
    seg->start_min = min;
    seg->current_time_yellow = 130;
    seg->current_time_red = 150;
    seg->average_time_yellow = 130;
    seg->average_time_red = 150;
    seg->percent_goal_met_yellow = 85;
    seg->percent_goal_met_red = 80;
}

int DAYSEG_parse_start(const char *value, unsigned *hour, unsigned *min)
{
    int h, m;
    // Each field takes at most two digits: "0630" gives 6 and 30, but "630" reads as 63 and 0 and
    // fails the range check.
    if (!value || sscanf(value, "%2d%2d", &h, &m) != 2)
        return -1;
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return -1;
    *hour = (unsigned)h;
    *min = (unsigned)m;
    return 0;
}

DAYSEG_DICT *DAYSEG_DICT_constructor(DAYSEG_DICT *dict)
{
    if (!dict)
        return nullptr;
    dict->segs.clear();
    dict->segs.reserve(10);
    return dict;
}

DAYSEG_DICT *DAYSEG_DICT_destructor(DAYSEG_DICT *dict)
{
    if (!dict)
        return nullptr;
    for (DAYSEG *s : dict->segs)
        delete s;
    dict->segs.clear();
    return dict;
}

int DAYSEG_compare(const DAYSEG *a, const DAYSEG *b)
{
    if (a->start_wday != b->start_wday)
        return a->start_wday > b->start_wday ? -1 : 1;
    if (a->start_hour != b->start_hour)
        return a->start_hour > b->start_hour ? -1 : 1;
    if (a->start_min != b->start_min)
        return a->start_min > b->start_min ? -1 : 1;
    return 0;
}

int DAYSEG_DICT_add(DAYSEG_DICT *dict, const DAYSEG *seg)
{
    DAYSEG *copy = new (std::nothrow) DAYSEG(*seg);
    if (!copy)
        return -1;
    dict->segs.push_back(copy);
    // Stable, so of two segments with the same start the one added first stays in front and is met
    // first by a lookup.
    std::stable_sort(dict->segs.begin(), dict->segs.end(),
                     [](const DAYSEG *a, const DAYSEG *b) { return DAYSEG_compare(a, b) < 0; });
    return 0;
}

const DAYSEG *DAYSEG_DICT_lookup(const DAYSEG_DICT *dict, time_t when)
{
    struct tm tm;
    if (!dict || !localtime_r(&when, &tm))
        return nullptr;
    unsigned now_min = (unsigned)(tm.tm_hour * 60 + tm.tm_min);
    for (const DAYSEG *s : dict->segs) {
        if (s->start_wday > (unsigned)tm.tm_wday)
            continue;
        // With parts today at 06:00, 11:00 and 17:00, 12:30 is minute 750: 1020 is passed over and
        // 660 matches.
        if (s->start_hour * 60 + s->start_min <= now_min)
            return s;
    }
    return nullptr;
}

// A limit itself still has the better colour: with 130 and 150, 130 s is green, 131 to 150 yellow,
// 151 red.
static int colour_time(unsigned secs, unsigned yellow, unsigned red)
{
    if (secs > red)
        return DAYSEG_RED;
    if (secs > yellow)
        return DAYSEG_YELLOW;
    return DAYSEG_GREEN;
}

int DAYSEG_colour_current(const DAYSEG *seg, TIMER_usec t)
{
    return colour_time((unsigned)TIMER_whole_secs(t), seg->current_time_yellow, seg->current_time_red);
}

int DAYSEG_colour_average(const DAYSEG *seg, TIMER_usec t)
{
    return colour_time((unsigned)TIMER_whole_secs(t), seg->average_time_yellow, seg->average_time_red);
}

// Here higher is better: with 85 and 80, 79 is red, 80 to 84 yellow, 85 green.
int DAYSEG_colour_percent(const DAYSEG *seg, unsigned p)
{
    if (p < seg->percent_goal_met_red)
        return DAYSEG_RED;
    if (p < seg->percent_goal_met_yellow)
        return DAYSEG_YELLOW;
    return DAYSEG_GREEN;
}

const char *DAYSEG_ansi_colour(int colour)
{
    if (colour == DAYSEG_YELLOW)
        return " \033[33m";
    if (colour == DAYSEG_RED)
        return " \033[31m";
    return " \033[32m";
}
