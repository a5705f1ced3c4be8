/*
 * Copies the pixels of a DirectFB surface into a dump buffer of three bytes per pixel and hands
 * that buffer to the shared writer. DPYDUMP_init() sets the dump pointer, which is also the
 * switch: while it is null, capturing and writing return at once. DPYDUMP_write() decides whether
 * a dump is due, then captures the whole surface and writes it. The static state has no lock, so
 * the calls must stay on one thread.
 */
#include "dpydump.h"

#include <cstring>

#include "dpy.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "screendump.h"

// Drawing runs in DirectFB's renderer thread: wait for it before reading.
static void G_dfb_wait_idle(void)
{
    if (G.dpy.dfb)
        G.dpy.dfb->WaitIdle(G.dpy.dfb);
}

namespace {
SCREENDUMP *dump;
struct timeval last_write = {0, 0};
bool format_logged = false;

void copy_rows(const unsigned char *src, int pitch, DFBSurfacePixelFormat pf, int x1, int y1, int x2, int y2)
{
    int width = SCREENDUMP_width(dump);
    unsigned char *rgb = SCREENDUMP_rgb(dump);
    for (int y = y1; y <= y2; y++) {
        unsigned char *out = &rgb[((size_t)y * width + x1) * 3];
        const unsigned char *row = src + (size_t)y * pitch;
        for (int x = x1; x <= x2; x++, out += 3) {
            if (DFB_BYTES_PER_PIXEL(pf) == 4) {
                uint32_t v;
                memcpy(&v, row + (size_t)x * 4, 4);
                out[0] = v >> 16, out[1] = v >> 8, out[2] = v;
            } else {
                uint16_t v;
                memcpy(&v, row + (size_t)x * 2, 2);
                // Widens 5-6-5 bits by shifting alone, so full white 0xffff becomes 248, 252, 248.
                out[0] = (v >> 11 & 0x1f) << 3, out[1] = (v >> 5 & 0x3f) << 2, out[2] = (v & 0x1f) << 3;
            }
        }
    }
}
} // namespace

int DPYDUMP_init(const char *program, int width, int height)
{
    dump = SCREENDUMP_open(program, width, height);
    return 0;
}

void DPYDUMP_capture(IDirectFBSurface *sfc, const DFBRegion *rgn)
{
    if (!dump)
        return;
    DFBSurfacePixelFormat pf;
    if (sfc->GetPixelFormat(sfc, &pf) != DFB_OK)
        return;
    // Two bytes per pixel is not enough to go by, since other 16-bit formats place their colour
    // bits differently.
    if (DFB_BYTES_PER_PIXEL(pf) != 4 && pf != DSPF_RGB16) {
        if (!format_logged)
            ERRLOG_REPORT("screen dump: pixel format %#x not supported", (unsigned)pf);
        format_logged = true;
        return;
    }
    int x1 = 0, y1 = 0, x2 = SCREENDUMP_width(dump) - 1, y2 = SCREENDUMP_height(dump) - 1;
    if (rgn) {
        x1 = rgn->x1 < 0 ? 0 : rgn->x1;
        y1 = rgn->y1 < 0 ? 0 : rgn->y1;
        x2 = rgn->x2 < x2 ? rgn->x2 : x2;
        y2 = rgn->y2 < y2 ? rgn->y2 : y2;
    }
    // A region wholly outside the screen ends up inverted after the clamping.
    if (x1 > x2 || y1 > y2)
        return;
    void *data;
    int pitch;
    G_dfb_wait_idle();
    if (sfc->Lock(sfc, DSLF_READ, &data, &pitch) != DFB_OK)
        return;
    copy_rows(static_cast<const unsigned char *>(data), pitch, pf, x1, y1, x2, y2);
    sfc->Unlock(sfc);
}

void DPYDUMP_write(IDirectFBSurface *sfc, int whole)
{
    if (!dump)
        return;
    struct timeval now, since;
    TIMEVAL_now_monotonic(&now);
    TIMEVAL_sub(&since, &now, &last_write);
    // The count test lets the first dump through however small the clock still is.
    if (!whole && SCREENDUMP_count(dump) > 0 && TIMEVAL_to_double(&since) < 1.0)
        return;
    last_write = now;
    DPYDUMP_capture(sfc, nullptr);
    SCREENDUMP_write(dump);
}

void DPYDUMP_shutdown(void)
{
    SCREENDUMP_close(dump);
    dump = nullptr;
}
