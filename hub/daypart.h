#pragma once
// Day parts: the sixteen tod_ times of zv.conf and the code broadcast to every client.
#include <ctime>

struct CFG_DICT;

enum { DP_WEEK, DP_FRI, DP_SAT, DP_SUN, DP_CLASSES };
enum { DP_BREAK, DP_LUNCH, DP_DINNER, DP_CLOSED, DP_PARTS };

struct DayPartTable {
    int minutes[DP_CLASSES][DP_PARTS]; // start of each part, minutes after midnight
};

// Every class back to 06:00, 11:00, 17:00 and 24:00.
void DAYPART_defaults(DayPartTable *t);
// Parses "HH:MM" into the table; -1 (table unchanged, logged) on a bad value.
int set_tod(DayPartTable *t, int cls, int part, const char *text);
// Applies every tod_ key the dictionary holds; a time whose key is missing
// keeps what it had (a key removed from zv.conf keeps its time at a reload).
void read_tod_settings(DayPartTable *t, CFG_DICT *dict);
// The day-part code for a local broken-down time.
int DAYPART_code_at(const DayPartTable *t, const struct tm *local);
// The day-part code for the current local time.
int current_daypart(const DayPartTable *t);
