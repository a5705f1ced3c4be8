// Screen dumps: when ZV_SCREEN_DUMP names a directory, every flipped screen
// is also written there as a binary PPM (gzip-compressed when
// ZV_SCREEN_DUMP_GZIP is set), numbered <program>-0001.ppm, ... Display
// thread only.
#pragma once
#include <directfb.h>

// Reads the environment; 0 when dumping is off or set up.
int SCREENDUMP_init(const char *program, int width, int height);
int SCREENDUMP_enabled(void);
// Copies the screen as shown (the whole surface, or rgn) into the dump's
// copy. A locked flipping surface gives what is on the glass.
void SCREENDUMP_capture(IDirectFBSurface *sfc, const DFBRegion *rgn);
// Called after the flip: captures and writes the screen. A whole-screen flip is always
// written; a region flip (a scrolling greeting, the moving screen saver) at
// most once a second, so a running screen does not fill the disk.
void SCREENDUMP_write(IDirectFBSurface *sfc, int whole);
void SCREENDUMP_shutdown(void);
