/*
 * Keeps an RGB copy of the screen in memory and writes it out as numbered PPM files. One Dump
 * object holds all the state; SCREENDUMP_init makes it only when the environment names a
 * directory, and capture and write return at once while the pointer is null. Capture locks the
 * surface, converts the wanted pixels into the copy and unlocks again. Write refreshes the whole
 * copy that way, puts it in a temporary file and renames that to its final name.
 */
#include "screendump.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "dpy.h"

// Drawing runs in DirectFB's renderer thread: wait for it before reading.
static void G_dfb_wait_idle(void)
{
    if (G.dpy.dfb)
        G.dpy.dfb->WaitIdle(G.dpy.dfb);
}

namespace {
struct Dump {
    std::string dir, program;
    bool gzip = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // the screen as shown, 3 bytes a pixel
    // Goes up before each file is named, so the first is 0001. Zero means no write was tried yet,
    // which lets the first region flip through whatever the time.
    unsigned counter = 0;
    struct timeval last_write = {0, 0};
    bool format_logged = false;
};
Dump *dump;

void copy_rows(const unsigned char *src, int pitch, DFBSurfacePixelFormat pf, int x1, int y1, int x2, int y2)
{
    for (int y = y1; y <= y2; y++) {
        // The copy has no padding between rows, unlike the surface with its pitch: at width 1024,
        // x1 = 10 and y = 2 start at byte (2 * 1024 + 10) * 3 = 6174.
        unsigned char *out = &dump->rgb[((size_t)y * dump->width + x1) * 3];
        const unsigned char *row = src + (size_t)y * pitch;
        for (int x = x1; x <= x2; x++, out += 3) {
            if (DFB_BYTES_PER_PIXEL(pf) == 4) {
                uint32_t v;
                memcpy(&v, row + (size_t)x * 4, 4);
                // The top byte is dropped: 0xFF102030 gives 0x10, 0x20, 0x30.
                out[0] = v >> 16, out[1] = v >> 8, out[2] = v;
            } else {
                uint16_t v;
                memcpy(&v, row + (size_t)x * 2, 2);
                // The low bits stay zero, so white (0xFFFF) comes out as 248, 252, 248.
                out[0] = (v >> 11 & 0x1f) << 3, out[1] = (v >> 5 & 0x3f) << 2, out[2] = (v & 0x1f) << 3;
            }
        }
    }
}
} // namespace

int SCREENDUMP_init(const char *program, int width, int height)
{
    const char *dir = getenv("ZV_SCREEN_DUMP");
    if (!dir || !*dir || width <= 0 || height <= 0)
        return 0;
    dump = new Dump;
    dump->dir = dir;
    dump->program = program;
    const char *gz = getenv("ZV_SCREEN_DUMP_GZIP");
    // Unset, empty and "0" mean plain files; any other value turns gzip on.
    dump->gzip = gz && *gz && strcmp(gz, "0") != 0;
    dump->width = width;
    dump->height = height;
    dump->rgb.assign((size_t)width * height * 3, 0);
    return 0;
}

int SCREENDUMP_enabled(void) { return dump != nullptr; }

void SCREENDUMP_capture(IDirectFBSurface *sfc, const DFBRegion *rgn)
{
    if (!dump)
        return;
    DFBSurfacePixelFormat pf;
    if (sfc->GetPixelFormat(sfc, &pf) != DFB_OK)
        return;
    if (DFB_BYTES_PER_PIXEL(pf) != 4 && pf != DSPF_RGB16) {
        if (!dump->format_logged)
            ERRLOG_REPORT("screen dump: pixel format %#x not supported", (unsigned)pf);
        dump->format_logged = true;
        return;
    }
    int x1 = 0, y1 = 0, x2 = dump->width - 1, y2 = dump->height - 1;
    if (rgn) {
        // Region edges are inclusive. On a screen 1024 wide, 1000..1100 is cut to 1000..1023; a
        // region wholly outside ends up with x1 > x2 or y1 > y2 and is left out below.
        x1 = rgn->x1 < 0 ? 0 : rgn->x1;
        y1 = rgn->y1 < 0 ? 0 : rgn->y1;
        x2 = rgn->x2 < x2 ? rgn->x2 : x2;
        y2 = rgn->y2 < y2 ? rgn->y2 : y2;
    }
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

void SCREENDUMP_write(IDirectFBSurface *sfc, int whole)
{
    if (!dump)
        return;
    struct timeval now, since;
    TIMEVAL_now_monotonic(&now);
    TIMEVAL_sub(&since, &now, &dump->last_write);
    if (!whole && dump->counter > 0 && TIMEVAL_to_double(&since) < 1.0)
        return;
    dump->last_write = now;
    SCREENDUMP_capture(sfc, nullptr);
    char name[64];
    snprintf(name, sizeof name, "%s-%04u.ppm%s", dump->program.c_str(), ++dump->counter, dump->gzip ? ".gz" : "");
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and a reader finds the final name only on a finished file.
    std::string path = dump->dir + "/" + name, tmp = dump->dir + "/." + name + ".tmp";
    char header[64];
    int hlen = snprintf(header, sizeof header, "P6\n%d %d\n255\n", dump->width, dump->height);
    bool ok;
    if (dump->gzip) {
        gzFile f = gzopen(tmp.c_str(), "wb1");
        ok = f && gzwrite(f, header, hlen) == hlen &&
             gzwrite(f, dump->rgb.data(), (unsigned)dump->rgb.size()) == (int)dump->rgb.size();
        // Closing flushes what is still buffered, so a full disk may show up only here. The file
        // is closed even when a write has failed.
        if (f && gzclose(f) != Z_OK)
            ok = false;
    } else {
        FILE *f = fopen(tmp.c_str(), "wb");
        ok = f && fwrite(header, 1, hlen, f) == (size_t)hlen &&
             fwrite(dump->rgb.data(), 1, dump->rgb.size(), f) == dump->rgb.size();
        if (f && fclose(f) != 0)
            ok = false;
    }
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        ERRLOG_REPORT_ERRNO("screen dump \"%s\" failed", path.c_str());
        unlink(tmp.c_str());
    }
}

void SCREENDUMP_shutdown(void)
{
    delete dump;
    // With the pointer null again, later captures and writes do nothing.
    dump = nullptr;
}
