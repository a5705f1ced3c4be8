#pragma once
// The timer screen's layout: where every figure goes, which digit pictures
// it uses, where the loop icons and the slowpoke picture sit, the background
// picture, and whether and along which path cars are drawn. Filled once by
// the display: a built-in preset, the custom layout of rx.conf, or the
// default layout.
#include <cstdint>
#include <vector>

#include "gr.h"
#include "grgeom.h"

struct CFG_DICT;
struct PathSegment;

struct GrDigits {
    int digit_width, digit_height; // of every digit and '-'; every character is digit_height high
    int colon_width;
    int percent_width; // 0 when the set has no '%'
    const GR_BITMAP *digits[10];
    const GR_BITMAP *dash, *colon, *percent;
};

// Presence bits of GrDriver.flags.
enum : uint32_t {
    GR_CARS_FLG = 0x1,
    GR_CURRENT_TIME_FLG = 0x40,
    GR_AVERAGE_TIME_FLG = 0x80,
    GR_PERCENT_GOAL_FLG = 0x100,
    GR_GROUND_LOOP_FLG = 0x200,
    GR_SLOWPOKE_FLG = 0x400,
    GR_ORDER_AVERAGE_FLG = 0x800,
    GR_PAY_AVERAGE_FLG = 0x1000,
    GR_PICKUP_AVERAGE_FLG = 0x2000,
    GR_TOTAL_CARS_TODAY_FLG = 0x4000,
    GR_ORDER_TO_DELIVER_TODAY_FLG = 0x8000,
    GR_PICKUP_TODAY_FLG = 0x10000,
    GR_ORDER_TODAY_FLG = 0x20000,
    GR_CPH_LAST_HOUR_FLG = 0x40000,
    GR_CPH_PREDICTED_FLG = 0x80000,
    GR_METRICS_MASK = 0xFC000,
    GR_FIRST_CORNER_FLG = 0x100000,
    GR_SECOND_CORNER_FLG = 0x200000,
    GR_LINEUP_POINT_FLG = 0x8000000,
    GR_ORDER_POINT_FLG = 0x10000000,
    GR_PAY_POINT_FLG = 0x20000000,
    GR_PRE_PICKUP_POINT_FLG = 0x40000000,
    GR_PICKUP_POINT_FLG = 0x80000000,
};

struct GrDriver;
// (layout, out x, out y, out heading, distance) -> 0, or -1 when the path
// has no position at that distance.
typedef int (*GrPositionFn)(const GrDriver *layout, int *x, int *y, double *heading, int distance);
typedef int (*GrStationDistanceFn)(const GrDriver *layout, unsigned type);

struct GrDriver {
    uint32_t flags;
    GrDigits big, medium, small;
    int screen_width, screen_height;
    int background_size;                  // built-in background: its byte length, 0 in a custom layout
    const unsigned char *background_data; // the built-in background JPEG
    char *background_fname = nullptr;     // custom layout: its background file, owned
    int loops_x, loops_y;
    int loop_icon_width, loop_icon_height, loop_step;
    const GR_BITMAP *loop_icons[4];
    int slowpoke_x, slowpoke_y, slowpoke_width, slowpoke_height;
    const GR_BITMAP *slowpoke_picture;
    const GR_BITMAP *exception_picture; // the size of the currentTime window
    int car_width, car_height;
    const GR_BITMAP *cars[91];
    GrRect currentTime, averageTime, percentGoal, groundLoop, slowpoke, orderAverageTime, payAverageTime,
        pickupAverageTime;
    GrRect car_regions[5];
    GrRect totalCarsToday, orderToDeliverAverageTimeToday, pickupAverageTimeToday, orderAverageTimeToday, cphLastHour,
        cphPredicted;
    GrPoint lineup, order, pay, pre_pickup, pickup;
    GrCorner first_corner, second_corner;
    GrPositionFn position;
    GrStationDistanceFn station_distance;
    std::vector<PathSegment *> segments; // custom layout only, owned
    int station_distances[5];            // custom layout only
};

void GrDriver_default_get(GrDriver *layout);
void GrDriver_base_init(GrDriver *layout);
// layout is one of the presets of grpreset.h.
void GrDriver_preset_get(GrDriver *layout, int preset);
// The custom layout of rx.conf; returns the metric mask of what was read
// (also when the reading stopped at an error, logged) and sets the metrics
// wanted setting when it is not 0.
uint32_t GrDriver_custom_get(GrDriver *layout, CFG_DICT *config);
// Frees what the layout owns (custom background name and path pieces).
void GrDriver_release(GrDriver *layout);
