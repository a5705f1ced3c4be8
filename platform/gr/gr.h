// The graphics kit of the timer display: windows, off-screen pixmaps and
// graphics contexts drawn in memory. Drawing into a mapped window is what
// the screen shows: each such drawing that changes the screen is presented
// to the framebuffer (FRAMEBUFFER, default /dev/fb0) when it opened, and to
// ZV_SCREEN_DUMP as "<program>-NNNN.ppm" when that names a directory.
//
// Colours are 0x00BBGGRR. Every operation is clipped to its source and its
// destination. One thread uses the kit.
#pragma once
#include <cstdint>

typedef uint32_t GR_ID;
typedef GR_ID GR_DRAW_ID; // a window or a pixmap
typedef GR_ID GR_WINDOW_ID;
typedef GR_ID GR_GC_ID;
typedef uint32_t GR_COLOR;
typedef int GR_COORD;
typedef int GR_SIZE;
typedef int GR_BOOL;
// Monochrome pictures: rows of 16-bit words, the most significant bit the
// leftmost pixel, each row padded to a whole word.
typedef uint16_t GR_BITMAP;

#define GR_ROOT_WINDOW_ID ((GR_WINDOW_ID)1)
#define GR_RGB(r, g, b) ((GR_COLOR)(((b)&0xff) << 16 | ((g)&0xff) << 8 | ((r)&0xff)))
// GrCopyArea's only operation: the source replaces the destination.
#define GR_MODE_COPY 0

struct GR_SCREEN_INFO {
    GR_COORD rows, cols; // pixels
    int bpp;             // of the framebuffer, 32 without one
    int portrait;        // the mode last set
};

// Opens the kit: the screen is the framebuffer's visible size, or 1280 x 1024
// without a framebuffer. 1 when open, -1 on failure (logged).
int GrOpen(void);
// Releases every window, pixmap and context and the framebuffer; returns.
void GrClose(void);
void GrGetScreenInfo(GR_SCREEN_INFO *info);
// Only 0 (landscape, no rotation) is supported; another mode is logged once.
void GrSetPortraitMode(int portrait);
// Seconds of idleness before the screen saver; -1 or 0 turn it off. The kit
// has no input devices, so no screen saver ever starts; the value is kept.
void GrSetScreenSaverTimeout(int timeout);

// A window of the parent (the root window is the whole screen), cleared to
// background; shown once mapped. 0 on failure.
GR_WINDOW_ID GrNewWindow(GR_WINDOW_ID parent, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height,
                         GR_SIZE border_size, GR_COLOR background, GR_COLOR border_colour);
// A pixmap; data, when given, holds width x height colours row by row,
// else the pixmap is black. 0 on failure.
GR_DRAW_ID GrNewPixmap(GR_SIZE width, GR_SIZE height, const GR_COLOR *data);
// A context with foreground white, background black, background used. 0 on
// failure.
GR_GC_ID GrNewGC(void);
void GrMapWindow(GR_WINDOW_ID wid);

void GrSetGCForeground(GR_GC_ID gc, GR_COLOR colour);
void GrSetGCBackground(GR_GC_ID gc, GR_COLOR colour);
void GrSetGCUseBackground(GR_GC_ID gc, GR_BOOL use);

// Set bits in the foreground colour; clear bits in the background colour
// when the context uses it, else left as they were.
void GrBitmap(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height, const GR_BITMAP *bits);
// Copies width x height pixels from (srcx, srcy) of src to (x, y) of id.
void GrCopyArea(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height, GR_DRAW_ID src,
                GR_COORD srcx, GR_COORD srcy, unsigned long op);
// Draws a JPEG file scaled to width x height (its own size when either is
// 0 or less). A file that is not a regular file, too large, of a size out of
// range or not decodable draws nothing and is logged.
void GrDrawImageFromFile(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height,
                         const char *path, int flags);
