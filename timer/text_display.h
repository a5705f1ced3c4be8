#pragma once
// The terminal display of the timer: loop states, the current vehicle time
// and the station-group dump, redrawn every 200 ms.
#include <cstdio>
#include <string>

#include "day_segment.h"
#include "loop_set.h"
#include "station_group.h"

struct TEXT_DISPLAY {
    STATION_GROUP *group;
    LOOP_SET *loops;
    DAYSEG_DICT *dayparts;
    // Where TEXT_DISPLAY_show writes: never waited on (TEXT_DISPLAY_set_output).
    int fd;
    int own_fd;        // fd is our own opening of the output, closed with the display
    int is_socket;     // written with send(MSG_DONTWAIT)
    int nonblocking;   // fd never blocks; otherwise it is polled before each write
    std::string frame; // the frame being written
    size_t written;    // bytes of frame already out
    unsigned dropped;  // frames dropped because nothing read the output
};

// Null only for a null display. The caller arms the 200 ms redraw timer.
// The display writes to standard output until TEXT_DISPLAY_set_output.
TEXT_DISPLAY *TEXT_DISPLAY_create(TEXT_DISPLAY *d, STATION_GROUP *group, LOOP_SET *loops, DAYSEG_DICT *dayparts);
TEXT_DISPLAY *TEXT_DISPLAY_destructor(TEXT_DISPLAY *d);
// Draws one frame on out.
void TEXT_DISPLAY_redraw(TEXT_DISPLAY *d, FILE *out);

// Writes the frames of TEXT_DISPLAY_show to fd without ever waiting for it: a
// pipe or terminal is opened again as our own non-blocking description (so
// that the shell sharing it keeps its blocking mode), a socket is written
// with MSG_DONTWAIT.
void TEXT_DISPLAY_set_output(TEXT_DISPLAY *d, int fd);
// One redraw on the output. A frame is written whole, part now and the rest
// at the next redraw when the reader is slow; a redraw that finds the last
// frame still not out is dropped (counted, and logged the first time), so a
// terminal or pipe nobody reads never holds up the timer. Output errors are
// ignored.
void TEXT_DISPLAY_show(TEXT_DISPLAY *d);
