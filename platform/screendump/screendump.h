// Screen dumps: when ZV_SCREEN_DUMP names a directory, a display writes each
// screen it presents there as a binary PPM (gzip-compressed when
// ZV_SCREEN_DUMP_GZIP is set and not "0"), numbered <program>-0001.ppm, ...
// Each file is written under a temporary name and renamed into place, so a
// reader never sees half a screen. One dump belongs to one thread.
#pragma once

struct SCREENDUMP;

// Null when dumping is off (ZV_SCREEN_DUMP unset or empty) or the size is
// not positive.
SCREENDUMP *SCREENDUMP_open(const char *program, int width, int height);
int SCREENDUMP_width(const SCREENDUMP *d);
int SCREENDUMP_height(const SCREENDUMP *d);
// The screen to write: width x height pixels, 3 bytes each (R, G, B), rows
// top to bottom. The caller fills it; it keeps its content between writes.
unsigned char *SCREENDUMP_rgb(SCREENDUMP *d);
// Writes the screen as the next numbered file. 0, or -1 when it could not be
// written (logged; the number is used up all the same).
int SCREENDUMP_write(SCREENDUMP *d);
// How many files have been numbered so far.
unsigned SCREENDUMP_count(const SCREENDUMP *d);
void SCREENDUMP_close(SCREENDUMP *d);
