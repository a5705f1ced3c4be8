// The custom layout: windows, station points and corners of the car path
// read from rx.conf.
#include <cstdio>

#include "grdriver.h"
#include "grpath.h"
#include "grpictures.h"
#include "msg.h"
#include "timer_settings.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"

namespace {

enum Kind { WINDOW, POINT, CORNER };

// The kind must agree with the type of the member that field returns: parse() casts the untyped
// pointer to GrRect, GrPoint or GrCorner by kind alone, and the compiler cannot check the match.
struct Key {
    const char *name;
    Kind kind;
    uint32_t bit;
    void *(*field)(GrDriver *layout);
};

// A lambda without captures converts to the plain function pointer in Key, so one table can reach
// members of different types.
#define FIELD(member) [](GrDriver *l) -> void * { return &l->member; }

const Key KEYS[] = {
    {"currentTime_window", WINDOW, GR_CURRENT_TIME_FLG, FIELD(currentTime)},
    {"averageTime_window", WINDOW, GR_AVERAGE_TIME_FLG, FIELD(averageTime)},
    {"orderAverageTime_window", WINDOW, GR_ORDER_AVERAGE_FLG, FIELD(orderAverageTime)},
    {"payAverageTime_window", WINDOW, GR_PAY_AVERAGE_FLG, FIELD(payAverageTime)},
    {"pickupAverageTime_window", WINDOW, GR_PICKUP_AVERAGE_FLG, FIELD(pickupAverageTime)},
    {"percentGoal_window", WINDOW, GR_PERCENT_GOAL_FLG, FIELD(percentGoal)},
    {"slowpoke_window", WINDOW, GR_SLOWPOKE_FLG, FIELD(slowpoke)},
    {"groundLoop_window", WINDOW, GR_GROUND_LOOP_FLG, FIELD(groundLoop)},
    {"totalCarsToday_window", WINDOW, GR_TOTAL_CARS_TODAY_FLG, FIELD(totalCarsToday)},
    {"orderToDeliverAverageTimeToday_window", WINDOW, GR_ORDER_TO_DELIVER_TODAY_FLG,
     FIELD(orderToDeliverAverageTimeToday)},
    {"pickupAverageTimeToday_window", WINDOW, GR_PICKUP_TODAY_FLG, FIELD(pickupAverageTimeToday)},
    {"orderAverageTimeToday_window", WINDOW, GR_ORDER_TODAY_FLG, FIELD(orderAverageTimeToday)},
    {"cphLastHour_window", WINDOW, GR_CPH_LAST_HOUR_FLG, FIELD(cphLastHour)},
    {"cphPredicted_window", WINDOW, GR_CPH_PREDICTED_FLG, FIELD(cphPredicted)},
    {"lineup_point", POINT, GR_LINEUP_POINT_FLG, FIELD(lineup)},
    {"order_point", POINT, GR_ORDER_POINT_FLG, FIELD(order)},
    {"pay_point", POINT, GR_PAY_POINT_FLG, FIELD(pay)},
    {"pre-pickup_point", POINT, GR_PRE_PICKUP_POINT_FLG, FIELD(pre_pickup)},
    {"pickup_point", POINT, GR_PICKUP_POINT_FLG, FIELD(pickup)},
    {"first_corner", CORNER, GR_FIRST_CORNER_FLG, FIELD(first_corner)},
    {"second_corner", CORNER, GR_SECOND_CORNER_FLG, FIELD(second_corner)},
};

// The path needs the last two of these: pickup is its end, and order is its start when no lineup
// point is given.
const uint32_t REQUIRED = GR_CURRENT_TIME_FLG | GR_SLOWPOKE_FLG | GR_ORDER_POINT_FLG | GR_PICKUP_POINT_FLG;

// 0 when the value parses into the key's field.
int parse(const Key &k, GrDriver *layout, const char *value)
{
    int a, b, c, d;
    switch (k.kind) {
    case WINDOW:
        // Both corners belong to the window, hence the + 1 below: "(10, 20) (109, 69)" gives x 10,
        // y 20, width 100 and height 50. Blanks in the format match any amount of white space,
        // even none.
        if (sscanf(value, " ( %d , %d ) ( %d , %d )", &a, &b, &c, &d) != 4) {
            MSG_print("\"%s = %s\" is not a valid window specification.", k.name, value);
            return -1;
        }
        *static_cast<GrRect *>(k.field(layout)) = {a, b, c - a + 1, d - b + 1};
        return 0;
    case POINT:
        if (sscanf(value, " ( %d , %d )", &a, &b) != 2) {
            MSG_print("\"%s = %s\" is not a valid point specification.", k.name, value);
            return -1;
        }
        *static_cast<GrPoint *>(k.field(layout)) = {a, b};
        return 0;
    case CORNER:
        if (sscanf(value, " ( %d , %d ) ( %d , %d )", &a, &b, &c, &d) != 4) {
            MSG_print("\"%s = %s\" is not a valid corner specification.", k.name, value);
            return -1;
        }
        *static_cast<GrCorner *>(k.field(layout)) = {a, b, c, d};
        return 0;
    }
    return -1;
}

} // namespace

uint32_t GrDriver_custom_get(GrDriver *layout, CFG_DICT *config)
{
    if (debug_mode)
        MSG_print("%s()", "GrDriver_custom_get");
    // The assignment below overwrites the segment pointers without deleting the pieces, so the
    // release has to come first.
    GrDriver_release(layout);
    *layout = GrDriver{};
    // A custom path has at most five pieces, so adding them does not reallocate.
    layout->segments.reserve(10);
    GrDriver_base_init(layout);
    layout->position = GrDriver_position;
    layout->station_distance = GrDriver_station_distance;
    for (const Key &k : KEYS) {
        const char *value = CFG_DICT_query_last(config, k.name);
        // A missing key and a malformed value end alike: the bit is not set and the field keeps
        // what the base initialisation left, because parse() writes only on success.
        if (!value || parse(k, layout, value) != 0)
            continue;
        layout->flags |= k.bit;
        if (debug_mode)
            MSG_print("registered \"%s = %s\".", k.name, value);
    }
    if (CFG_DICT_query_last_string(config, &layout->background_fname, "timer_unspecified.jpg",
                                   "backgroundImage_fname") != 0)
        layout->background_fname = nullptr;
    if ((layout->flags & REQUIRED) != REQUIRED) {
        MSG_print("Custom layout specification is obviously insufficient.");
        return layout->flags & GR_METRICS_MASK;
    }
    // Only the position of the configured window counts. Its size becomes that of the exception
    // picture, so "(10, 20) (500, 300)" ends as 698 x 283 instead of 491 x 281.
    layout->currentTime.width = GRPIC_BASE_EXCEPTION_W;
    layout->currentTime.height = GRPIC_BASE_EXCEPTION_H;
    layout->slowpoke_x = layout->slowpoke.x;
    layout->slowpoke_y = layout->slowpoke.y;
    // The ground loop window is not in REQUIRED; without its key these take the values from the
    // base initialisation.
    layout->loops_x = layout->groundLoop.x;
    layout->loops_y = layout->groundLoop.y;
    // A path that cannot be built still reports the configured metrics, but leaves metrics_wanted
    // untouched.
    if (GrPath_build(layout) != 0)
        return layout->flags & GR_METRICS_MASK;
    uint32_t metrics = layout->flags & GR_METRICS_MASK;
    if (metrics)
        timer_settings.metrics_wanted = 1;
    return metrics;
}
