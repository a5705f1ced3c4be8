// The image cache: decoded pictures by file name and size, shared by
// reference count, decoded by two loader threads; and the surface and
// rectangle helpers of the screens.
#pragma once
#include <directfb.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "dpy.h"
#include "runtime/hashtbl.h"

enum : uint32_t {
    IMAGE_LOADING_FLG = 0x1, // handed to a loader, surface not ready yet
    IMAGE_FAILED_FLG = 0x2,  // neither the picture nor its fallback could be decoded: no surface
};

struct IMAGE_CACHE_ENTRY {
    std::atomic<uint32_t> flags;
    char *load_fname;
    char *fname;
    char *fallback_fname; // decoded in place of a picture that fails to decode; may be null
    int width, height;
    IDirectFBSurface *sfc;
    std::atomic<int> refcount;
    std::atomic<int64_t> release_time;
};

struct IMAGE_CACHE {
    HASHTBL table;
};

constexpr int IMAGE_FNAME_MAX = 4096;

IMAGE_CACHE *IMAGE_CACHE_constructor(IMAGE_CACHE *cache);
IMAGE_CACHE *IMAGE_CACHE_destructor(IMAGE_CACHE *cache);
IMAGE_CACHE_ENTRY *IMAGE_CACHE_get(IMAGE_CACHE *cache, const char *fname, int width, int height, const char *fallback);
void IMAGE_CACHE_ENTRY_release(IMAGE_CACHE_ENTRY *entry);
int IMAGE_CACHE_expire(IMAGE_CACHE *cache, int idle_seconds);
int makeKey(unsigned char *key, int width, int height, const char *fname);
int IMAGE_CACHE_load_entry(IMAGE_CACHE_ENTRY *entry);
int _IMAGE_CACHE_ENTRY_load(IMAGE_CACHE_ENTRY *entry, const char *path);
int image_loader_main(void *arg);
// 1 while the entry waits for its loader.
inline int IMAGE_CACHE_ENTRY_loading(const IMAGE_CACHE_ENTRY *e)
{
    return (e->flags.load(std::memory_order_acquire) & IMAGE_LOADING_FLG) != 0;
}

// Built-in pictures (names beginning with ":").
struct IMAGE_BUILTIN {
    const char *name;
    const unsigned char *data;
    const size_t *size;
};
const IMAGE_BUILTIN *IMAGE_builtin_find(const char *name);

struct ZVCONF_WINDOW;
DPY_RECT *RECT_scale(DPY_RECT *out, const ZVCONF_WINDOW *w, double sx, double sy);
DPY_RECT *RECT_rotate(DPY_RECT *r, int phys_width);

IDirectFBSurface *DPY_surface_create(int w, int h);
IDirectFBSurface *DPY_keyed_surface_create(int w, int h, const DFBColor *colour);
IDirectFBSurface *DPY_text_scratch_get(const DPY_RECT *r, const DFBColor *colour);
int DPY_window_blit(IDirectFBSurface *target, IDirectFBSurface *source, const DPY_RECT *r, const DFBColor *colour);
// "%s%d.%02d" of cents: "-" for a negative amount.
void DPY_format_cents(char *buf, size_t size, int32_t cents);
