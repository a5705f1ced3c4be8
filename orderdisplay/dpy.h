// The order display's shared state G and the display update object
// interface every screen implements.
#pragma once
#include <directfb.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "db/sql.h"
#include "msgqueue.h"
#include "runtime/eventsrv.h"
#include "runtime/zvclient.h"
#include "zvconf.h"

struct ITEMS_FILE;
struct IMAGE_CACHE;

enum : uint32_t {
    G_PORTRAIT_FLG = 1u << 31,
    G_STOP_FLG = 1u << 30,
};

// Virtual-signal keys of the main thread's server.
enum { VSIG_IMAGE_LOADED = 2, VSIG_RETIRED = 3 };
// Virtual-signal key of the display thread's server: objects are waiting in G.dpy.q.
enum { VSIG_DPY_INPUT = 1 };

struct DPY_RECT {
    int x, y, w, h;
};

struct G_STATE {
    std::atomic<uint32_t> flags;
    int64_t device_id;
    EVENTSRV *main_srv;
    MSGQUEUE retired_q;
    EVENTSRV *loader_srv[2];
    MSGQUEUE loader_q[2];
    pthread_mutex_t dfb_lock;
    struct {
        IDirectFB *dfb;
        IDirectFBSurface *pri_sfc;
        EVENTSRV *srv;
        MSGQUEUE q;
    } dpy;
    int width, height;
    struct {
        DPY_RECT image_rgn, receipt_rgn, tax_rgn, total_rgn, pitch_rgn;
        const char *bkgrnd_fname;
    } order_scr;
    struct {
        DPY_RECT image_rgn, total_rgn, pitch_rgn;
        const char *bkgrnd_fname;
    } total_scr;
    struct {
        const char *bkgrnd_fname;
    } cancel_scr;
    struct {
        IDirectFBFont *receipt, *receipt_small, *order_total, *order_pitch, *total_total, *total_pitch;
    } font;
    ZV_SQL db;
    ZVCONF cfg;
    ITEMS_FILE *items;
    IMAGE_CACHE *image_cache;
    int order_fresh;
};
extern G_STATE G;

inline bool G_portrait() { return (G.flags.load(std::memory_order_relaxed) & G_PORTRAIT_FLG) != 0; }
inline bool G_configured_landscape() { return G.cfg.screen_dimensions.width > G.cfg.screen_dimensions.height; }

// Update object types.
enum { DPY_ORDER = 1, DPY_TOTAL = 2, DPY_POP = 3, DPY_SAVER = 4, DPY_CANCEL = 5 };

// Filled by render. Neither flag: nothing changed, and the object will not
// change on its own; the display thread then sleeps until the next object
// arrives instead of rendering it again at every retrace.
enum : uint32_t {
    DPY_FLIP_ALL_FLG = 0x1,
    DPY_FLIP_RGN_FLG = 0x2,
};
struct DPY_FLIP_CTL {
    uint32_t flags;
    DFBRegion rgn;
};

struct DPY_UPDATE;
struct DPY_UPDATE_OPS {
    int (*prepare)(DPY_UPDATE *u);
    int (*render)(DPY_UPDATE *u, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc);
    DPY_UPDATE *(*destroy)(DPY_UPDATE *u);
    void (*print)(DPY_UPDATE *u, FILE *out);
    int (*on_retire)(DPY_UPDATE *u, ZVCLIENT *hub);
    void (*on_show)(DPY_UPDATE *u);
    void (*on_hide)(DPY_UPDATE *u);
};
struct DPY_UPDATE {
    int seq;
    int type;
    const DPY_UPDATE_OPS *ops;
    double display_sec; // POP only: how long it stays before the next one
    int shown;          // set by the display thread when it went on the screen
};

void DPY_UPDATE_init(DPY_UPDATE *u, int type, const DPY_UPDATE_OPS *ops);
// destroy, then free the block.
void DPY_UPDATE_dispose(DPY_UPDATE *u);

// Locking of DirectFB surface creation and release.
void DPY_lock(void);
void DPY_unlock(void);
void DPY_surface_release(IDirectFBSurface *s);
// The font of a face name ("fonts/NAME.ttf" under the root) at a height in
// pixels; DirectFB's own font when the face cannot be loaded; null only
// when neither can (fonts.cpp).
IDirectFBFont *DPY_font_load(const char *face, int height);
