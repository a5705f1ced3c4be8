/*
 * Composes the timer's screen off-screen and keeps it current from callbacks on one event server.
 * The constructor chooses a layout, registers the redraw timer and the slowpoke signal, opens the
 * graphics kit and paints the background pixmap. A redraw puts figures, icons and cars over the
 * background in the draw pixmap, then copies the result to the window. The slowpoke signal starts
 * a blink timer that toggles a flag, and the next redraw turns the flag into a picture. The
 * drawing helpers share one graphics context whose colours persist between calls, so they set them
 * before drawing.
 */
#include "display.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "grpath.h"
#include "grpictures.h"
#include "grpreset.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/init.h"

namespace {

// The low byte is red, the middle one green and the high one blue: 0x00FFFF is red plus green,
// hence yellow.
const GR_COLOR BLACK = 0x000000, WHITE = 0xFFFFFF, YELLOW = 0x00FFFF, RED = 0x0000FF, GREEN = 0x00FF00,
               DARK_RED = 0x000080;

// A class other than the three named gives black, which cannot be seen on the black ground the
// figures are drawn on.
GR_COLOR colour_of(int colour_class)
{
    switch (colour_class) {
    case DAYSEG_RED:
        return RED;
    case DAYSEG_YELLOW:
        return YELLOW;
    case DAYSEG_GREEN:
        return GREEN;
    }
    return BLACK;
}

// A duration as shown: whole seconds, rounded to the nearest.
char *time_text(char *text, size_t size, TIMER_usec t)
{
    // The cast to unsigned below would turn a negative time into a huge figure.
    if (t < 0)
        t = 0;
    // A remainder of 500000 us or more adds a second: 2.5 s shows as 3, 2.499999 s as 2.
    unsigned secs = (unsigned)TIMER_whole_secs(t) + (t % TIMER_USEC_PER_SEC >= 500000 ? 1 : 0);
    return format_time(text, size, secs, 1);
}

// Passes 0 as the last argument where time_text passes 1, which keeps "no time yet" apart from a
// measured time of zero.
char *no_time(char *text, size_t size) { return format_time(text, size, 0, 0); }

// The set of stations decides which preset fits. Pay and pre-serve give the same bit because they
// share one window, so having both changes nothing here.
unsigned station_set(const STATION_GROUP *g)
{
    unsigned set = 0;
    if (STATION_GROUP_find(g, STATION_PREVIEW))
        set |= GR_SET_PREVIEW;
    if (STATION_GROUP_find(g, STATION_ORDER))
        set |= GR_SET_ORDER;
    if (STATION_GROUP_find(g, STATION_PAY) || STATION_GROUP_find(g, STATION_PRESERVE))
        set |= GR_SET_PAY;
    if (STATION_GROUP_find(g, STATION_SERVE))
        set |= GR_SET_SERVE;
    return set;
}

// The stations raise their slowpoke signal on the display's event server.
void raise_slowpoke(void *srv) { EVENTSRV_vsignal(static_cast<EVENTSRV *>(srv), GR_DISPLAY_SLOWPOKE_VSIG); }

int redraw_cb(void *arg) { return GrDisplay_redraw(static_cast<GrDisplay *>(arg)); }
int slowpoke_cb(void *arg) { return slowpoke_h(static_cast<GrDisplay *>(arg)); }
int blink_cb(void *arg) { return GrDisplay_blink_tick(static_cast<GrDisplay *>(arg)); }

// Takes the address of the field so that it can null it. That makes a repeated call harmless, as
// release and slowpoke_h need when a handler was never registered or is already gone.
void remove_handler(GrDisplay *d, EVENTSRV_HANDLER **h)
{
    if (*h)
        EVENTSRV_remove_handler(d->srv, *h);
    *h = nullptr;
}

// Shared by the destructor and the constructor's failure paths; kit_open says whether GrOpen
// succeeded and GrClose is due. The handlers go first, so that no redraw is left registered when
// the kit closes.
void release(GrDisplay *d, bool kit_open)
{
    remove_handler(d, &d->redraw_timer);
    remove_handler(d, &d->slowpoke_handler);
    remove_handler(d, &d->blink_timer);
    // The hook sits in settings that outlive the display. It is cleared only while it still holds
    // this file's function, so a different one installed since then stays.
    if (timer_settings.slowpoke_signal == raise_slowpoke) {
        timer_settings.slowpoke_signal = nullptr;
        timer_settings.slowpoke_signal_arg = nullptr;
    }
    if (kit_open)
        GrClose();
    GrDriver_release(&d->layout);
}

// The built-in background goes to the kit as a file of its own, removed
// again once drawn. Without it the screen starts on black.
void draw_builtin_background(GrDisplay *d)
{
    // mkstemp writes the real name over the X's, so this must be a writable array; the later
    // messages and unlink calls use the changed name.
    char path[] = "/tmp/zvorx_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("mkstemp(\"%s\") failed; the screen has no background picture", path);
        return;
    }
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only in the
    // failure branch must it be closed by hand.
    FILE *f = fdopen(fd, "w");
    if (!f) {
        ERRLOG_REPORT_ERRNO("fdopen() failed; the screen has no background picture");
        close(fd);
        unlink(path);
        return;
    }
    size_t size = (size_t)d->layout.background_size;
    bool written = fwrite(d->layout.background_data, 1, size, f) == size;
    // fclose comes first in the condition so that the stream is closed even after a short write.
    // It also flushes the buffer, so a full disk may show up only here.
    if (fclose(f) != 0 || !written) {
        ERRLOG_REPORT_ERRNO("Writing \"%s\" failed; the screen has no background picture", path);
        unlink(path);
        return;
    }
    GrDrawImageFromFile(d->background, d->gc, 0, 0, d->layout.screen_width, d->layout.screen_height, path, 0);
    unlink(path);
}

// Built-in data wins over a file name. Only a layout with neither is an error and makes the
// constructor fail; a temporary file that could not be written still returns 0.
int draw_background(GrDisplay *d)
{
    if (d->layout.background_data) {
        draw_builtin_background(d);
        return 0;
    }
    if (!d->layout.background_fname || !*d->layout.background_fname) {
        ERRLOG_REPORT("No background image file was specified.");
        return -1;
    }
    // The path is allocated and freed here. When it is null nothing is drawn and the result is
    // still 0, since free accepts null.
    char *path = INIT_path(d->layout.background_fname, "images/system/");
    if (path)
        GrDrawImageFromFile(d->background, d->gc, 0, 0, d->layout.screen_width, d->layout.screen_height, path, 0);
    free(path);
    return 0;
}

void set_colours(GrDisplay *d, GR_COLOR fg, GR_COLOR bg)
{
    GrSetGCForeground(d->gc, fg);
    GrSetGCBackground(d->gc, bg);
}

// The result of STATION_GROUP_current_time picks the content: 0 is a running time, 1 the exception
// picture, and anything else falls back to the last time kept by the group.
void draw_current_time(GrDisplay *d, const DAYSEG *seg)
{
    const GrDriver &l = d->layout;
    char text[16];
    TIMER_usec t;
    switch (STATION_GROUP_current_time(d->group, &t)) {
    case 0:
        set_colours(d, colour_of(DAYSEG_colour_current(seg, t)), BLACK);
        GrDisplay_draw_text(d, &l.currentTime, &l.big, time_text(text, sizeof text, t));
        break;
    case 1:
        set_colours(d, WHITE, BLACK);
        // The picture fills the whole window and is drawn with background painting on, so its
        // clear bits cover the old digits and no background copy is needed first.
        GrBitmap(d->draw, d->gc, l.currentTime.x, l.currentTime.y, l.currentTime.width, l.currentTime.height,
                 l.exception_picture);
        break;
    default:
        // last_time and last_colour are used only when the count is above zero; otherwise the
        // window shows the green no-time text.
        if (d->group->count > 0) {
            set_colours(d, colour_of(d->group->last_colour), BLACK);
            time_text(text, sizeof text, d->group->last_time);
        } else {
            set_colours(d, GREEN, BLACK);
            no_time(text, sizeof text);
        }
        GrDisplay_draw_text(d, &l.currentTime, &l.big, text);
    }
}

void draw_average_and_goal(GrDisplay *d, const DAYSEG *seg)
{
    const GrDriver &l = d->layout;
    char text[16];
    if (l.flags & GR_AVERAGE_TIME_FLG) {
        TIMER_usec avg;
        if (STATION_GROUP_average(d->group, &avg) != 0) {
            set_colours(d, GREEN, BLACK);
            no_time(text, sizeof text);
        } else {
            set_colours(d, colour_of(DAYSEG_colour_average(seg, avg)), BLACK);
            time_text(text, sizeof text, avg);
        }
        GrDisplay_draw_text(d, &l.averageTime, &l.medium, text);
    }
    if (l.flags & GR_PERCENT_GOAL_FLG) {
        unsigned pct;
        if (STATION_GROUP_percent_goal_met(d->group, &pct) != 0) {
            set_colours(d, GREEN, BLACK);
            snprintf(text, sizeof text, "---%%");
        } else {
            set_colours(d, colour_of(DAYSEG_colour_percent(seg, pct)), BLACK);
            // Pads to two digits so that the width changes only at 100: 7 gives "07%", 45 gives
            // "45%", 100 gives "100%".
            snprintf(text, sizeof text, pct < 100 ? "%02u%%" : "%u%%", pct);
        }
        GrDisplay_draw_text(d, &l.percentGoal, &l.medium, text);
    }
}

// Moves each car a little towards its place in its station's queue and draws it. The position is
// kept in the vehicle between redraws, so the motion depends on how often this runs.
void draw_cars(GrDisplay *d, const DAYSEG *seg)
{
    const GrDriver &l = d->layout;
    // Wipes the cars of the previous frame. Unused regions have no size and are skipped.
    for (const GrRect &r : l.car_regions)
        if (r.width > 0 && r.height > 0)
            GrCopyArea(d->draw, d->gc, r.x, r.y, r.width, r.height, d->background, r.x, r.y, GR_MODE_COPY);
    if (!l.position || !l.station_distance)
        return;
    // With background painting off, the clear bits of a car picture let the lane show through. It
    // must be on again afterwards, because the digits rely on it to cover what lies beneath.
    GrSetGCUseBackground(d->gc, 0);
    for (STATION *s : d->group->stations) {
        int distance = l.station_distance(&l, s->type);
        // The first car stands at the station when it is occupied, otherwise one car length before
        // it. Each further car lines up one car width behind: with a station at 300 and cars 20
        // wide, an occupied station gives 300, 280, 260.
        int target = (s->flags & STATION_OCCUPIED_FLG) ? distance : distance - GRPIC_CAR;
        for (VEHICLE *v : s->vehicleQ) {
            // A car seen for the first time appears at the station's own distance and moves to its
            // queue place from there.
            if (!(v->flags & VEHICLE_ON_SCREEN_FLG)) {
                v->flags |= VEHICLE_ON_SCREEN_FLG;
                v->screen_distance = distance;
            }
            GrSetGCForeground(d->gc, colour_of(DAYSEG_colour_current(seg, VEHICLE_time(v))));
            int gap = target - v->screen_distance;
            // At most 10 units per redraw in either direction: a car at 300 with its target at 340
            // needs four redraws, and one 6 units away arrives in a single step.
            v->screen_distance += gap > 10 ? 10 : gap < -10 ? -10 : gap;
            int x, y;
            double heading;
            // A car where the path has no position (behind a custom path's
            // start, say) is not drawn.
            if (l.position(&l, &x, &y, &heading, v->screen_distance) == 0)
                GrBitmap(d->draw, d->gc, x - l.car_width / 2, y - l.car_height / 2, l.car_width, l.car_height,
                         l.cars[GrPath_car_picture(heading)]);
            target -= l.car_width;
        }
    }
    GrSetGCUseBackground(d->gc, 1);
}

// The pre-serve station's window: the time of the car on its loop, red past
// its threshold, or the last such time.
void draw_preserve(GrDisplay *d, const STATION *s, const GrRect *r)
{
    char text[16];
    TIMER_usec t;
    if (STATION_time_on(s, &t) == 0) {
        // Only the foreground changes to red; otherwise the green set by draw_stations stays in
        // force.
        if (STATION_over_preserve(s, t))
            GrSetGCForeground(d->gc, RED);
        GrDisplay_draw_text(d, r, &d->layout.small, time_text(text, sizeof text, t));
        // Remembered so that the figure stays on screen after the car has left the loop.
        d->preserve_last = t;
    } else if (d->preserve_last == 0) {
        GrDisplay_draw_text(d, r, &d->layout.small, no_time(text, sizeof text));
    } else {
        if (STATION_over_preserve(s, d->preserve_last))
            GrSetGCForeground(d->gc, RED);
        GrDisplay_draw_text(d, r, &d->layout.small, time_text(text, sizeof text, d->preserve_last));
    }
    set_colours(d, GREEN, BLACK);
}

// The station windows. Pay and pre-serve share one window: with both
// stations the window shows the pre-serve figure (the car waiting at the
// window, red past its threshold), as that is what the crew acts on.
void draw_stations(GrDisplay *d)
{
    const GrDriver &l = d->layout;
    // Looked up before the loop because the pay station may come first in the list; it must
    // already know that the shared window belongs to pre-serve.
    bool preserve = STATION_GROUP_find(d->group, STATION_PRESERVE) != nullptr;
    for (const STATION *s : d->group->stations) {
        const GrRect *r = nullptr;
        uint32_t bit = 0;
        switch (s->type) {
        case STATION_ORDER:
            r = &l.orderAverageTime, bit = GR_ORDER_AVERAGE_FLG;
            break;
        case STATION_PAY:
            if (!preserve)
                r = &l.payAverageTime, bit = GR_PAY_AVERAGE_FLG;
            break;
        case STATION_PRESERVE:
            r = &l.payAverageTime, bit = GR_PAY_AVERAGE_FLG;
            break;
        case STATION_SERVE:
            r = &l.pickupAverageTime, bit = GR_PICKUP_AVERAGE_FLG;
            break;
        }
        // A station without a window, such as the preview station or a pay station that gave way
        // to pre-serve, leaves r null.
        if (!r || !(l.flags & bit))
            continue;
        GrSetGCUseBackground(d->gc, 1);
        set_colours(d, GREEN, BLACK);
        if (s->type == STATION_PRESERVE) {
            draw_preserve(d, s, r);
            continue;
        }
        char text[16];
        TIMER_usec avg;
        if (STATION_rolling_average(s, &avg) == 0)
            time_text(text, sizeof text, avg);
        else
            no_time(text, sizeof text);
        GrDisplay_draw_text(d, r, &l.small, text);
    }
}

// The window must be strictly taller than the digits. With big digits 60 high and medium ones 30,
// a height of 61 gets big, 60 medium and 30 small; small is also the fallback when nothing fits.
const GrDigits *set_for_height(const GrDriver &l, int height)
{
    if (height > l.big.digit_height)
        return &l.big;
    if (height > l.medium.digit_height)
        return &l.medium;
    return &l.small;
}

void draw_metrics(GrDisplay *d)
{
    const GrDriver &l = d->layout;
    set_colours(d, GREEN, BLACK);
    // Only the addresses of the texts are taken here, so the table can be built before the lock is
    // held.
    const struct {
        uint32_t bit;
        const GrRect *r;
        const char *text;
    } windows[] = {
        {GR_CPH_LAST_HOUR_FLG, &l.cphLastHour, d->cph_last_hour},
        {GR_CPH_PREDICTED_FLG, &l.cphPredicted, d->cph_predicted},
        {GR_TOTAL_CARS_TODAY_FLG, &l.totalCarsToday, d->total_cars_today},
        {GR_ORDER_TO_DELIVER_TODAY_FLG, &l.orderToDeliverAverageTimeToday, d->order_to_deliver_avg_today},
        {GR_PICKUP_TODAY_FLG, &l.pickupAverageTimeToday, d->pickup_avg_today},
        {GR_ORDER_TODAY_FLG, &l.orderAverageTimeToday, d->order_avg_today},
    };
    // Held until the last text is drawn, so the metrics thread cannot change a text halfway
    // through its drawing.
    std::lock_guard<std::mutex> lock(d->metrics_lock);
    for (const auto &w : windows)
        if (l.flags & w.bit)
            GrDisplay_draw_text(d, w.r, set_for_height(l, w.r->height), w.text);
}

} // namespace

GrDisplay *GrDisplay_constructor(GrDisplay *d, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts,
                                 CFG_DICT *config)
{
    d->flags = 0;
    d->screen_info = {};
    d->window = d->draw = d->background = d->gc = 0;
    // release removes whichever handlers are not null, so these must be cleared before the first
    // path that calls it.
    d->redraw_timer = d->slowpoke_handler = d->blink_timer = nullptr;
    d->blink_count = 0;
    d->preserve_last = 0;
    // Empty texts make draw_metrics show bare background until the metrics thread has written its
    // first figures.
    d->cph_last_hour[0] = d->cph_predicted[0] = d->total_cars_today[0] = 0;
    d->order_to_deliver_avg_today[0] = d->pickup_avg_today[0] = d->order_avg_today[0] = 0;
    d->group = group;
    d->loops = loops;
    d->dayparts = dayparts;
    d->srv = &thread_eventsrv;

    const char *message;
    int layout = GrPreset_choose(CFG_DICT_query_single(config, "showCars"), station_set(group), &message);
    // Nothing has been registered or opened at this point, so there is nothing to release.
    if (layout == GR_LAYOUT_REFUSED) {
        ERRLOG_REPORT("%s", message);
        return nullptr;
    }
    if (layout == GR_LAYOUT_DEFAULT)
        GrDriver_default_get(&d->layout);
    else if (layout == GR_LAYOUT_CUSTOM)
        GrDriver_custom_get(&d->layout, config);
    else
        GrDriver_preset_get(&d->layout, layout);

    // The first redraw is due at once. The default layout draws no cars and makes do with 5 frames
    // a second; the others run at 10 so that cars move more smoothly.
    struct timeval now = {0, 0}, period = {0, layout == GR_LAYOUT_DEFAULT ? 200000 : 100000};
    d->redraw_timer = EVENTSRV_register_timer_handler(d->srv, 10, &now, &period, redraw_cb, d);
    d->slowpoke_handler = EVENTSRV_register_vsig_handler(d->srv, 100, GR_DISPLAY_SLOWPOKE_VSIG, slowpoke_cb, d);
    if (!d->redraw_timer || !d->slowpoke_handler) {
        ERRLOG_REPORT("EVENTSRV_register_handler() failed.");
        release(d, false);
        return nullptr;
    }
    timer_settings.slowpoke_signal = raise_slowpoke;
    timer_settings.slowpoke_signal_arg = d->srv;
    if (GrOpen() == -1) {
        release(d, false);
        return nullptr;
    }
    GrSetPortraitMode(0);
    GrGetScreenInfo(&d->screen_info);
    // In Nano-X a timeout of -1 turns the screen saver off; 0 would start it immediately.
    GrSetScreenSaverTimeout(-1);
    const int cols = d->screen_info.cols, rows = d->screen_info.rows;
    d->window = GrNewWindow(GR_ROOT_WINDOW_ID, 0, 0, cols, rows, 0, BLACK, BLACK);
    d->draw = GrNewPixmap(cols, rows, nullptr);
    d->gc = GrNewGC();
    GrMapWindow(d->window);
    // Bitmaps then paint their clear bits in the background colour, which the digits and icons
    // count on.
    GrSetGCUseBackground(d->gc, 1);
    d->background = GrNewPixmap(cols, rows, nullptr);
    // From here on the kit is open, so release must close it; the window, pixmaps and context go
    // with that connection.
    if (!d->window || !d->draw || !d->gc || !d->background || draw_background(d) != 0) {
        release(d, true);
        return nullptr;
    }
    // A redraw repaints only the parts that change, so the rest of the frame has to be in the
    // pixmap from the start.
    GrCopyArea(d->draw, d->gc, 0, 0, cols, rows, d->background, 0, 0, GR_MODE_COPY);
    return d;
}

GrDisplay *GrDisplay_destructor(GrDisplay *d)
{
    release(d, true);
    return d;
}

int GrDisplay_redraw(GrDisplay *d)
{
    const GrDriver &l = d->layout;
    const DAYSEG *seg = DAYSEG_DICT_lookup(d->dayparts, time(nullptr));
    // Having no day segment counts as closed. The picture goes straight to the window, and the
    // flag keeps it from being drawn again on each tick; the full copy of the first open redraw
    // then covers it.
    if (!seg || (seg->flags & DAYSEG_CLOSED_FLG)) {
        if (d->flags & GR_DISPLAY_CLOSED_FLG)
            return 0;
        set_colours(d, DARK_RED, BLACK);
        GrBitmap(d->window, d->gc, 0, 0, GRPIC_SCREEN_W, GRPIC_SCREEN_H, GRPIC_closed);
        d->flags |= GR_DISPLAY_CLOSED_FLG;
        return 0;
    }
    d->flags &= ~GR_DISPLAY_CLOSED_FLG;
    for (unsigned k = 1; k <= 4; k++) {
        if (LOOP_SET_is_on(d->loops, k))
            set_colours(d, BLACK, YELLOW);
        else
            set_colours(d, WHITE, BLACK);
        // Loops count from 1 but icons from 0: with loops_x 10 and a step of 40 the icons stand at
        // 10, 50, 90 and 130.
        GrBitmap(d->draw, d->gc, l.loops_x + (int)(k - 1) * l.loop_step, l.loops_y, l.loop_icon_width,
                 l.loop_icon_height, l.loop_icons[k - 1]);
    }
    if (d->flags & GR_DISPLAY_BLINK_ON_FLG) {
        set_colours(d, BLACK, YELLOW);
        GrBitmap(d->draw, d->gc, l.slowpoke_x, l.slowpoke_y, l.slowpoke_width, l.slowpoke_height, l.slowpoke_picture);
    } else {
        // The lit picture stays in the draw pixmap until the background is put back over it.
        GrCopyArea(d->draw, d->gc, l.slowpoke_x, l.slowpoke_y, l.slowpoke_width, l.slowpoke_height, d->background,
                   l.slowpoke_x, l.slowpoke_y, GR_MODE_COPY);
    }
    if (l.flags & GR_CURRENT_TIME_FLG)
        draw_current_time(d, seg);
    draw_average_and_goal(d, seg);
    // draw_cars restores whole regions of background, so the station and metric windows are drawn
    // after it and stay on top where they overlap.
    if (l.flags & GR_CARS_FLG)
        draw_cars(d, seg);
    draw_stations(d);
    draw_metrics(d);
    GrCopyArea(d->window, d->gc, 0, 0, d->screen_info.cols, d->screen_info.rows, d->draw, 0, 0, GR_MODE_COPY);
    return 0;
}

// Clears the window, then centres the text in it with the colours now in the graphics context. An
// empty text just clears.
void GrDisplay_draw_text(GrDisplay *d, const GrRect *r, const GrDigits *set, const char *text)
{
    GrCopyArea(d->draw, d->gc, r->x, r->y, r->width, r->height, d->background, r->x, r->y, GR_MODE_COPY);
    int n = (int)strlen(text);
    if (n == 0)
        return;
    auto width_of = [set](char c) {
        return c == ':' ? set->colon_width : c == '%' ? set->percent_width : set->digit_width;
    };
    int sum = 0;
    for (int i = 0; i < n; i++)
        sum += width_of(text[i]);
    // Spreads the spare room over n + 1 gaps but caps the gap at an eighth of a digit. With digits
    // 16 wide and a colon of 8, "1:23" takes 56: in a window of 100, even is 9, so the gap is 2
    // and the margin 19; in one of 60, both are 1. A text much too wide makes even negative and
    // pulls the characters together.
    int max_gap = set->digit_width / 8;
    int even = (int)((double)(r->width - sum) / (n + 1) + 0.5);
    int gap, margin;
    if (even > max_gap) {
        gap = max_gap;
        margin = (r->width - sum - max_gap * (n - 1)) / 2;
    } else {
        gap = margin = even;
    }
    int x = r->x + margin, y = r->y + (r->height - set->digit_height) / 2;
    for (int i = 0; i < n; i++) {
        char c = text[i];
        // Any other character, such as a space, has no picture but still takes up a digit's width.
        const GR_BITMAP *picture = c == '-'               ? set->dash
                                   : c == ':'             ? set->colon
                                   : c == '%'             ? set->percent
                                   : c >= '0' && c <= '9' ? set->digits[c - '0']
                                                          : nullptr;
        int w = width_of(c);
        if (picture)
            GrBitmap(d->draw, d->gc, x, y, w, set->digit_height, picture);
        x += w + gap;
    }
}

// Starts the blinking, or starts it over. The old timer is removed first, so a second slowpoke
// during the blinking resets the count instead of leaving two timers toggling the flag.
int slowpoke_h(GrDisplay *d)
{
    if (debug_mode)
        ERRLOG_REPORT("%s()", "slowpoke_h");
    d->blink_count = 0;
    d->flags |= GR_DISPLAY_BLINK_ON_FLG;
    remove_handler(d, &d->blink_timer);
    struct timeval now = {0, 0}, period = {0, 500000};
    d->blink_timer = EVENTSRV_register_timer_handler(d->srv, 100, &now, &period, blink_cb, d);
    return 0;
}

int GrDisplay_blink_tick(GrDisplay *d)
{
    // Six ticks toggle the flag, which brings it back to the lit state slowpoke_h set, so the
    // seventh has to clear it before removing the timer. At 500 ms a tick that is 3 s from first
    // to last.
    if (d->blink_count == 6) {
        d->flags &= ~GR_DISPLAY_BLINK_ON_FLG;
        remove_handler(d, &d->blink_timer);
        return 0;
    }
    d->flags ^= GR_DISPLAY_BLINK_ON_FLG;
    d->blink_count++;
    return 0;
}
