#include "text_display.h"

static unsigned redraw_count;

TEXT_DISPLAY *TEXT_DISPLAY_create(TEXT_DISPLAY *d, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts)
{
    if (!d)
        return nullptr;
    d->group = group;
    d->loops = loops;
    d->dayparts = dayparts;
    return d;
}

TEXT_DISPLAY *TEXT_DISPLAY_destructor(TEXT_DISPLAY *d) { return d; }

void TEXT_DISPLAY_redraw(TEXT_DISPLAY *d, FILE *out)
{
    fprintf(out, "\33[2J\33[;H");
    fprintf(out, "Display Update %u\n", redraw_count++);
    const DAYSEG *seg = DAYSEG_DICT_lookup(d->dayparts, (time_t)TIMER_whole_secs(TIMER_wall_now()));
    for (unsigned loop = 1; loop <= 4; loop++) {
        if (LOOP_SET_is_on(d->loops, loop))
            fprintf(out, " \33[7mL%u\33[m", loop);
        else
            fprintf(out, " L%u", loop);
    }
    fputc('\n', out);
    TIMER_usec t;
    int r = STATION_GROUP_current_time(d->group, &t);
    unsigned secs = r >= 0 ? (unsigned)TIMER_whole_secs(t) : 0;
    if (r == 0) {
        fputs(DAYSEG_ansi_colour(seg ? DAYSEG_colour_current(seg, t) : DAYSEG_GREEN), out);
        fprintf(out, "Current vehicle time= %u:%02u\n\033[m", secs / 60, secs % 60);
    } else if (r == 1) {
        fprintf(out, "Current vehicle time= %u:%02u *\n", secs / 60, secs % 60);
    } else {
        fprintf(out, "Current vehicle time= --:--\n");
    }
    STATION_GROUP_print(d->group, out, seg);
    fflush(out);
}
