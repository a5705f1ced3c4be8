/*
 * Builds the lane as a list of stations in type order and moves vehicles along it. A car goes
 * forward through STATION_GROUP_handover into the next station's arrive_op;
 * STATION_GROUP_request_vehicle works the other way, asking the previous station to yield one,
 * which returns through the same handover. Leaving the last station ends a car's life and updates
 * the count, total time and goals met. STATION_GROUP_tick clears those figures when the daypart
 * changes and then ticks the stations.
 */
#include "station_group.h"

#include <algorithm>
#include <new>

#include "msg.h"

// Stations keep the pointer g, so the group must stay at one address, and the loop set must
// outlive it for the stations to unsubscribe. The group must hold no stations on entry, as clear
// drops the pointers without freeing them.
STATION_GROUP *STATION_GROUP_create(STATION_GROUP *g, LOOP_SET *loops, DAYSEG_DICT *dayparts,
                                    const STATION_CONF *const confs[STATION_KINDS])
{
    if (!g)
        return nullptr;
    g->stations.clear();
    g->count = g->goal_met = 0;
    g->total = g->last_time = 0;
    g->dayparts = dayparts;
    g->current_daypart = nullptr;
    g->last_colour = DAYSEG_GREEN;
    for (unsigned type = 0; type < STATION_KINDS; type++) {
        // Types without settings are left out, so neighbours are the configured stations: with
        // only order and serve, order hands straight to serve.
        if (!confs[type])
            continue;
        STATION *s = new (std::nothrow) STATION();
        if (!s || !STATION_create(s, g, loops, type, confs[type])) {
            MSG_print("STATION_create() failed.");
            // The failed station is not in the list yet, so it is freed here and the destructor
            // frees the earlier ones. STATION() zeroes the members, so loops is null if creation
            // stopped before setting it.
            if (s) {
                STATION_destructor(s);
                delete s;
            }
            STATION_GROUP_destructor(g);
            return nullptr;
        }
        g->stations.push_back(s);
    }
    std::stable_sort(g->stations.begin(), g->stations.end(),
                     [](const STATION *a, const STATION *b) { return a->type < b->type; });
    if (!g->stations.empty())
        STATION_set_first(g->stations.front());
    return g;
}

void STATION_GROUP_destructor(STATION_GROUP *g)
{
    if (!g)
        return;
    for (STATION *s : g->stations) {
        STATION_destructor(s);
        delete s;
    }
    g->stations.clear();
}

static long station_index(const STATION_GROUP *g, const STATION *s)
{
    auto it = std::find(g->stations.begin(), g->stations.end(), s);
    return it == g->stations.end() ? -1 : (long)(it - g->stations.begin());
}

// Takes over ownership of v. A station that is last, or is not in the group, sends the car out of
// the lane.
void STATION_GROUP_handover(STATION_GROUP *g, STATION *s, VEHICLE *v)
{
    long i = station_index(g, s);
    if (i >= 0 && (size_t)i + 1 < g->stations.size()) {
        STATION *next = g->stations[(size_t)i + 1];
        next->ops.arrive_op(next, v);
        return;
    }
    if (timer_settings.debug)
        VEHICLE_print(v, stdout, "Exiting:");
    // Exception cars have no reliable time, so they are left out of the figures but can still be
    // reported below.
    if (!(v->flags & VEHICLE_EXCEPTION_FLG)) {
        TIMER_usec t = VEHICLE_time(v);
        g->last_time = t;
        g->total += t;
        g->count++;
        const DAYSEG *seg = DAYSEG_DICT_lookup(g->dayparts, (time_t)TIMER_whole_secs(TIMER_wall_now()));
        // Outside a known daypart the car is counted but meets no goal. Inside one, a colour other
        // than red meets it.
        if (seg) {
            g->last_colour = DAYSEG_colour_average(seg, t);
            if (g->last_colour != DAYSEG_RED)
                g->goal_met++;
        }
    }
    if (timer_settings.sendORXMessages)
        VEHICLE_report(v);
    VEHICLE_free(v);
}

void STATION_GROUP_request_vehicle(STATION_GROUP *g, STATION *s)
{
    long i = station_index(g, s);
    // The first station, at index 0, has none before it to ask.
    if (i > 0) {
        STATION *prev = g->stations[(size_t)i - 1];
        prev->ops.yield_op(prev);
    }
}

void STATION_GROUP_tick(STATION_GROUP *g)
{
    const DAYSEG *seg = DAYSEG_DICT_lookup(g->dayparts, (time_t)TIMER_whole_secs(TIMER_wall_now()));
    // The figures are cleared before the stations tick, so a car released by a faked OFF in this
    // tick counts towards the new daypart. last_time and last_colour are kept.
    if (seg != g->current_daypart) {
        g->count = g->goal_met = 0;
        g->total = 0;
        g->current_daypart = seg;
    }
    // Index walk: a tick may hand vehicles on, never add or remove stations.
    for (size_t i = 0; i < g->stations.size(); i++)
        STATION_tick(g->stations[i]);
}

int STATION_GROUP_average(const STATION_GROUP *g, TIMER_usec *out)
{
    if (g->count == 0)
        return -1;
    *out = g->total / g->count;
    return 0;
}

int STATION_GROUP_percent_goal_met(const STATION_GROUP *g, unsigned *out)
{
    if (g->count == 0)
        return -1;
    *out = (unsigned)((unsigned long long)g->goal_met * 100 / g->count);
    return 0;
}

int STATION_GROUP_current_time(const STATION_GROUP *g, TIMER_usec *out)
{
    // Searches from the exit back, so the time comes from the car furthest along. The test before
    // the decrement lets the unsigned index stop cleanly at 0.
    for (size_t i = g->stations.size(); i-- > 0;) {
        int r = STATION_current_time(g->stations[i], out);
        if (r >= 0)
            return r;
    }
    return -1;
}

STATION *STATION_GROUP_find(const STATION_GROUP *g, unsigned type)
{
    for (STATION *s : g->stations)
        if (s->type == type)
            return s;
    return nullptr;
}

void STATION_GROUP_print(const STATION_GROUP *g, FILE *out, const DAYSEG *daypart)
{
    fprintf(out, "------- STATION_GROUP -------\n");
    TIMER_usec avg;
    if (STATION_GROUP_average(g, &avg) == 0) {
        unsigned secs = (unsigned)TIMER_whole_secs(avg);
        // Without a daypart there are no goals to compare with, so the figure is printed in green.
        fputs(DAYSEG_ansi_colour(daypart ? DAYSEG_colour_average(daypart, avg) : DAYSEG_GREEN), out);
        fprintf(out, "Average vehicle time= %u:%02u\n\033[m", secs / 60, secs % 60);
    } else {
        fprintf(out, "Average vehicle time= --:--\n");
    }
    fprintf(out, "Number of vehicles= %u\n", g->count);
    unsigned pct;
    if (STATION_GROUP_percent_goal_met(g, &pct) == 0) {
        fputs(DAYSEG_ansi_colour(daypart ? DAYSEG_colour_percent(daypart, pct) : DAYSEG_GREEN), out);
        fprintf(out, "goal met= %u %%\n\33[m", pct);
    } else {
        fprintf(out, "goal met= -- %%\n");
    }
    for (const STATION *s : g->stations)
        STATION_print(s, out);
}
