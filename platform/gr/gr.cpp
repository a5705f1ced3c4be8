/*
 * Draws windows and pixmaps in memory and shows the screen on a Linux framebuffer and in screen
 * dumps. All state hangs off the one global kit, which GrOpen creates and GrClose frees; outside
 * that span no id resolves to anything. A drawing call looks up its ids, turns the target into a
 * Surface, clips its rectangle against that and writes the pixels directly. Drawing that lands on
 * the screen widens a range of dirty rows, and present hands just those rows to the outputs.
 * Pixmaps take the same path but are not presented.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "gr_internal.h"
#include "runtime/errlog.h"
#include "screendump.h"

namespace {

const int DEFAULT_COLS = 1280, DEFAULT_ROWS = 1024;

struct GC {
    GR_COLOR foreground = GR_RGB(255, 255, 255);
    GR_COLOR background = 0;
    bool use_background = true;
};

// A non-null mem is the sign that var and fix are filled in and the framebuffer is in use; the
// rest of the kit tests mem, not fd.
struct Framebuffer {
    int fd = -1;
    uint8_t *mem = nullptr;
    size_t len = 0;
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
};

struct Kit {
    int cols = 0, rows = 0;
    int portrait = 0;
    int saver_timeout = -1;
    bool portrait_logged = false;
    std::vector<GR_COLOR> screen;   // cols x rows, what the screen shows
    // The range is half-open, so equal values mean that nothing is waiting to be shown.
    int dirty_y0 = 0, dirty_y1 = 0; // rows changed since the last present
    std::map<GR_ID, std::unique_ptr<GR_DRAWABLE>> drawables;
    std::map<GR_ID, GC> gcs;
    // Drawables and contexts draw from this one counter, so an id names one or the other, not
    // both. 0 is left free to mean failure.
    GR_ID next_id = GR_ROOT_WINDOW_ID + 1;
    Framebuffer fb;
    SCREENDUMP *dump = nullptr;
};

Kit *kit;

// A drawable as memory: its pixels, the row stride and the rectangle that
// may be drawn, in the drawable's own coordinates.
struct Surface {
    GR_COLOR *base; // pixel (0, 0) of the drawable (may lie off the screen)
    int stride;
    int x0, y0, x1, y1; // drawable coordinates that exist
    bool on_screen;
    int screen_y; // screen row of the drawable's row 0
};

// Fails for an unknown id, an unmapped window and a window wholly off the screen, so callers can
// treat all three as nothing to draw. Windows have no stacking order: two that overlap write to
// the same screen pixels.
bool surface_of(GR_ID id, Surface *s)
{
    if (!kit)
        return false;
    auto it = kit->drawables.find(id);
    if (it == kit->drawables.end())
        return false;
    GR_DRAWABLE *d = it->second.get();
    if (!d->window) {
        *s = {d->pixels.data(), d->width, 0, 0, d->width, d->height, false, 0};
        return true;
    }
    if (!d->mapped)
        return false;
    // A window is a view into the screen, cut to the screen's edges.
    s->stride = kit->cols;
    // For a window at x = -10 this points ten pixels before its first visible one, so base may
    // only be indexed with coordinates from x0, y0 up to but not including x1, y1.
    s->base = kit->screen.data() + (ptrdiff_t)d->y * kit->cols + d->x;
    s->x0 = d->x < 0 ? -d->x : 0;
    s->y0 = d->y < 0 ? -d->y : 0;
    // A window 200 wide at x = 1200 on a screen of 1280 columns ends at x1 = 80.
    s->x1 = d->width < kit->cols - d->x ? d->width : kit->cols - d->x;
    s->y1 = d->height < kit->rows - d->y ? d->height : kit->rows - d->y;
    s->on_screen = true;
    s->screen_y = d->y;
    return s->x0 < s->x1 && s->y0 < s->y1;
}

// Keeps a single range that covers all changes: rows 10 to 20 joined with 100 to 110 become 10 to
// 110, and the rows between are presented too.
void mark_dirty(int y0, int y1)
{
    if (y0 >= y1)
        return;
    if (kit->dirty_y0 >= kit->dirty_y1) {
        kit->dirty_y0 = y0, kit->dirty_y1 = y1;
        return;
    }
    if (y0 < kit->dirty_y0)
        kit->dirty_y0 = y0;
    if (y1 > kit->dirty_y1)
        kit->dirty_y1 = y1;
}

// Shows the rows that changed: on the framebuffer and as the next dump.
void present(void)
{
    int y0 = kit->dirty_y0, y1 = kit->dirty_y1;
    if (y0 >= y1)
        return;
    kit->dirty_y0 = kit->dirty_y1 = 0;
    if (kit->fb.mem)
        GR_fb_convert(kit->screen.data(), kit->cols, kit->rows, y0, y1, &kit->fb.var, &kit->fb.fix, kit->fb.mem,
                      kit->fb.len);
    if (kit->dump) {
        // Only the dirty rows are refreshed here, so the dump's buffer has to keep the other rows
        // from earlier calls. Red is the lowest byte of a colour and is written first.
        unsigned char *rgb = SCREENDUMP_rgb(kit->dump) + (size_t)y0 * kit->cols * 3;
        const GR_COLOR *p = kit->screen.data() + (size_t)y0 * kit->cols;
        for (size_t n = (size_t)(y1 - y0) * kit->cols; n--; p++) {
            *rgb++ = *p & 0xff;
            *rgb++ = *p >> 8 & 0xff;
            *rgb++ = *p >> 16 & 0xff;
        }
        SCREENDUMP_write(kit->dump);
    }
}

// Clips the rectangle (x, y, w, h) to the surface; false when nothing is left.
bool clip(const Surface &s, int *x, int *y, int *w, int *h, int *skip_x, int *skip_y)
{
    *skip_x = *x < s.x0 ? s.x0 - *x : 0;
    *skip_y = *y < s.y0 ? s.y0 - *y : 0;
    // Both ends are taken from the unclipped x and y, in long so that the sums cannot overflow an
    // int where long is wider. With x0 = 10, a rectangle at x = 5 of width 20 ends at 25, gives
    // skip_x = 5 and becomes x = 10, width 15. The skips tell the caller how far to advance in its
    // source.
    long right = (long)*x + *w, bottom = (long)*y + *h;
    if (right > s.x1)
        right = s.x1;
    if (bottom > s.y1)
        bottom = s.y1;
    *x += *skip_x;
    *y += *skip_y;
    *w = (int)(right - *x);
    *h = (int)(bottom - *y);
    return *w > 0 && *h > 0;
}

// Every failure leaves mem null and the default screen size in place, so the kit goes on in
// memory. A device that does not open is only a debug message; one that opens but cannot be used
// is reported.
void fb_open(void)
{
    const char *path = getenv("FRAMEBUFFER");
    if (!path || !*path)
        path = "/dev/fb0";
    Framebuffer &fb = kit->fb;
    fb.fd = open(path, O_RDWR | O_CLOEXEC);
    if (fb.fd < 0) {
        ERRLOG_DEBUG("No framebuffer \"%s\" (%s): drawing in memory only.", path, strerror(errno));
        return;
    }
    const char *failed = nullptr;
    if (ioctl(fb.fd, FBIOGET_VSCREENINFO, &fb.var) != 0 || ioctl(fb.fd, FBIOGET_FSCREENINFO, &fb.fix) != 0)
        failed = "cannot read its screen information";
    else if (fb.fix.type != FB_TYPE_PACKED_PIXELS ||
             (fb.fix.visual != FB_VISUAL_TRUECOLOR && fb.fix.visual != FB_VISUAL_DIRECTCOLOR) ||
             (fb.var.bits_per_pixel != 16 && fb.var.bits_per_pixel != 24 && fb.var.bits_per_pixel != 32))
        failed = "not a true-colour screen of 16, 24 or 32 bits";
    else if (fb.var.xres == 0 || fb.var.yres == 0 || fb.var.xres > 8192 || fb.var.yres > 8192)
        failed = "screen size out of range";
    if (!failed) {
        fb.len = fb.fix.smem_len;
        void *m = mmap(nullptr, fb.len, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0);
        if (m == MAP_FAILED)
            failed = "cannot map its memory";
        else
            fb.mem = static_cast<uint8_t *>(m);
    }
    if (failed) {
        ERRLOG_REPORT("Framebuffer \"%s\": %s; drawing in memory only.", path, failed);
        close(fb.fd);
        fb.fd = -1;
        return;
    }
    // The screen takes the framebuffer's size, which is why GrOpen sets the defaults before this
    // call and allocates the pixels after it.
    kit->cols = (int)fb.var.xres;
    kit->rows = (int)fb.var.yres;
}

GR_ID add_drawable(std::unique_ptr<GR_DRAWABLE> d)
{
    GR_ID id = kit->next_id++;
    kit->drawables[id] = std::move(d);
    return id;
}

// The pointer goes into the map's own node, so it stays valid when further contexts are added,
// until GrClose.
GC *gc_of(GR_GC_ID gc)
{
    if (!kit)
        return nullptr;
    auto it = kit->gcs.find(gc);
    return it == kit->gcs.end() ? nullptr : &it->second;
}

} // namespace

// A call while the kit is open succeeds without doing anything. Opens are not counted, so one
// GrClose ends them all.
int GrOpen(void)
{
    if (kit)
        return 1;
    kit = new (std::nothrow) Kit;
    if (!kit) {
        ERRLOG_REPORT("GrOpen: out of memory");
        return -1;
    }
    kit->cols = DEFAULT_COLS;
    kit->rows = DEFAULT_ROWS;
    fb_open();
    try {
        kit->screen.assign((size_t)kit->cols * kit->rows, 0);
        // The root is a window that is mapped from the start and covers the whole screen. Its
        // pixels vector stays empty because its pixels are those of kit->screen.
        auto root = std::make_unique<GR_DRAWABLE>();
        *root = {true, true, 0, 0, kit->cols, kit->rows, {}};
        kit->drawables[GR_ROOT_WINDOW_ID] = std::move(root);
    } catch (const std::bad_alloc &) {
        ERRLOG_REPORT("GrOpen: out of memory");
        // GrClose copes with a half-built kit: it checks mem and fd before releasing them, and the
        // drawables go with the kit.
        GrClose();
        return -1;
    }
    kit->dump = SCREENDUMP_open(program_invocation_short_name, kit->cols, kit->rows);
    return 1;
}

void GrClose(void)
{
    if (!kit)
        return;
    if (kit->fb.mem)
        munmap(kit->fb.mem, kit->fb.len);
    if (kit->fb.fd >= 0)
        close(kit->fb.fd);
    SCREENDUMP_close(kit->dump);
    delete kit;
    kit = nullptr;
}

void GrGetScreenInfo(GR_SCREEN_INFO *info)
{
    *info = {};
    if (!kit)
        return;
    info->rows = kit->rows;
    info->cols = kit->cols;
    info->bpp = kit->fb.mem ? (int)kit->fb.var.bits_per_pixel : 32;
    info->portrait = kit->portrait;
}

void GrSetPortraitMode(int portrait)
{
    if (!kit)
        return;
    // An unsupported mode is not stored, so GrGetScreenInfo goes on reporting 0.
    if (portrait != 0) {
        if (!kit->portrait_logged)
            ERRLOG_REPORT("GrSetPortraitMode(%d): only landscape is supported.", portrait);
        kit->portrait_logged = true;
        return;
    }
    kit->portrait = portrait;
}

void GrSetScreenSaverTimeout(int timeout)
{
    if (kit)
        kit->saver_timeout = timeout;
}

GR_WINDOW_ID GrNewWindow(GR_WINDOW_ID parent, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height,
                         GR_SIZE border_size, GR_COLOR background, GR_COLOR border_colour)
{
    if (!kit || width <= 0 || height <= 0)
        return 0;
    // The parent must be a window but need not be mapped; a pixmap is refused. Its position is
    // added once, here: a child at x = 20 in a parent at 100 is kept at 120. The child is not cut
    // to its parent's area, only to the screen.
    auto p = kit->drawables.find(parent);
    if (p == kit->drawables.end() || !p->second->window)
        return 0;
    auto d = std::make_unique<GR_DRAWABLE>();
    // A window's place is kept on the screen; its border is not drawn.
    *d = {true, false, p->second->x + x, p->second->y + y, width, height, {}};
    // A window needs no pixel store of its own, so this one element just carries the colour to
    // GrMapWindow.
    d->pixels.assign(1, background); // the colour it is cleared to when mapped
    return add_drawable(std::move(d));
}

GR_DRAW_ID GrNewPixmap(GR_SIZE width, GR_SIZE height, const GR_COLOR *data)
{
    // The product is formed in long before the comparison. The limit is 67108864 pixels, which an
    // 8192 x 8192 pixmap exactly reaches.
    if (!kit || width <= 0 || height <= 0 || (long)width * height > 64L * 1024 * 1024)
        return 0;
    auto d = std::make_unique<GR_DRAWABLE>();
    *d = {false, false, 0, 0, width, height, {}};
    try {
        if (data)
            d->pixels.assign(data, data + (size_t)width * height);
        else
            d->pixels.assign((size_t)width * height, 0);
    } catch (const std::bad_alloc &) {
        ERRLOG_REPORT("GrNewPixmap(%d, %d): out of memory", width, height);
        return 0;
    }
    return add_drawable(std::move(d));
}

GR_GC_ID GrNewGC(void)
{
    if (!kit)
        return 0;
    GR_ID id = kit->next_id++;
    kit->gcs[id] = GC{};
    return id;
}

// Mapping a window that is already mapped returns early, so its contents are not cleared again.
void GrMapWindow(GR_WINDOW_ID wid)
{
    if (!kit)
        return;
    auto it = kit->drawables.find(wid);
    if (it == kit->drawables.end() || !it->second->window || it->second->mapped)
        return;
    GR_DRAWABLE *d = it->second.get();
    // This has to come before surface_of, which refuses unmapped windows. A window wholly off the
    // screen stays mapped although nothing is painted.
    d->mapped = true;
    Surface s;
    if (!surface_of(wid, &s))
        return;
    GR_COLOR bg = d->pixels.empty() ? 0 : d->pixels[0];
    for (int y = s.y0; y < s.y1; y++)
        for (int x = s.x0; x < s.x1; x++)
            s.base[(ptrdiff_t)y * s.stride + x] = bg;
    mark_dirty(s.screen_y + s.y0, s.screen_y + s.y1);
    present();
}

void GrSetGCForeground(GR_GC_ID gc, GR_COLOR colour)
{
    if (GC *g = gc_of(gc))
        g->foreground = colour;
}

void GrSetGCBackground(GR_GC_ID gc, GR_COLOR colour)
{
    if (GC *g = gc_of(gc))
        g->background = colour;
}

void GrSetGCUseBackground(GR_GC_ID gc, GR_BOOL use)
{
    if (GC *g = gc_of(gc))
        g->use_background = use != 0;
}

void GrBitmap(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height, const GR_BITMAP *bits)
{
    GC *g = gc_of(gc);
    Surface s;
    if (!g || !bits || width <= 0 || height <= 0 || !surface_of(id, &s))
        return;
    // Words in one source row, taken from the full width before clip shrinks it: a width of 17
    // gives 2 words.
    const int words = (width + 15) / 16;
    int sx, sy;
    if (!clip(s, &x, &y, &width, &height, &sx, &sy))
        return;
    const GR_COLOR fg = g->foreground, bg = g->background;
    const bool use_bg = g->use_background;
    bool changed = false;
    // Word by word: a word without set bits is skipped or filled whole.
    for (int row = 0; row < height; row++) {
        const GR_BITMAP *src = bits + (size_t)(row + sy) * words;
        // clip has moved x right by sx, so taking sx off again lets bit positions of the source
        // row index dst directly. The pixels before bit sx may not exist and are not touched.
        GR_COLOR *dst = s.base + (ptrdiff_t)(y + row) * s.stride + x - sx; // pixel of bit 0
        for (int w = sx >> 4, last = (sx + width - 1) >> 4; w <= last; w++) {
            unsigned word = src[w];
            if (!word && !use_bg)
                continue;
            // The bits of this word that survive clipping are b0 up to but not including b1. With
            // sx = 5 and width = 20, word 0 gives bits 5 to 15 and word 1 bits 0 to 8, 11 + 9 = 20
            // pixels.
            int b0 = w * 16 < sx ? sx - w * 16 : 0;
            int b1 = w * 16 + 16 > sx + width ? sx + width - w * 16 : 16;
            GR_COLOR *p = dst + w * 16;
            if (use_bg && !s.on_screen) {
                for (int b = b0; b < b1; b++) // every pixel written: no branch
                    p[b] = (word << b) & 0x8000u ? fg : bg;
                continue;
            }
            for (int b = b0; b < b1; b++) {
                bool set = word & (0x8000u >> b);
                if (!set && !use_bg)
                    continue;
                GR_COLOR c = set ? fg : bg;
                // Comparing before writing spares a present when the same picture is drawn again.
                if (s.on_screen)
                    changed |= p[b] != c;
                p[b] = c;
            }
        }
    }
    if (s.on_screen && changed) {
        mark_dirty(s.screen_y + y, s.screen_y + y + height);
        present();
    }
}

// The context only has to exist; its colours play no part, and op is not looked at.
void GrCopyArea(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height, GR_DRAW_ID src,
                GR_COORD srcx, GR_COORD srcy, unsigned long op)
{
    Surface d, s;
    if (!gc_of(gc) || width <= 0 || height <= 0 || !surface_of(id, &d) || !surface_of(src, &s))
        return;
    // Clip to the source, move the destination along, then clip to it.
    int sx, sy;
    if (!clip(s, &srcx, &srcy, &width, &height, &sx, &sy))
        return;
    // What was cut off the source's left and top shifts the destination too. A source at -5 of
    // width 20 going to x = 100 becomes source 0, width 15, destination 105. The second clip
    // corrects the source in the same way.
    x += sx, y += sy;
    int dx, dy;
    if (!clip(d, &x, &y, &width, &height, &dx, &dy))
        return;
    srcx += dx, srcy += dy;
    bool changed = false;
    size_t bytes = (size_t)width * sizeof(GR_COLOR);
    // Rows in the order that keeps an overlapping copy within one drawable right.
    bool upward = d.base + (ptrdiff_t)y * d.stride > s.base + (ptrdiff_t)srcy * s.stride;
    for (int i = 0; i < height; i++) {
        int row = upward ? height - 1 - i : i;
        GR_COLOR *to = d.base + (ptrdiff_t)(y + row) * d.stride + x;
        const GR_COLOR *from = s.base + (ptrdiff_t)(srcy + row) * s.stride + srcx;
        // Only the screen needs to know whether anything changed.
        if (!d.on_screen) {
            memmove(to, from, bytes);
        } else if (memcmp(to, from, bytes) != 0) {
            memmove(to, from, bytes);
            changed = true;
        }
    }
    if (d.on_screen && changed) {
        mark_dirty(d.screen_y + y, d.screen_y + y + height);
        present();
    }
}

// The file is read and decoded again on each call, so a picture drawn often is better kept in a
// pixmap. The context only has to exist, and flags is not used.
void GrDrawImageFromFile(GR_DRAW_ID id, GR_GC_ID gc, GR_COORD x, GR_COORD y, GR_SIZE width, GR_SIZE height,
                         const char *path, int flags)
{
    Surface d;
    if (!gc_of(gc) || !path || !surface_of(id, &d))
        return;
    std::vector<GR_COLOR> image;
    int iw, ih;
    if (GR_jpeg_read(path, &image, &iw, &ih) != 0)
        return;
    if (width <= 0 || height <= 0)
        width = iw, height = ih;
    // Nearest pixel of the image for each pixel of the scaled picture.
    int w = width, h = height, sx, sy;
    if (!clip(d, &x, &y, &w, &h, &sx, &sy))
        return;
    for (int row = 0; row < h; row++) {
        // An image 100 rows high drawn 50 high takes row 20 for picture row 10. As row + sy stays
        // below height, iy stays below ih.
        long iy = (long)(row + sy) * ih / height;
        GR_COLOR *to = d.base + (ptrdiff_t)(y + row) * d.stride + x;
        for (int col = 0; col < w; col++)
            to[col] = image[(size_t)iy * iw + (size_t)((long)(col + sx) * iw / width)];
    }
    if (d.on_screen) {
        // Unlike the other drawing calls, this one presents without checking whether a pixel
        // changed.
        mark_dirty(d.screen_y + y, d.screen_y + y + h);
        present();
    }
}
