#pragma once
// One car moving through the stations, with the detector times that its
// VEHICLE report carries.
#include <cstdint>
#include <cstdio>

#include "timer_settings.h"

#define VEHICLE_EXCEPTION_FLG 0x1u
#define VEHICLE_ON_SCREEN_FLG 0x2u
#define VEHICLE_SLOWPOKE_FLG 0x4u

// Report event indexes: the station types, then the greet microphone.
enum {
    VEHICLE_EV_PREVIEW,
    VEHICLE_EV_ORDER,
    VEHICLE_EV_PAY,
    VEHICLE_EV_PRESERVE,
    VEHICLE_EV_SERVE,
    VEHICLE_EV_GREET,
    VEHICLE_EV_COUNT
};

#define VEHICLE_DRIVEOFF_FLG 0x1u

// The report's content as the timer keeps it, on the timer clock; the hub
// link encodes it into the 100-byte wire record with wall-clock times. An
// unset time is 0.
struct VEHICLE_REPORT_EVENTS {
    uint32_t flags;
    TIMER_usec on[VEHICLE_EV_COUNT];
    TIMER_usec off[VEHICLE_EV_COUNT];
};

struct STATION;
struct ZV_ORX_ORDER_EVENT;

struct VEHICLE {
    unsigned flags;
    unsigned number;
    TIMER_usec start;
    TIMER_usec entered;
    TIMER_usec queue_adj;
    TIMER_usec order_exit;
    int32_t screen_distance;
    VEHICLE_REPORT_EVENTS report;
    // The wall clock less the timer clock when the vehicle was created: its
    // times are sent and shown as that wall clock ran on, so the durations
    // between them stay right when the wall clock is stepped meanwhile.
    TIMER_usec wall_offset;
};

VEHICLE *VEHICLE_constructor(VEHICLE *v, unsigned number);
// Allocates and constructs; null when allocation fails.
VEHICLE *VEHICLE_new(unsigned number);
void VEHICLE_free(VEHICLE *v);

int VEHICLE_set_on(VEHICLE *v, int event, TIMER_usec t);
int VEHICLE_set_off(VEHICLE *v, int event, TIMER_usec t);
void VEHICLE_leave(VEHICLE *v, const STATION *station);
void VEHICLE_start_order(VEHICLE *v, const STATION *station);
TIMER_usec VEHICLE_time(const VEHICLE *v);
void VEHICLE_add_queue_adj(VEHICLE *v, TIMER_usec d);
void VEHICLE_sub_queue_adj(VEHICLE *v, TIMER_usec d);
int VEHICLE_is_slowpoke(const VEHICLE *v);
void VEHICLE_set_flags(VEHICLE *v, unsigned bits);
// 0 when sent or not needed, 1 when the send failed.
int VEHICLE_report(VEHICLE *v);
// The wall-clock time of one of the vehicle's report times; 0 stays 0 (unset).
TIMER_usec VEHICLE_wall_time(const VEHICLE *v, TIMER_usec t);
// The report as the wire record of the hub link.
void VEHICLE_orx(const VEHICLE *v, ZV_ORX_ORDER_EVENT *out);
void VEHICLE_print(const VEHICLE *v, FILE *out, const char *prefix);
