#pragma once
// The stations of the lane in order, the hand-over between them and the
// exit statistics the displays show.
#include <cstdio>
#include <vector>

#include "day_segment.h"
#include "station.h"

struct STATION_GROUP {
    std::vector<STATION *> stations; // lane order
    unsigned count;
    unsigned goal_met;
    TIMER_usec total;
    DAYSEG_DICT *dayparts;
    const DAYSEG *current_daypart;
    TIMER_usec last_time;
    int last_colour;
};

// confs[type] describes the station of that type, or is null when the lane
// has none. Null when a station cannot be created (logged).
STATION_GROUP *STATION_GROUP_create(STATION_GROUP *g, LOOP_SET *loops, DAYSEG_DICT *dayparts,
                                    const STATION_CONF *const confs[STATION_KINDS]);
void STATION_GROUP_destructor(STATION_GROUP *g);
void STATION_GROUP_handover(STATION_GROUP *g, STATION *s, VEHICLE *v);
void STATION_GROUP_request_vehicle(STATION_GROUP *g, STATION *s);
// The 0.5 s tick (also one per simulated second in fast playback).
void STATION_GROUP_tick(STATION_GROUP *g);
int STATION_GROUP_average(const STATION_GROUP *g, TIMER_usec *out);
int STATION_GROUP_percent_goal_met(const STATION_GROUP *g, unsigned *out);
int STATION_GROUP_current_time(const STATION_GROUP *g, TIMER_usec *out);
STATION *STATION_GROUP_find(const STATION_GROUP *g, unsigned type);
void STATION_GROUP_print(const STATION_GROUP *g, FILE *out, const DAYSEG *daypart);
