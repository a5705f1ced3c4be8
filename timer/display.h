#pragma once
// The timer's full-screen display: current vehicle time, average time, goal
// share, a time per station, the four loop icons, the blinking slowpoke
// warning, the metric windows and the cars on their lane, redrawn by a
// periodic timer into an off-screen pixmap and shown with one copy.
#include <cstdint>
#include <mutex>

#include "day_segment.h"
#include "gr.h"
#include "grdriver.h"
#include "loop_set.h"
#include "runtime/eventsrv.h"
#include "station_group.h"

struct CFG_DICT;

#define GR_DISPLAY_BLINK_ON_FLG 0x1u
#define GR_DISPLAY_CLOSED_FLG 0x2u
// The virtual signal the stations raise when they discard a slowpoke.
#define GR_DISPLAY_SLOWPOKE_VSIG 0

struct GrDisplay {
    uint32_t flags;
    GR_SCREEN_INFO screen_info;
    GR_WINDOW_ID window;
    GR_DRAW_ID draw;       // the frame being composed
    GR_DRAW_ID background; // the decoded background picture
    GR_GC_ID gc;
    STATION_GROUP *group;
    LOOP_SET *loops;
    DAYSEG_DICT *dayparts;
    EVENTSRV *srv;
    EVENTSRV_HANDLER *redraw_timer;
    EVENTSRV_HANDLER *slowpoke_handler;
    EVENTSRV_HANDLER *blink_timer;
    int blink_count;
    TIMER_usec preserve_last; // the last pre-serve time shown, 0 until one was
    GrDriver layout;
    // The metric texts, written by the metrics thread under metrics_lock.
    std::mutex metrics_lock;
    char cph_last_hour[16], cph_predicted[16], total_cars_today[16], order_to_deliver_avg_today[16],
        pickup_avg_today[16], order_avg_today[16];
};

// Builds the layout, opens the kit and draws the background; the redraw
// runs on the calling thread's event server. Null on failure (logged where
// the reason is known); nothing is left to release then.
GrDisplay *GrDisplay_constructor(GrDisplay *display, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts,
                                 CFG_DICT *config);
// Stops the timers and closes the kit; returns the display.
GrDisplay *GrDisplay_destructor(GrDisplay *display);
int GrDisplay_redraw(GrDisplay *display);
int slowpoke_h(GrDisplay *display);
int GrDisplay_blink_tick(GrDisplay *display);
void GrDisplay_draw_text(GrDisplay *display, const GrRect *r, const GrDigits *set, const char *text);
