/*
 * Hands out counted references to pictures, which loader threads decode in the background, and
 * supplies the surfaces and window geometry the screens draw with. IMAGE_CACHE_get() puts a new
 * entry on one of two loader queues; the loader scales and turns the picture, stores its surface,
 * clears the loading bit and signals the main thread. Released entries stay in the table until
 * IMAGE_CACHE_expire() finds them idle long enough. The table and the reference counts have no
 * lock and belong to one thread, while the atomic flags carry the handover from the loader.
 */
#include "image_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "picture.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "zvconf.h"

G_STATE G;

// Generated at build time (tools/mkbuiltin.cpp).
#define BUILTIN(sym)                                  \
    extern const unsigned char builtin_##sym##_jpg[]; \
    extern const size_t builtin_##sym##_jpg_size;
// The sizes are defined elsewhere and are not known when this is compiled, so the table below
// holds their addresses and load_named() reads through them.
BUILTIN(order_portrait_bkgrnd)
BUILTIN(order_landscape_bkgrnd)
BUILTIN(order_item)
BUILTIN(order_blank_item)
BUILTIN(pop_portrait)
BUILTIN(pop_landscape)
BUILTIN(total_portrait_bkgrnd)
BUILTIN(total_landscape_bkgrnd)
BUILTIN(cancel_portrait_bkgrnd)
BUILTIN(cancel_landscape_bkgrnd)

#define ROW(name, sym)                                       \
    {                                                        \
        name, builtin_##sym##_jpg, &builtin_##sym##_jpg_size \
    }
static const IMAGE_BUILTIN builtins[] = {
    ROW(":default_order_portrait_bkgrnd_image", order_portrait_bkgrnd),
    ROW(":default_order_landscape_bkgrnd_image", order_landscape_bkgrnd),
    ROW(":default_order_item_image", order_item),
    ROW(":default_order_blank_item_image", order_blank_item),
    ROW(":default_pop_portrait_image", pop_portrait),
    ROW(":default_pop_landscape_image", pop_landscape),
    ROW(":default_total_portrait_bkgrnd_image", total_portrait_bkgrnd),
    ROW(":default_total_landscape_bkgrnd_image", total_landscape_bkgrnd),
    ROW(":default_total_image", order_item),
    ROW(":default_cancel_portrait_bkgrnd_image", cancel_portrait_bkgrnd),
    ROW(":default_cancel_landscape_bkgrnd_image", cancel_landscape_bkgrnd),
    {nullptr, nullptr, nullptr},
};

// Its parity picks the loader queue, so new pictures alternate between the two. It moves on only
// after a successful submit.
static uint32_t loader_turn; // main thread only

// Guards the creation and release of surfaces, which loader threads and drawing code may do at the
// same time. The create and release helpers take it themselves, so do not call them while holding
// it.
void DPY_lock(void)
{
    if (pthread_mutex_lock(&G.dfb_lock) != 0)
        ERRLOG_FATAL("pthread_mutex_lock() failed.");
}
void DPY_unlock(void)
{
    if (pthread_mutex_unlock(&G.dfb_lock) != 0)
        ERRLOG_FATAL("pthread_mutex_unlock() failed.");
}
void DPY_surface_release(IDirectFBSurface *s)
{
    if (!s)
        return;
    DPY_lock();
    s->Release(s);
    DPY_unlock();
}

// A leading colon marks a built-in name. Returns null for file paths and for names not in the
// table, whose last row has a null name.
const IMAGE_BUILTIN *IMAGE_builtin_find(const char *name)
{
    if (!name || name[0] != ':')
        return nullptr;
    for (const IMAGE_BUILTIN *b = builtins; b->name; b++)
        if (!strcmp(b->name, name))
            return b;
    return nullptr;
}

// Tells only whether the picture can be found and read. A damaged file passes here and is refused
// later by the loader.
static bool usable(const char *name)
{
    return IMAGE_builtin_find(name) || (name && name[0] != ':' && access(name, R_OK) == 0);
}

// Writes width, height and the name without its terminator, and returns the length: "a.jpg" gives
// 8 + 5 = 13. The buffer must hold 8 + IMAGE_FNAME_MAX bytes. The size is part of the key, so one
// file wanted at two sizes makes two entries.
int makeKey(unsigned char *key, int width, int height, const char *fname)
{
    size_t n = strlen(fname);
    if (n > IMAGE_FNAME_MAX) {
        ERRLOG_REPORT("fname is too long: %llu.", (unsigned long long)n);
        return -1;
    }
    int32_t w = width, h = height;
    memcpy(key, &w, 4);
    memcpy(key + 4, &h, 4);
    memcpy(key + 8, fname, n);
    return (int)(8 + n);
}

// Call this only when no loader and no screen can still reach the entry. Also used for half-built
// entries, whose missing parts are null.
static void entry_free(IMAGE_CACHE_ENTRY *e)
{
    free(e->load_fname);
    free(e->fname);
    free(e->fallback_fname);
    DPY_surface_release(e->sfc);
    delete e;
}

IMAGE_CACHE *IMAGE_CACHE_constructor(IMAGE_CACHE *cache)
{
    return HASHTBL_constructor(&cache->table, 10, 10) ? cache : nullptr;
}

// Frees the entries whatever their reference count or loading bit says, so the loaders must be
// finished and no screen may still use a picture. The table is emptied before the entries go, so
// it never points at freed memory.
IMAGE_CACHE *IMAGE_CACHE_destructor(IMAGE_CACHE *cache)
{
    std::vector<IMAGE_CACHE_ENTRY *> all;
    HASHTBL_forEach(
        &cache->table,
        [](void *v, void *user) -> int {
            static_cast<std::vector<IMAGE_CACHE_ENTRY *> *>(user)->push_back(static_cast<IMAGE_CACHE_ENTRY *>(v));
            return 0;
        },
        &all);
    HASHTBL_clear(&cache->table, nullptr);
    for (IMAGE_CACHE_ENTRY *e : all)
        entry_free(e);
    HASHTBL_destructor(&cache->table);
    return cache;
}

// Returns an entry with one reference for the caller, who gives it back with
// IMAGE_CACHE_ENTRY_release(). The picture may still be loading. Null means that the name is too
// long, that neither picture can be found, or that the entry could not be built or queued.
IMAGE_CACHE_ENTRY *IMAGE_CACHE_get(IMAGE_CACHE *cache, const char *fname, int width, int height, const char *fallback)
{
    std::vector<unsigned char> key(8 + IMAGE_FNAME_MAX);
    int keylen = makeKey(key.data(), width, height, fname);
    if (keylen < 0)
        return nullptr;
    IMAGE_CACHE_ENTRY *e = static_cast<IMAGE_CACHE_ENTRY *>(HASHTBL_findItem(&cache->table, key.data(), keylen));
    if (e) {
        // This also revives an entry whose count had dropped to zero. The key holds the name asked
        // for, even if the fallback was loaded, so a file that turns up later is not seen until
        // the entry has expired.
        e->refcount++;
        return e;
    }
    const char *chosen;
    if (usable(fname)) {
        chosen = fname;
    } else if (fallback && usable(fallback)) {
        ERRLOG_REPORT("Could not find graphic file: \"%s\"", fname);
        chosen = fallback;
    } else {
        ERRLOG_REPORT("Cannot resolve graphic for fname= \"%s\", fallback_fname= \"%s\"", fname,
                      fallback ? fallback : "(null)");
        return nullptr;
    }
    e = new IMAGE_CACHE_ENTRY();
    e->flags = 0;
    e->refcount = 0;
    e->release_time = 0;
    e->width = width;
    e->height = height;
    e->fname = strdup(fname);
    e->load_fname = strdup(chosen);
    // Kept for a second attempt by the loader, and only when it is a built-in picture and not
    // already the first choice.
    e->fallback_fname = fallback && chosen != fallback && IMAGE_builtin_find(fallback) ? strdup(fallback) : nullptr;
    if (!e->fname || !e->load_fname) {
        entry_free(e);
        return nullptr;
    }
    // Must be set before the entry is queued: a loader busy emptying its queue can take it at once
    // and clear the bit.
    e->flags = IMAGE_LOADING_FLG;
    int n = loader_turn % 2;
    // The message is the pointer itself, so both threads share one entry. If queueing fails no
    // loader knows it, and it can be freed.
    if (MSGQUEUE_submitMsg(&G.loader_q[n], &e) != 0) {
        ERRLOG_REPORT("MSGQUEUE_submitMsg() failed.");
        entry_free(e);
        return nullptr;
    }
    // From here the loader owns the entry's picture fields until it clears
    // the loading bit; the entry must stay alive, so it goes into the table.
    if (HASHTBL_addItem(&cache->table, key.data(), keylen, e) != 0)
        ERRLOG_REPORT("HASHTBL_addItem() failed.");
    EVENTSRV_vsignal(G.loader_srv[n], 1);
    loader_turn++;
    e->refcount = 1;
    return e;
}

// Reaching zero frees nothing; it only notes the time from which IMAGE_CACHE_expire() counts, so a
// picture needed again soon is not decoded twice.
void IMAGE_CACHE_ENTRY_release(IMAGE_CACHE_ENTRY *entry)
{
    if (!entry)
        return;
    if (--entry->refcount == 0) {
        struct timeval now;
        entry->release_time = TIMEVAL_now_monotonic(&now)->tv_sec;
    }
}

// Frees entries that have been unused for at least idle_seconds. At clock 1000 with 300 seconds,
// those released at 700 or earlier go. They are gathered first and removed afterwards, so the
// table does not change while it is being walked.
int IMAGE_CACHE_expire(IMAGE_CACHE *cache, int idle_seconds)
{
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    struct Ctx {
        int64_t limit;
        std::vector<IMAGE_CACHE_ENTRY *> idle;
    } ctx{now.tv_sec - idle_seconds, {}};
    HASHTBL_forEach(
        &cache->table,
        [](void *v, void *user) -> int {
            IMAGE_CACHE_ENTRY *e = static_cast<IMAGE_CACHE_ENTRY *>(v);
            Ctx *c = static_cast<Ctx *>(user);
            // An entry can be released while its picture is still loading; it must stay because
            // the loader goes on writing to it.
            if (e->refcount == 0 && e->release_time <= c->limit && !IMAGE_CACHE_ENTRY_loading(e))
                c->idle.push_back(e);
            return 0;
        },
        &ctx);
    std::vector<unsigned char> key(8 + IMAGE_FNAME_MAX);
    for (IMAGE_CACHE_ENTRY *e : ctx.idle) {
        int keylen = makeKey(key.data(), e->width, e->height, e->fname);
        if (keylen < 0) {
            ERRLOG_REPORT("makeKey() failed.");
            continue;
        }
        // The entry is freed only when the table hands back this same pointer.
        if (HASHTBL_removeItem(&cache->table, key.data(), keylen) != e) {
            ERRLOG_REPORT("HASHTBL_removeItem() failed for image cache entry: %dx%d \"%s\".", e->width, e->height,
                          e->load_fname);
            continue;
        }
        ERRLOG_DEBUG("removing image cache entry: %dx%d \"%s\".", e->width, e->height, e->load_fname);
        entry_free(e);
    }
    return 0;
}

// Pictures refused so far, each reported once (a bad file is met again at
// every size and after every sweep).
static std::mutex refused_lock;
static std::set<std::string> refused;
// Bounds the memory used. Once the set is full, further names are still reported, but each time
// they are met.
constexpr size_t REFUSED_REMEMBERED = 1000;

// Called from the loader threads, hence the lock. It is let go before the report is written, so
// that one loader does not wait for the other's logging.
static void report_refused(const char *name, const std::string &why)
{
    {
        std::lock_guard<std::mutex> hold(refused_lock);
        if (refused.count(name))
            return;
        if (refused.size() < REFUSED_REMEMBERED)
            refused.insert(name);
    }
    ERRLOG_REPORT("picture \"%s\" refused: %s; a built-in picture is shown in its place.", name, why.c_str());
}

// The decoded picture, scaled to the entry's size and turned for a
// portrait screen, becomes the entry's surface.
static int surface_from_picture(IMAGE_CACHE_ENTRY *e, const PICTURE *pic)
{
    DFBSurfaceDescription d;
    d.flags = (DFBSurfaceDescriptionFlags)(DSDESC_CAPS | DSDESC_WIDTH | DSDESC_HEIGHT | DSDESC_PIXELFORMAT);
    d.caps = DSCAPS_SYSTEMONLY;
    d.width = pic->width;
    d.height = pic->height;
    // Names the format outright because the decoded pixels are written as they are, four bytes
    // each and without padding between rows.
    d.pixelformat = DSPF_RGB32;
    IDirectFBSurface *src = nullptr;
    DPY_lock();
    DFBResult r = G.dpy.dfb->CreateSurface(G.dpy.dfb, &d, &src);
    DPY_unlock();
    if (r != DFB_OK) {
        ERRLOG_REPORT("CreateSurface(%dx%d): %s", pic->width, pic->height, DirectFBErrorString(r));
        return 1;
    }
    const DFBRectangle all = {0, 0, pic->width, pic->height};
    if (src->Write(src, &all, pic->pixels.data(), pic->width * 4) != DFB_OK) {
        DPY_surface_release(src);
        return 1;
    }
    // Made at the entry's upright size; the blit without rectangles stretches the whole picture
    // over it, whatever its proportions.
    IDirectFBSurface *s = DPY_surface_create(e->width, e->height);
    if (s) {
        s->SetRenderOptions(s, (DFBSurfaceRenderOptions)(DSRO_SMOOTH_UPSCALE | DSRO_SMOOTH_DOWNSCALE));
        s->StretchBlit(s, src, nullptr, nullptr);
    }
    DPY_surface_release(src);
    // An upright 1080x1920 picture becomes a 1920x1080 surface. If the turned surface cannot be
    // made, s becomes null and the load fails rather than keeping a picture that lies the wrong
    // way.
    if (s && G_portrait()) {
        IDirectFBSurface *turned = DPY_surface_create(e->height, e->width);
        if (turned) {
            turned->SetBlittingFlags(turned, DSBLIT_ROTATE270);
            turned->Blit(turned, s, nullptr, 0, 0);
            turned->SetBlittingFlags(turned, DSBLIT_NOFX);
        }
        DPY_surface_release(s);
        s = turned;
    }
    if (!s)
        return 1;
    e->sfc = s;
    return 0;
}

static int load_data(IMAGE_CACHE_ENTRY *e, const char *name, const unsigned char *data, size_t size)
{
    PICTURE pic;
    std::string why;
    if (PICTURE_decode(data, size, e->width, e->height, &pic, &why) != 0) {
        report_refused(name, why);
        return 1;
    }
    return surface_from_picture(e, &pic);
}

// A picture file is untrusted: read only when it is a regular file of a
// sane size, and decoded with the decoders' error handlers.
int _IMAGE_CACHE_ENTRY_load(IMAGE_CACHE_ENTRY *e, const char *path)
{
    std::vector<unsigned char> data;
    std::string why;
    if (PICTURE_read_file(path, &data, &why) != 0) {
        report_refused(path, why);
        return 1;
    }
    return load_data(e, path, data.data(), data.size());
}

// Sends built-in names to the data linked into the program and everything else to the file reader.
// Zero means that e->sfc is set.
static int load_named(IMAGE_CACHE_ENTRY *e, const char *name)
{
    if (name[0] != ':')
        return _IMAGE_CACHE_ENTRY_load(e, name);
    const IMAGE_BUILTIN *b = IMAGE_builtin_find(name);
    if (!b) {
        ERRLOG_REPORT("Internal graphic \"%s\" not implemented.", name);
        return 1;
    }
    ERRLOG_DEBUG("loading internal image \"%s\"", name);
    return load_data(e, name, b->data, *b->size);
}

// Runs on a loader thread. Whatever happens, the loading bit is cleared at the end, since the
// screens' prepare functions wait for it. The result is that of the first attempt, even when the
// fallback then succeeds.
int IMAGE_CACHE_load_entry(IMAGE_CACHE_ENTRY *e)
{
    int r = load_named(e, e->load_fname);
    if (r != 0) {
        // A picture that cannot be decoded must not keep its screens waiting
        // for ever: use the built-in fallback, or show nothing in its place.
        if (e->fallback_fname && load_named(e, e->fallback_fname) == 0) {
            // Records which picture is really shown. If the copy fails, the old name stays and the
            // fallback picture is used all the same.
            char *name = strdup(e->fallback_fname);
            if (name) {
                free(e->load_fname);
                e->load_fname = name;
            }
        } else {
            ERRLOG_REPORT("_IMAGE_CACHE_ENTRY_load() failed: \"%s\"", e->load_fname);
            e->flags.fetch_or(IMAGE_FAILED_FLG);
        }
    }
    // Must be the last access to the entry: from here the main thread may use it or, once
    // unreferenced, free it. Release order makes the surface and name written above visible to a
    // thread that reads the cleared bit with acquire order.
    e->flags.fetch_and(~IMAGE_LOADING_FLG, std::memory_order_release);
    return r;
}

static int loader_stop_h(void *) { return 1; }

static int loader_work_h(void *arg)
{
    MSGQUEUE *q = static_cast<MSGQUEUE *>(arg);
    IMAGE_CACHE_ENTRY *e;
    // Empties the queue at each signal, so several signals merged into one leave no picture
    // behind. The main thread is signalled after each picture, when its loading bit is already
    // clear.
    while (MSGQUEUE_extractMsg(q, &e) == 0) {
        IMAGE_CACHE_load_entry(e);
        EVENTSRV_vsignal(G.main_srv, VSIG_IMAGE_LOADED);
    }
    return 0;
}

// Thread function of a loader; arg is the queue it serves. The handlers are registered before the
// parent is released, so signals sent from then on find them in place.
int image_loader_main(void *arg)
{
    EVENTSRV *srv = &thread_eventsrv;
    EVENTSRV_register_sig_handler(srv, 0, SIGTERM, loader_stop_h, nullptr);
    EVENTSRV_register_vsig_handler(srv, 0, 1, loader_work_h, arg);
    ITC_release_parent();
    EVENTSRV_run(srv);
    return 0;
}

// Window corners are inclusive, hence the plus one, and adding 0.5 rounds to the nearest pixel.
// With a scale of 1.5, x1 = 10 and x2 = 19 give x = 15 and w = 15.
DPY_RECT *RECT_scale(DPY_RECT *out, const ZVCONF_WINDOW *w, double sx, double sy)
{
    out->x = (int)(sx * w->x1 + 0.5);
    out->w = (int)(sx * (w->x2 - w->x1 + 1) + 0.5);
    out->y = (int)(sy * w->y1 + 0.5);
    out->h = (int)(sy * (w->y2 - w->y1 + 1) + 0.5);
    return out;
}

// Moves the corner of an upright window to its place on the physical screen. On a width of 1920, x
// = 100, y = 50 and h = 80 become x = 1790 and y = 100. Width and height stay upright, because
// DPY_window_blit() swaps them itself.
DPY_RECT *RECT_rotate(DPY_RECT *r, int phys_width)
{
    int old_x = r->x;
    r->x = phys_width - r->y - r->h;
    r->y = old_x;
    return r;
}

IDirectFBSurface *DPY_surface_create(int w, int h)
{
    if (w <= 0 || h <= 0)
        return nullptr;
    DFBSurfaceDescription d;
    d.flags = (DFBSurfaceDescriptionFlags)(DSDESC_CAPS | DSDESC_WIDTH | DSDESC_HEIGHT);
    d.caps = DSCAPS_SYSTEMONLY;
    d.width = w;
    d.height = h;
    IDirectFBSurface *s = nullptr;
    DPY_lock();
    DFBResult r = G.dpy.dfb->CreateSurface(G.dpy.dfb, &d, &s);
    DPY_unlock();
    if (r != DFB_OK) {
        ERRLOG_REPORT("CreateSurface(%dx%d): %s", w, h, DirectFBErrorString(r));
        return nullptr;
    }
    return s;
}

static const DFBColor white = {255, 255, 255, 255};

// Fills the surface with its key colour, white by default, so whatever is not drawn over stays
// transparent in a keyed blit. Drawing starts in black; anything drawn in exactly the key colour
// would vanish.
IDirectFBSurface *DPY_keyed_surface_create(int w, int h, const DFBColor *colour)
{
    const DFBColor *c = colour ? colour : &white;
    IDirectFBSurface *s = DPY_surface_create(w, h);
    if (!s)
        return nullptr;
    s->SetSrcColorKey(s, c->r, c->g, c->b);
    s->Clear(s, c->r, c->g, c->b, 255);
    s->SetColor(s, 0, 0, 0, 255);
    return s;
}

namespace {
// Surfaces kept for reuse, one set per thread, so drawing text neither allocates each time nor
// needs a lock.
struct Scratch {
    IDirectFBSurface *text = nullptr;
    int text_w = 0, text_h = 0;
    IDirectFBSurface *rot = nullptr;
    int rot_w = 0, rot_h = 0;
    ~Scratch()
    {
        // Runs when the thread ends. Surfaces can be released only while DirectFB itself is still
        // there.
        if (G.dpy.dfb) {
            DPY_surface_release(text);
            DPY_surface_release(rot);
        }
    }
};
thread_local Scratch scratch;
} // namespace

// The surface stays owned by the thread's scratch: do not release it, and blit it before the next
// call, which clears it. It may be larger than r, so callers should use r's size and not the
// surface's.
IDirectFBSurface *DPY_text_scratch_get(const DPY_RECT *r, const DFBColor *colour)
{
    const DFBColor *c = colour ? colour : &white;
    // One side too small is enough to replace it, and the new one has exactly the size asked for:
    // 400x50 followed by a request for 300x80 leaves 300x80.
    if (scratch.text && (scratch.text_w < r->w || scratch.text_h < r->h)) {
        DPY_surface_release(scratch.text);
        scratch.text = nullptr;
    }
    if (!scratch.text) {
        scratch.text = DPY_keyed_surface_create(r->w, r->h, c);
        if (!scratch.text)
            return nullptr;
        scratch.text_w = r->w;
        scratch.text_h = r->h;
    }
    IDirectFBSurface *s = scratch.text;
    // The clip left by the previous user must go first, or Clear() would leave old text outside
    // it.
    s->SetClip(s, nullptr);
    s->SetSrcColorKey(s, c->r, c->g, c->b);
    s->Clear(s, c->r, c->g, c->b, 255);
    DFBRegion clip = {0, 0, r->w - 1, r->h - 1};
    s->SetClip(s, &clip);
    s->SetColor(s, 0, 0, 0, 255);
    return s;
}

// Puts a window drawn upright onto the target, turned when the screen is portrait. The colour must
// be the one the source was cleared with, or its background will show. Returns 1, with the target
// untouched, when the surface for turning cannot be made.
int DPY_window_blit(IDirectFBSurface *target, IDirectFBSurface *source, const DPY_RECT *r, const DFBColor *colour)
{
    DFBRectangle src = {0, 0, r->w, r->h};
    if (G_portrait()) {
        if (scratch.rot && (scratch.rot_w < r->h || scratch.rot_h < r->w)) {
            DPY_surface_release(scratch.rot);
            scratch.rot = nullptr;
        }
        if (!scratch.rot) {
            scratch.rot = DPY_keyed_surface_create(r->h, r->w, colour);
            if (!scratch.rot)
                return 1;
            scratch.rot_w = r->h;
            scratch.rot_h = r->w;
        }
        IDirectFBSurface *rot = scratch.rot;
        const DFBColor *c = colour ? colour : &white;
        rot->SetClip(rot, nullptr);
        rot->SetSrcColorKey(rot, c->r, c->g, c->b);
        rot->SetBlittingFlags(rot, DSBLIT_ROTATE270);
        DFBRegion clip = {0, 0, r->h - 1, r->w - 1};
        rot->SetClip(rot, &clip);
        // This copy is not keyed, so background pixels overwrite what the last window left and no
        // Clear() is needed.
        rot->Blit(rot, source, &src, 0, 0);
        source = rot;
        src = {0, 0, r->h, r->w};
    }
    target->SetBlittingFlags(target, DSBLIT_SRC_COLORKEY);
    target->Blit(target, source, &src, r->x, r->y);
    // Blitting flags stay with the surface, so they are reset for later plain blits.
    target->SetBlittingFlags(target, DSBLIT_NOFX);
    return 0;
}

// The sign is printed apart because -5 / 100 is 0 and would lose it: -5 gives "-0.05" and 1234
// gives "12.34". The wider type lets even the lowest int32_t value be negated without overflow.
void DPY_format_cents(char *buf, size_t size, int32_t cents)
{
    long long v = cents;
    long long a = v < 0 ? -v : v;
    snprintf(buf, size, "%s%lld.%02lld", v < 0 ? "-" : "", a / 100, a % 100);
}
