#pragma once
// Where the built-in layouts put things: the default layout and the two
// families of presets (cw, ccw), and which layout a "showCars" value picks
// for a lane's stations. Pure data and rules, no pictures.
#include "grgeom.h"

// The built-in layouts (the GRPIC_BG_ order) and the custom one.
enum {
    GR_LAYOUT_DEFAULT,
    GR_LAYOUT_CW_36,
    GR_LAYOUT_CW_38,
    GR_LAYOUT_CW_44,
    GR_LAYOUT_CW_46,
    GR_LAYOUT_CW_UKS_38,
    GR_LAYOUT_CCW_36,
    GR_LAYOUT_CCW_38,
    GR_LAYOUT_CCW_44,
    GR_LAYOUT_CCW_46,
    GR_LAYOUT_CUSTOM,
    GR_LAYOUT_REFUSED, // a preset kind without a layout for the lane's stations
};

enum { GR_PATH_CW, GR_PATH_CCW, GR_PATH_CW_UKS };

// Station set codes.
enum { GR_SET_PREVIEW = 0x2, GR_SET_ORDER = 0x4, GR_SET_PAY = 0x8, GR_SET_SERVE = 0x20 };

struct GrPresetPlaces {
    GrPoint loops, slowpoke_picture;
    GrPoint currentTime, averageTime, percentGoal, orderAverageTime, payAverageTime, pickupAverageTime;
    GrRect car_regions[5];
    int path; // GR_PATH_*
    bool pay_window;
};

struct GrDefaultPlaces {
    GrPoint loops, slowpoke_picture;
    GrRect currentTime, averageTime, percentGoal;
};

extern const GrDefaultPlaces GR_DEFAULT_PLACES;

// The places of a preset layout (GR_LAYOUT_CW_36 to GR_LAYOUT_CCW_46); null
// for another layout.
const GrPresetPlaces *GrPreset_places(int layout);

// The layout a "showCars" value (null when missing) picks for a station set.
// A refused set gives GR_LAYOUT_REFUSED and the message to log.
int GrPreset_choose(const char *showCars, unsigned station_set, const char **message);

// Base window sizes of the presets and the custom layout.
inline constexpr GrRect GR_BASE_CURRENT_TIME = {0, 0, 698, 283};
inline constexpr GrRect GR_BASE_AVERAGE_TIME = {0, 0, 389, 147};
inline constexpr GrRect GR_BASE_PERCENT_GOAL = {0, 0, 377, 147};
inline constexpr GrRect GR_BASE_ORDER_AVERAGE = {0, 0, 174, 76};
inline constexpr GrRect GR_BASE_PAY_AVERAGE = {0, 0, 173, 76};
inline constexpr GrRect GR_BASE_PICKUP_AVERAGE = {0, 0, 174, 76};
