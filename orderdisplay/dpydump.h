// The order display's screen dumps (the shared writer of screendump.h): the
// primary surface as shown after each flip. Display thread only.
#pragma once
#include <directfb.h>

// Reads the environment; 0 when dumping is off or set up.
int DPYDUMP_init(const char *program, int width, int height);
// Copies the screen as shown (the whole surface, or rgn) into the dump's
// copy. A locked flipping surface gives what is on the glass.
void DPYDUMP_capture(IDirectFBSurface *sfc, const DFBRegion *rgn);
// Called after the flip: captures and writes the screen. A whole-screen flip is always
// written; a region flip (a scrolling greeting, the moving screen saver) at
// most once a second, so a running screen does not fill the disk.
void DPYDUMP_write(IDirectFBSurface *sfc, int whole);
void DPYDUMP_shutdown(void);
