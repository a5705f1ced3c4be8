// ZVCONF: the order display's keys of zv.conf, and the legacy day schedule
// (day type and day part of a moment) computed from its tod_ times.
#pragma once
#include <cstdio>
#include <ctime>

#include "runtime/ptrvec.h"

enum { ZVCONF_SUN = 0, ZVCONF_WEEK = 1, ZVCONF_FRI = 2, ZVCONF_SAT = 3 };
enum { ZVCONF_BREAK = 0, ZVCONF_LUNCH = 1, ZVCONF_DINNER = 2, ZVCONF_CLOSED = 3 };

struct ZVCONF_WINDOW {
    int x1, y1, x2, y2; // first and last pixel, both inclusive
};
struct ZVCONF_DIMENSION {
    int width, height;
};

struct ZVCONF_POP {
    char *graphic_fname;
    double display_sec;
};
struct ZVCONF_SUGG {
    int value;
    char *graphic_fname;
    char *message;
};

struct ZVCONF_SCREEN_WINDOWS {
    ZVCONF_WINDOW image_window, receipt_window, tax_window, total_window, pitch_window;
    int timeout_secs;
};

struct ZVCONF {
    char *database_file;
    int orderPad;
    int vehicle_detect;
    int display_mode;
    ZVCONF_DIMENSION screen_dimensions;
    char *display_font_ps, *display_font_os, *display_font_ts;
    int screen_saver_fg, screen_saver_bg;
    PTRVEC screen_saver_text;
    int screen_saver_mode;
    double screen_saver_pop_delay;
    PTRVEC pop[4][4]; // [day type][day part] of ZVCONF_POP*
    char *message[4];
    int show_tax, show_total;
    ZVCONF_SCREEN_WINDOWS order_scr;
    int show_total_screen, unit_price_enabled;
    double total_screen_to;
    PTRVEC sugg[4]; // [day part] of ZVCONF_SUGG*
    struct {
        ZVCONF_WINDOW image_window, total_window, pitch_window;
    } total_scr;
    int tod[4][4]; // [day type][day part], seconds after midnight
};

ZVCONF *ZVCONF_constructor(ZVCONF *cfg);
int ZVCONF_read(ZVCONF *cfg, const char *path);
void ZVCONF_clear(ZVCONF *cfg);
ZVCONF *ZVCONF_destructor(ZVCONF *cfg);
int ZVCONF_print(ZVCONF *cfg, FILE *out);
int ZVCONF_get_legacy_schedule_ndxs(const ZVCONF *cfg, int *day_type, int *day_part, const time_t *when);
const char *ZVCONF_day_type_name(int day_type);
const char *ZVCONF_day_part_name(int day_part);
ZVCONF_POP *ZVCONF_POP_parse(ZVCONF_POP *pop, const char *text);
ZVCONF_SUGG *ZVCONF_SUGG_parse(ZVCONF_SUGG *sugg, const char *text);
void ZVCONF_SUGG_destructor(ZVCONF_SUGG *sugg);
