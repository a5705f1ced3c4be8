/*
 * Keeps the running times of one vehicle and turns its detector times into a report. Construction
 * starts the clocks, and leaving a station or starting an order restarts them, so the total time
 * and the slowpoke test are worked out on demand from stored start points. Event times stay on the
 * timer clock, with 0 for unset, and the offset captured at construction is added only for
 * printing and for the wire record. VEHICLE_report hands the vehicle to the send_report callback
 * in timer_settings, which can call VEHICLE_orx to get the record.
 */
#include "vehicle.h"

#include <new>

#include "msg.h"
#include "runtime/zvwire.h"
#include "station.h"

VEHICLE *VEHICLE_constructor(VEHICLE *v, unsigned number)
{
    if (!v)
        return nullptr;
    *v = VEHICLE{};
    v->number = number;
    v->start = v->entered = TIMER_now();
    v->wall_offset = TIMER_wall_offset();
    return v;
}

VEHICLE *VEHICLE_new(unsigned number)
{
    VEHICLE *v = new (std::nothrow) VEHICLE;
    return v ? VEHICLE_constructor(v, number) : nullptr;
}

void VEHICLE_free(VEHICLE *v) { delete v; }

// Guards the on and off arrays: valid indexes run from 0 to VEHICLE_EV_COUNT - 1, and a bad one is
// logged and leaves the report unchanged.
static int check_event(int event)
{
    if (event < 0 || event >= VEHICLE_EV_COUNT) {
        MSG_print("array ndx out of range: %d", event);
        return -1;
    }
    return 0;
}

int VEHICLE_set_on(VEHICLE *v, int event, TIMER_usec t)
{
    if (check_event(event))
        return -1;
    v->report.on[event] = t;
    return 0;
}

int VEHICLE_set_off(VEHICLE *v, int event, TIMER_usec t)
{
    if (check_event(event))
        return -1;
    v->report.off[event] = t;
    return 0;
}

void VEHICLE_leave(VEHICLE *v, const STATION *station)
{
    v->queue_adj = 0;
    v->entered = TIMER_now();
    // Only the order station sets order_exit, which VEHICLE_time may use as its starting point.
    if (station->type == STATION_ORDER)
        v->order_exit = v->entered;
}

void VEHICLE_start_order(VEHICLE *v, const STATION *station)
{
    if (station->type != STATION_ORDER)
        return;
    v->queue_adj = 0;
    v->start = TIMER_now();
    v->entered = v->start;
}

TIMER_usec VEHICLE_time(const VEHICLE *v)
{
    TIMER_usec ref = v->start;
    // An order_exit of 0 means the vehicle has not left the order station, so timing still runs
    // from start.
    if (timer_settings.beginTimingAtOrderExit && v->order_exit != 0)
        ref = v->order_exit;
    return TIMER_now() - ref;
}

void VEHICLE_add_queue_adj(VEHICLE *v, TIMER_usec d) { v->queue_adj += d; }
void VEHICLE_sub_queue_adj(VEHICLE *v, TIMER_usec d) { v->queue_adj -= d; }

int VEHICLE_is_slowpoke(const VEHICLE *v)
{
    // With 200 s since entered and a queue_adj of 50 s, 150 s count against the limit; reaching
    // the limit exactly is enough.
    return (TIMER_now() - v->entered) - v->queue_adj >= timer_settings.slowpoke;
}

void VEHICLE_set_flags(VEHICLE *v, unsigned bits) { v->flags |= bits; }

int VEHICLE_report(VEHICLE *v)
{
    // A vehicle without both order times is not reported, and this counts as success.
    if (v->report.on[VEHICLE_EV_ORDER] == 0 || v->report.off[VEHICLE_EV_ORDER] == 0)
        return 0;
    // Must precede the send, because VEHICLE_orx copies report.flags and not the vehicle's own
    // flags.
    if (v->flags & VEHICLE_SLOWPOKE_FLG)
        v->report.flags |= VEHICLE_DRIVEOFF_FLG;
    if (!timer_settings.send_report)
        return 0;
    if (timer_settings.send_report(v, timer_settings.send_report_arg) != 0) {
        MSG_print("ERROR: send_zvmsgx() failed.");
        return 1;
    }
    if (timer_settings.debug)
        MSG_print("Sent VEHICLE report to zvserver.");
    return 0;
}

TIMER_usec VEHICLE_wall_time(const VEHICLE *v, TIMER_usec t) { return t == 0 ? 0 : t + v->wall_offset; }

void VEHICLE_print(const VEHICLE *v, FILE *out, const char *prefix)
{
    long long adj = TIMER_whole_secs(v->queue_adj);
    long long secs = TIMER_whole_secs(VEHICLE_time(v));
    fprintf(out, "%s vehicle# %u, queue_adj_time=%d:%02d, time= %u:%02u %s\n", prefix, v->number, (int)(adj / 60),
            (int)(adj % 60), (unsigned)(secs / 60), (unsigned)(secs % 60),
            (v->flags & VEHICLE_EXCEPTION_FLG) ? "*" : "");
    for (int i = 0; i < VEHICLE_EV_COUNT; i++) {
        TIMER_usec on_at = VEHICLE_wall_time(v, v->report.on[i]), off_at = VEHICLE_wall_time(v, v->report.off[i]);
        // An event without an on time is left out, even if it has an off time.
        if (TIMER_whole_secs(on_at) == 0)
            continue;
        char on[64], off[64];
        // Only whole seconds are shown, as the report's seconds field.
        TIMER_asctime(TIMER_whole_secs(on_at) * TIMER_USEC_PER_SEC, on, sizeof on);
        TIMER_asctime(TIMER_whole_secs(off_at) * TIMER_USEC_PER_SEC, off, sizeof off);
        fprintf(out, "\tEvent %u on: %s", i, on);
        fprintf(out, ", off: %s\n", off);
    }
}

static struct timeval to_timeval(TIMER_usec t)
{
    struct timeval tv;
    tv.tv_sec = (time_t)(t / TIMER_USEC_PER_SEC);
    tv.tv_usec = (suseconds_t)(t % TIMER_USEC_PER_SEC);
    return tv;
}

void VEHICLE_orx(const VEHICLE *v, ZV_ORX_ORDER_EVENT *out)
{
    static_assert(ZV_ORX_EVENTS == VEHICLE_EV_COUNT, "one wire pair per report event");
    out->flags = v->report.flags;
    for (int i = 0; i < VEHICLE_EV_COUNT; i++) {
        // An unset time stays 0 on the wire, since VEHICLE_wall_time adds no offset to it.
        out->event[i].on = to_timeval(VEHICLE_wall_time(v, v->report.on[i]));
        out->event[i].off = to_timeval(VEHICLE_wall_time(v, v->report.off[i]));
    }
}
