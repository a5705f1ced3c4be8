#pragma once
// The terminal display of the timer: loop states, the current vehicle time
// and the station-group dump, redrawn every 200 ms.
#include <cstdio>

#include "day_segment.h"
#include "loop_set.h"
#include "station_group.h"

struct TEXT_DISPLAY {
    STATION_GROUP *group;
    LOOP_SET *loops;
    DAYSEG_DICT *dayparts;
};

// Null only for a null display. The caller arms the 200 ms redraw timer.
TEXT_DISPLAY *TEXT_DISPLAY_create(TEXT_DISPLAY *d, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts);
TEXT_DISPLAY *TEXT_DISPLAY_destructor(TEXT_DISPLAY *d);
void TEXT_DISPLAY_redraw(TEXT_DISPLAY *d, FILE *out);
