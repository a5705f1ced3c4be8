#pragma once
// Pad-file playback: the pad recorder's CSV report read as detector events
// and replayed in real time or on a virtual clock.
#include <cstdio>
#include <vector>

#include "loop_set.h"
#include "station_group.h"

struct PAD_EVENT {
    unsigned pad;            // detector loop number
    unsigned long long when; // seconds after the earliest event
    int on;
};

typedef std::vector<PAD_EVENT> PAD_EVENTS;

// Reads the CSV report at path into events (sorted, earliest first, times
// relative to the earliest). Null when the file cannot be opened. Bad lines
// are reported on standard error and skipped.
PAD_EVENTS *PAD_FILE_read(PAD_EVENTS *events, const char *path);
// The same from an open stream; name is used in the messages on err.
PAD_EVENTS *PAD_FILE_read_stream(PAD_EVENTS *events, FILE *in, const char *name, FILE *err);
void PAD_EVENT_print(const PAD_EVENT *e, FILE *out);

struct PAD_PLAYER {
    const PAD_EVENTS *events;
    LOOP_SET *loops;
    STATION_GROUP *group;
    int loop_file;
    size_t step;
    TIMER_usec start;        // real time: timer clock at the first step
    TIMER_usec base;         // fast: virtual clock at the first step
    unsigned long long last; // fast: time of the last event played
};

void PAD_PLAYER_init(PAD_PLAYER *p, const PAD_EVENTS *events, LOOP_SET *loops, STATION_GROUP *group, int loop_file);
// One 100 ms step of real-time playback: 1 when playback is over.
int PAD_PLAYER_realtime_step(PAD_PLAYER *p);
// One step of fast playback, printing to out; *next_delay_ms is the delay
// before the next step. 1 when playback is over.
int PAD_PLAYER_fast_step(PAD_PLAYER *p, FILE *out, int *next_delay_ms);
