#pragma once
// One station of the lane (preview, order, pay, pre-serve, serve): turns the
// ON and OFF events of its loop into vehicles that enter, wait and leave.
#include <cstdio>
#include <deque>
#include <vector>

#include "loop_set.h"
#include "timer_settings.h"
#include "vehicle.h"

enum { STATION_PREVIEW, STATION_ORDER, STATION_PAY, STATION_PRESERVE, STATION_SERVE, STATION_KINDS };

#define STATION_STARTUP_FLG 0x1u
#define STATION_OCCUPIED_FLG 0x2u
#define STATION_NO_AVERAGE_FLG 0x4u
#define STATION_DRIVEBY_FLG 0x8u

// Largest settings a station accepts: a lane's queue, the cars of the
// rolling average, and the shortest stay of a real car.
#define STATION_QUEUE_MAX 100u
#define STATION_AVERAGE_MAX 1000u
#define STATION_DRIVEBY_MAX_SECS 600.0

// The per-station settings of the configuration file.
struct STATION_CONF {
    unsigned loop;
    unsigned maxWaitSecs;
    unsigned maxCarsInQueue;
    double drivebyThreshold;
    unsigned rollingAverageVehicles;
    unsigned preServeThreshold;
};

struct STATION_GROUP;
struct STATION;

struct STATION_OPS {
    int (*on_op)(STATION *s);
    int (*off_op)(STATION *s);
    int (*arrive_op)(STATION *s, VEHICLE *v);
    int (*yield_op)(STATION *s);
};

struct STATION {
    STATION_OPS ops;
    unsigned flags;
    int greet_state;
    unsigned type;
    unsigned loop;
    unsigned maxCarsInQueue;
    unsigned numVehicles;
    std::deque<VEHICLE *> vehicleQ;
    STATION_GROUP *group;
    LOOP_SET *loops;
    LOOP_HANDLER *loop_handler;
    LOOP_HANDLER *greet_handler;
    TIMER_usec tv_prev_on;
    TIMER_usec tv_prev_duration;
    TIMER_usec maxWaitSecs;
    TIMER_usec drivebyThreshold;
    TIMER_usec preServeThreshold;
    unsigned rollingAverageVehicles;
    std::deque<double> durations;
};

// A configuration with every default and the given loop.
void STATION_CONF_defaults(STATION_CONF *conf, unsigned loop);
// Reads "D%u": 0 for a loop from 1 to 5, 1 for another number, -1 when the
// value is not of that form (both logged).
int STATION_parse_loop(const char *value, unsigned *loop);

STATION *STATION_create(STATION *s, STATION_GROUP *group, LOOP_SET *loops, unsigned type, const STATION_CONF *conf);
void STATION_destructor(STATION *s);
void STATION_set_first(STATION *s);

int STATION_loop_h(int on, STATION *s);
int STATION_greet_h(int on, STATION *s);
void STATION_tick(STATION *s);
void STATION_sweep(STATION *s, TIMER_usec adj);

int STATION_rolling_average(const STATION *s, TIMER_usec *out);
int STATION_time_on(const STATION *s, TIMER_usec *out);
int STATION_over_preserve(const STATION *s, TIMER_usec t);
int STATION_current_time(const STATION *s, TIMER_usec *out);
void STATION_print(const STATION *s, FILE *out);
const char *STATION_name(unsigned type);

// Vehicle numbers: one counter for the process, starting at 1.
unsigned STATION_next_vehicle_number(void);
void STATION_reset_vehicle_numbers(void);
