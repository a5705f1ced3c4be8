/*
 * Turns a comma-separated report of pad ON and OFF times into a sorted list of events and plays
 * that list into a LOOP_SET. The reader makes up to two events per line, sorts them and rebases
 * their times to the earliest. A PAD_PLAYER then walks the list by its step index, either paced by
 * the timer clock or by moving a virtual clock forward itself. The player borrows the events,
 * loops and group, so they must outlive it, and PAD_PLAYER_init must run before the first step.
 */
#include "pad.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "msg.h"

enum { PAD_LINE_MAX = 1023 };

// " \"%u/%u/%u %u:%u:%u\"" as local time; -1 when the field holds no time.
static long long parse_pad_time(const char *field)
{
    unsigned y, mo, d, h, mi, s;
    if (sscanf(field, " \"%u/%u/%u %u:%u:%u\"", &y, &mo, &d, &h, &mi, &s) != 6)
        return -1;
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return -1;
    struct tm tm = {};
    tm.tm_year = (int)y - 1900;
    tm.tm_mon = (int)mo - 1;
    tm.tm_mday = (int)d;
    tm.tm_hour = (int)h;
    tm.tm_min = (int)mi;
    tm.tm_sec = (int)s;
    // -1 has mktime work out from the date whether daylight saving applies; the 0 left by the
    // initialiser would shift summer times in zones that use it.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    return t == (time_t)-1 ? -1 : (long long)t;
}

// Reads one line of at most PAD_LINE_MAX characters; the rest of a longer
// line is dropped. 0 at the end of the input.
static int read_line(FILE *in, char *buf)
{
    size_t n = 0;
    int c;
    // Reading goes on past the limit so that the tail of a long line is not taken for the next
    // line.
    while ((c = getc(in)) != EOF && c != '\n')
        if (n < PAD_LINE_MAX)
            buf[n++] = (char)c;
    buf[n] = '\0';
    return c != EOF || n > 0;
}

PAD_EVENTS *PAD_FILE_read_stream(PAD_EVENTS *events, FILE *in, const char *name, FILE *err)
{
    struct Timed {
        PAD_EVENT ev;
        long long at;
    };
    std::vector<Timed> read;
    char line[PAD_LINE_MAX + 1];
    unsigned lineno = 0;
    while (read_line(in, line)) {
        lineno++;
        char copy[PAD_LINE_MAX + 1];
        // strtok_r writes terminators into its input, so it gets a copy and line stays whole for
        // the messages.
        memcpy(copy, line, sizeof copy);
        char *fields[4] = {};
        char *save = nullptr;
        int nf = 0;
        for (char *tok = strtok_r(copy, ",", &save); tok && nf < 4; tok = strtok_r(nullptr, ",", &save))
            fields[nf++] = tok;
        if (nf == 0)
            continue;
        unsigned pad;
        int r = LOOP_SET_parse(fields[0], &pad);
        if (r < 0) {
            fprintf(err, "%s:%u - pad number is not a positive integer: \"%s\"\n", name, lineno, line);
            fflush(err);
            continue;
        }
        if (r > 0) {
            fprintf(err, "%s:%u - pad number %s is not a loop from 1 to 5: \"%s\"\n", name, lineno, fields[0], line);
            fflush(err);
            continue;
        }
        long long on = nf > 2 ? parse_pad_time(fields[2]) : -1, off = nf > 3 ? parse_pad_time(fields[3]) : -1;
        if (on >= 0 && off >= 0 && off < on) {
            fprintf(err, "%s:%u - pad OFF time is before its ON time: \"%s\"\n", name, lineno, line);
            fflush(err);
            continue;
        }
        // ON goes in before OFF, and the stable sort keeps that order when both fall in the same
        // second. Reversed, STATION_loop_h would ignore the OFF and the loop would stay occupied.
        if (on >= 0)
            read.push_back(Timed{PAD_EVENT{pad, 0, 1}, on});
        if (off >= 0)
            read.push_back(Timed{PAD_EVENT{pad, 0, 0}, off});
    }
    std::stable_sort(read.begin(), read.end(), [](const Timed &a, const Timed &b) { return a.at < b.at; });
    events->clear();
    if (read.empty())
        return events;
    long long first = read.front().at;
    events->reserve(read.size());
    for (Timed &t : read) {
        // With events at 12:00:05, 12:00:07 and 12:00:09, when becomes 0, 2 and 4.
        t.ev.when = (unsigned long long)(t.at - first);
        events->push_back(t.ev);
    }
    return events;
}

PAD_EVENTS *PAD_FILE_read(PAD_EVENTS *events, const char *path)
{
    if (!events || !path)
        return nullptr;
    FILE *in = fopen(path, "r");
    if (!in) {
        MSG_print("cannot open \"%s\": %s", path, strerror(errno));
        return nullptr;
    }
    PAD_EVENTS *r = PAD_FILE_read_stream(events, in, path, stderr);
    fclose(in);
    return r;
}

void PAD_EVENT_print(const PAD_EVENT *e, FILE *out)
{
    fprintf(out, "PAD_EVENT: pad= %u, when= %llu, %s\n", e->pad, e->when, e->on ? "On" : "Off");
}

void PAD_PLAYER_init(PAD_PLAYER *p, const PAD_EVENTS *events, LOOP_SET *loops, STATION_GROUP *group, int loop_file)
{
    *p = PAD_PLAYER{};
    p->events = events;
    p->loops = loops;
    p->group = group;
    p->loop_file = loop_file;
}

int PAD_PLAYER_realtime_step(PAD_PLAYER *p)
{
    if (p->events->empty())
        return 1;
    // Paced on the timer clock: a step of the wall clock neither stalls
    // playback nor plays a stretch of the file at once.
    TIMER_usec now = TIMER_now();
    // The first event has when 0 and so plays at once. When a looping file wraps to step 0, the
    // next call sets a new start here, which keeps the second pass from running against the old
    // one.
    if (p->step == 0)
        p->start = now;
    const PAD_EVENT &e = (*p->events)[p->step];
    if (now < p->start + (TIMER_usec)e.when * TIMER_USEC_PER_SEC)
        return 0;
    if (timer_settings.debug) {
        printf("Executing #%u: ", (unsigned)p->step);
        PAD_EVENT_print(&e, stdout);
    }
    LOOP_SET_set(p->loops, e.pad, e.on);
    // One event at most is played per call, so events of the same second go out on successive
    // steps. After the last one without loop_file, step equals the event count and the caller must
    // not step again.
    p->step++;
    if (p->step < p->events->size())
        return 0;
    if (!p->loop_file)
        return 1;
    p->step = 0;
    if (timer_settings.debug)
        MSG_print("End of pad file reached, looping to beginning.");
    return 0;
}

int PAD_PLAYER_fast_step(PAD_PLAYER *p, FILE *out, int *next_delay_ms)
{
    if (p->step >= p->events->size())
        return 1;
    if (p->step == 0)
        p->base = TIMER_now();
    const PAD_EVENT &e = (*p->events)[p->step];
    // Ticks the group once for each second since the last event, so that wait limits and daypart
    // changes happen between events as they would in real time. From last 3 to when 7 it ticks at
    // 3, 4, 5 and 6; the event itself runs at 7.
    for (unsigned long long s = p->last; s < e.when; s++) {
        TIMER_set_virtual(p->base + (TIMER_usec)s * TIMER_USEC_PER_SEC);
        STATION_GROUP_tick(p->group);
    }
    TIMER_set_virtual(p->base + (TIMER_usec)e.when * TIMER_USEC_PER_SEC);
    LOOP_SET_set(p->loops, e.pad, e.on);
    time_t secs = (time_t)TIMER_whole_secs(TIMER_now());
    struct tm tm;
    // asctime_r ends its text with a newline, so the fallback carries one too and the print below
    // adds none.
    char when[64] = "?\n";
    if (localtime_r(&secs, &tm))
        asctime_r(&tm, when);
    fprintf(out, "========================================\n%s", when);
    PAD_EVENT_print(&e, out);
    STATION_GROUP_print(p->group, out, nullptr);
    *next_delay_ms = (p->step % 10 == 0) ? 50 : 0;
    p->step++;
    p->last = e.when;
    return 0;
}
