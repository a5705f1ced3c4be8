#pragma once
// The timer's weekday day parts and their colour thresholds.
#include <ctime>
#include <vector>

#include "timer_settings.h"

#define DAYSEG_CLOSED_FLG 0x1u

enum { DAYSEG_GREEN = -1, DAYSEG_YELLOW = 0, DAYSEG_RED = 1 };

struct DAYSEG {
    unsigned flags;
    unsigned start_wday;
    unsigned start_hour;
    unsigned start_min;
    unsigned current_time_yellow, current_time_red;
    unsigned average_time_yellow, average_time_red;
    unsigned percent_goal_met_yellow, percent_goal_met_red;
};

struct DAYSEG_DICT {
    std::vector<DAYSEG *> segs; // latest start first
};

// A day part of that weekday starting at hour:min with the default thresholds.
void DAYSEG_defaults(DAYSEG *seg, unsigned wday, unsigned hour, unsigned min);
// Reads "hhmm": two two-digit fields, hour 0-23, minute 0-59. 0 or -1.
int DAYSEG_parse_start(const char *value, unsigned *hour, unsigned *min);

DAYSEG_DICT *DAYSEG_DICT_constructor(DAYSEG_DICT *dict);
DAYSEG_DICT *DAYSEG_DICT_destructor(DAYSEG_DICT *dict);
// Adds a copy of seg and keeps the list sorted latest first. 0 or -1.
int DAYSEG_DICT_add(DAYSEG_DICT *dict, const DAYSEG *seg);
const DAYSEG *DAYSEG_DICT_lookup(const DAYSEG_DICT *dict, time_t when);

int DAYSEG_compare(const DAYSEG *a, const DAYSEG *b);
int DAYSEG_colour_current(const DAYSEG *seg, TIMER_usec t);
int DAYSEG_colour_average(const DAYSEG *seg, TIMER_usec t);
int DAYSEG_colour_percent(const DAYSEG *seg, unsigned p);

// ANSI colour prefix of a colour (" \033[31m" red, ...).
const char *DAYSEG_ansi_colour(int colour);
