/*
 * Fills a GrDriver with the places, sizes and pictures the display draws from. A preset starts
 * from an emptied layout, takes the common base and then moves the base windows to its own places,
 * so these steps must keep their order. The default layout is filled without the base and has
 * neither cars nor station windows. Pictures and built-in backgrounds are only pointed to; what a
 * layout owns is freed by GrDriver_release, which both getters run before refilling.
 */
#include "grdriver.h"

#include <cstdlib>

#include "grpath.h"
#include "grpictures.h"
#include "grpreset.h"

// The picture table holds the digits at indexes 0 to 9, with the other three characters at their
// named indexes.
static void set_digits(GrDigits *set, const GRPIC_DIGIT_SIZES &size, const GR_BITMAP *const pictures[GRPIC_CHARS])
{
    set->digit_width = size.digit_width;
    set->digit_height = size.digit_height;
    set->colon_width = size.colon_width;
    set->percent_width = size.percent_width;
    for (int i = 0; i < 10; i++)
        set->digits[i] = pictures[i];
    set->dash = pictures[GRPIC_DASH];
    set->colon = pictures[GRPIC_COLON];
    set->percent = pictures[GRPIC_PERCENT];
}

// Keeps the size and replaces the corner: a 90 by 40 window put at (200, 50) becomes {200, 50, 90,
// 40}.
static GrRect at(GrRect size, GrPoint p) { return {p.x, p.y, size.width, size.height}; }

// Leaves the name null and the list empty, so a second call does nothing. The other fields keep
// their values.
void GrDriver_release(GrDriver *layout)
{
    free(layout->background_fname);
    layout->background_fname = nullptr;
    for (PathSegment *s : layout->segments)
        PathSegment_free(s);
    layout->segments.clear();
}

// Releasing must come before the assignment, which would overwrite the only pointers to the owned
// parts. It reads those fields, so the layout must already be constructed.
static void clear(GrDriver *layout)
{
    GrDriver_release(layout);
    *layout = GrDriver{};
}

void GrDriver_default_get(GrDriver *layout)
{
    clear(layout);
    const GrDefaultPlaces &p = GR_DEFAULT_PLACES;
    // Without the car and station bits the display never uses the small digits or the path
    // functions, which stay empty here.
    layout->flags = GR_CURRENT_TIME_FLG | GR_AVERAGE_TIME_FLG | GR_PERCENT_GOAL_FLG;
    set_digits(&layout->big, GRPIC_DEFAULT_BIG, GRPIC_default_big);
    set_digits(&layout->medium, GRPIC_DEFAULT_MEDIUM, GRPIC_default_medium);
    layout->screen_width = GRPIC_SCREEN_W;
    layout->screen_height = GRPIC_SCREEN_H;
    layout->background_data = GRPIC_backgrounds[GRPIC_BG_DEFAULT].data;
    layout->background_size = (int)GRPIC_backgrounds[GRPIC_BG_DEFAULT].size;
    layout->loops_x = p.loops.x;
    layout->loops_y = p.loops.y;
    layout->loop_icon_width = layout->loop_icon_height = GRPIC_DEFAULT_LOOP_ICON;
    layout->loop_step = GRPIC_DEFAULT_LOOP_STEP;
    for (int i = 0; i < 4; i++)
        layout->loop_icons[i] = GRPIC_default_loops[i];
    layout->slowpoke_x = p.slowpoke_picture.x;
    layout->slowpoke_y = p.slowpoke_picture.y;
    layout->slowpoke_width = GRPIC_DEFAULT_SLOWPOKE_W;
    layout->slowpoke_height = GRPIC_DEFAULT_SLOWPOKE_H;
    layout->slowpoke_picture = GRPIC_default_slowpoke;
    layout->exception_picture = GRPIC_default_exception;
    layout->currentTime = p.currentTime;
    layout->averageTime = p.averageTime;
    layout->percentGoal = p.percentGoal;
}

// Assigns the flags instead of adding to them, so callers add their own bits afterwards. It sets
// neither background nor path, and clears no other field.
void GrDriver_base_init(GrDriver *layout)
{
    layout->flags = GR_CARS_FLG;
    set_digits(&layout->big, GRPIC_BASE_BIG, GRPIC_base_big);
    set_digits(&layout->medium, GRPIC_BASE_MEDIUM, GRPIC_base_medium);
    set_digits(&layout->small, GRPIC_BASE_SMALL, GRPIC_base_small);
    layout->screen_width = GRPIC_SCREEN_W;
    layout->screen_height = GRPIC_SCREEN_H;
    layout->loop_icon_width = layout->loop_icon_height = GRPIC_BASE_LOOP_ICON;
    layout->loop_step = GRPIC_BASE_LOOP_STEP;
    for (int i = 0; i < 4; i++)
        layout->loop_icons[i] = GRPIC_base_loops[i];
    layout->slowpoke_width = GRPIC_BASE_SLOWPOKE_W;
    layout->slowpoke_height = GRPIC_BASE_SLOWPOKE_H;
    layout->slowpoke_picture = GRPIC_base_slowpoke;
    layout->exception_picture = GRPIC_base_exception;
    layout->car_width = layout->car_height = GRPIC_CAR;
    for (int i = 0; i < GRPIC_CARS; i++)
        layout->cars[i] = GRPIC_cars[i];
    layout->currentTime = GR_BASE_CURRENT_TIME;
    layout->averageTime = GR_BASE_AVERAGE_TIME;
    layout->percentGoal = GR_BASE_PERCENT_GOAL;
    layout->orderAverageTime = GR_BASE_ORDER_AVERAGE;
    layout->payAverageTime = GR_BASE_PAY_AVERAGE;
    layout->pickupAverageTime = GR_BASE_PICKUP_AVERAGE;
}

void GrDriver_preset_get(GrDriver *layout, int preset)
{
    const GrPresetPlaces *p = GrPreset_places(preset);
    clear(layout);
    GrDriver_base_init(layout);
    // For an unknown preset only the base remains. It has no background, so draw_background fails
    // and with it the display's constructor.
    if (!p)
        return;
    layout->flags |= GR_CURRENT_TIME_FLG | GR_AVERAGE_TIME_FLG | GR_PERCENT_GOAL_FLG | GR_GROUND_LOOP_FLG |
                     GR_SLOWPOKE_FLG | GR_ORDER_AVERAGE_FLG | GR_PICKUP_AVERAGE_FLG;
    // The pay and pre-serve figures are both drawn only when this bit is set.
    if (p->pay_window)
        layout->flags |= GR_PAY_AVERAGE_FLG;
    // The presets follow the background order (GRPIC_BG_CW_36 = GR_LAYOUT_CW_36, ...).
    layout->background_data = GRPIC_backgrounds[preset].data;
    layout->background_size = (int)GRPIC_backgrounds[preset].size;
    layout->loops_x = p->loops.x;
    layout->loops_y = p->loops.y;
    layout->slowpoke_x = p->slowpoke_picture.x;
    layout->slowpoke_y = p->slowpoke_picture.y;
    // The base supplies each window's size, the preset only its corner.
    layout->currentTime = at(layout->currentTime, p->currentTime);
    layout->averageTime = at(layout->averageTime, p->averageTime);
    layout->percentGoal = at(layout->percentGoal, p->percentGoal);
    layout->orderAverageTime = at(layout->orderAverageTime, p->orderAverageTime);
    layout->payAverageTime = at(layout->payAverageTime, p->payAverageTime);
    layout->pickupAverageTime = at(layout->pickupAverageTime, p->pickupAverageTime);
    // draw_cars wipes these areas on each redraw; a car drawn outside them would leave a trail.
    for (int i = 0; i < 5; i++)
        layout->car_regions[i] = p->car_regions[i];
    // Both functions must belong to the same path, since draw_cars derives car distances from the
    // second and passes them to the first.
    layout->position = GrPath_preset_position(p->path);
    layout->station_distance = GrPath_preset_station_distance(p->path);
}
