// The total, cancel and screen-saver screens.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "image_cache.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "screens.h"

namespace {

// IMAGE_CACHE_get() gives a reference that is never released here, so the count stays above zero
// and IMAGE_CACHE_expire() passes these entries by.
IMAGE_CACHE_ENTRY *total_bkgrnd;  // held for the program's lifetime
IMAGE_CACHE_ENTRY *cancel_bkgrnd; // held for the program's lifetime
// Moves on by one for each total screen that takes its suggestion from a configured list,
// whichever day part the list belongs to.
uint32_t sugg_counter;

// Asks for the picture at full screen size and returns it with a reference, possibly still
// loading. The path can be freed at once because the cache entry keeps its own copy. Null means
// that no path could be made or the cache gave no entry.
IMAGE_CACHE_ENTRY *background(const char *fname, const char *landscape_fallback, const char *portrait_fallback)
{
    char *path = INIT_path(fname, "images/system/");
    if (!path)
        return nullptr;
    IMAGE_CACHE_ENTRY *e = IMAGE_CACHE_get(G.image_cache, path, G.width, G.height,
                                           G_configured_landscape() ? landscape_fallback : portrait_fallback);
    free(path);
    return e;
}

// ---- total screen

struct TOTAL_UPDATE {
    // Must stay the first member: the operations receive a DPY_UPDATE pointer and cast it back to
    // the whole struct.
    DPY_UPDATE hdr;
    int32_t total;
    IMAGE_CACHE_ENTRY *sugg_image;
    // Borrowed from the configuration or a string literal, so total_destroy() leaves it alone.
    const char *sugg_text;
};

void total_print(DPY_UPDATE *hdr, FILE *out)
{
    TOTAL_UPDATE *u = reinterpret_cast<TOTAL_UPDATE *>(hdr);
    fprintf(out, "\nTOTAL\n");
    fprintf(out, "Total: %3d.%02d\n", u->total / 100, u->total % 100);
    fprintf(out, "\nsugg_graphic_fname= \"%s\"\n", u->sugg_image->load_fname);
    fprintf(out, "sugg_message= \"%s\"", u->sugg_text ? u->sugg_text : "");
    fflush(out);
}

// Returns -1 while a loader thread still works on either picture, and 0 once both are finished. A
// failed load also counts as finished, which is why total_render() tests each sfc for null. The
// debug print comes after this test because the loader may still replace load_fname with the
// fallback's name.
int total_prepare(DPY_UPDATE *hdr)
{
    TOTAL_UPDATE *u = reinterpret_cast<TOTAL_UPDATE *>(hdr);
    if (IMAGE_CACHE_ENTRY_loading(total_bkgrnd) || IMAGE_CACHE_ENTRY_loading(u->sugg_image))
        return -1;
    if (debug_mode)
        total_print(hdr, stdout);
    return 0;
}

int total_render(DPY_UPDATE *hdr, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc)
{
    TOTAL_UPDATE *u = reinterpret_cast<TOTAL_UPDATE *>(hdr);
    // The same sequence number means this very update was drawn last. Nothing on it moves, so zero
    // flags ask for no flip.
    if (prev_seq == hdr->seq) {
        fc->flags = 0;
        return 0;
    }
    // Gives a black ground when the background has no surface, and around a suggestion picture
    // that is missing.
    target->Clear(target, 0, 0, 0, 255);
    if (total_bkgrnd->sfc)
        target->Blit(target, total_bkgrnd->sfc, nullptr, 0, 0);
    // The loader has already turned the picture for a portrait screen, so a plain blit is enough;
    // text goes through DPY_window_blit() to be turned.
    if (u->sugg_image->sfc)
        target->Blit(target, u->sugg_image->sfc, nullptr, G.total_scr.image_rgn.x, G.total_scr.image_rgn.y);
    if (u->sugg_text && G.font.total_pitch) {
        const DPY_RECT &r = G.total_scr.pitch_rgn;
        // Both texts on this screen use the same scratch surface of the thread, so this one must
        // be blitted to the target before the total asks for it again.
        IDirectFBSurface *s = DPY_text_scratch_get(&r, nullptr);
        if (s) {
            s->SetFont(s, G.font.total_pitch);
            s->DrawString(s, u->sugg_text, -1, r.w / 2, 0, (DFBSurfaceTextFlags)(DSTF_CENTER | DSTF_TOP));
            DPY_window_blit(target, s, &r, nullptr);
        }
    }
    if (G.font.total_total) {
        const DPY_RECT &r = G.total_scr.total_rgn;
        IDirectFBSurface *s = DPY_text_scratch_get(&r, nullptr);
        if (s) {
            int f = 0;
            G.font.total_total->GetHeight(G.font.total_total, &f);
            char text[32];
            DPY_format_cents(text, sizeof text, u->total);
            s->SetColor(s, 255, 0, 0, 255);
            s->SetFont(s, G.font.total_total);
            // Centres the line in the window by the font's height: a window 60 high and a font 40
            // high give y = 10.
            s->DrawString(s, text, -1, r.w / 2, (r.h - f) / 2, (DFBSurfaceTextFlags)(DSTF_CENTER | DSTF_TOP));
            DPY_window_blit(target, s, &r, nullptr);
        }
    }
    fc->flags = DPY_FLIP_ALL_FLG;
    return 0;
}

// Gives back the suggestion picture's reference only. The shared background stays held, and the
// struct itself is not freed here but returned.
DPY_UPDATE *total_destroy(DPY_UPDATE *hdr)
{
    TOTAL_UPDATE *u = reinterpret_cast<TOTAL_UPDATE *>(hdr);
    IMAGE_CACHE_ENTRY_release(u->sugg_image);
    u->sugg_image = nullptr;
    return hdr;
}

const DPY_UPDATE_OPS total_ops = {total_prepare, total_render, total_destroy, nullptr, nullptr, nullptr, nullptr};

// ---- cancel screen

int cancel_prepare(DPY_UPDATE *)
{
    if (IMAGE_CACHE_ENTRY_loading(cancel_bkgrnd))
        return -1;
    if (debug_mode) {
        printf("\n>>>>> CANCEL ORDER <<<<<\n");
        fflush(stdout);
    }
    return 0;
}

// Draws once per update, like the total screen. The background is loaded at full screen size, so
// clearing is needed only when there is no picture.
int cancel_render(DPY_UPDATE *hdr, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc)
{
    if (prev_seq == hdr->seq) {
        fc->flags = 0;
        return 0;
    }
    if (cancel_bkgrnd->sfc)
        target->Blit(target, cancel_bkgrnd->sfc, nullptr, 0, 0);
    else
        target->Clear(target, 0, 0, 0, 255);
    fc->flags = DPY_FLIP_ALL_FLG;
    return 0;
}

// Nothing to give back: the update owns no pictures, and the background's reference is kept for
// later cancel screens.
DPY_UPDATE *cancel_destroy(DPY_UPDATE *hdr) { return hdr; }

const DPY_UPDATE_OPS cancel_ops = {cancel_prepare, cancel_render, cancel_destroy, nullptr, nullptr, nullptr, nullptr};

// ---- screen saver

struct SCREEN_SAVER_UPDATE {
    DPY_UPDATE hdr;
    // Points at the configuration's own list, which must outlive the update.
    PTRVEC *lines;
    // The text drawn once and already turned for portrait. Stays null when there are no lines, no
    // font or no surface; the saver then shows plain background.
    IDirectFBSurface *text_sfc;
    DFBColor bg, fg;
    int x, y;
    uint32_t heading;
    int scr_w, scr_h;
    // Size of the text as it lies on the physical screen, so width and height are swapped for
    // portrait. Zero without a text surface.
    int text_w, text_h;
    int prev_x, prev_y;
    int prepared;
};

// The lowest byte is red: 0x112233 gives red 0x33, green 0x22 and blue 0x11. DFBColor starts with
// alpha, hence the leading 255.
DFBColor colour_of(int v) { return DFBColor{255, (u8)(v & 0xff), (u8)((v >> 8) & 0xff), (u8)((v >> 16) & 0xff)}; }

int saver_prepare(DPY_UPDATE *hdr)
{
    SCREEN_SAVER_UPDATE *u = reinterpret_cast<SCREEN_SAVER_UPDATE *>(hdr);
    // The text surface and the start position are made once; a second run would lose the surface
    // and make the text jump.
    if (u->prepared)
        return 0;
    u->prepared = 1;
    G.dpy.pri_sfc->GetSize(G.dpy.pri_sfc, &u->scr_w, &u->scr_h);
    IDirectFBFont *font = G.font.order_pitch;
    uint32_t n = u->lines->count;
    if (n && font) {
        int l = 0, width = 0;
        font->GetHeight(font, &l);
        for (uint32_t i = 0; i < n; i++) {
            int w = 0;
            font->GetStringWidth(font, static_cast<const char *>(PTRVEC_at(u->lines, i)), -1, &w);
            if (w > width)
                width = w;
        }
        // The extra fifteenth of a line leaves a little room below the last one: three lines of 30
        // give 90 + 2 = 92.
        int height = (int)n * l + l / 15;
        // Text is drawn upright on one surface and then copied, turned if need be, to the one that
        // is kept. Both are keyed on the background colour, so only the letters show when the
        // saver blits the text.
        IDirectFBSurface *draw = DPY_keyed_surface_create(width, height, &u->bg);
        bool portrait = G_portrait();
        IDirectFBSurface *t = portrait ? DPY_keyed_surface_create(height, width, &u->bg)
                                       : DPY_keyed_surface_create(width, height, &u->bg);
        if (draw && t) {
            draw->SetColor(draw, u->fg.r, u->fg.g, u->fg.b, 255);
            draw->SetFont(draw, font);
            for (uint32_t i = 0; i < n; i++)
                draw->DrawString(draw, static_cast<const char *>(PTRVEC_at(u->lines, i)), -1, width / 2, (int)i * l,
                                 (DFBSurfaceTextFlags)(DSTF_CENTER | DSTF_TOP));
            if (portrait)
                t->SetBlittingFlags(t, DSBLIT_ROTATE270);
            t->Blit(t, draw, nullptr, 0, 0);
            t->SetBlittingFlags(t, DSBLIT_NOFX);
            u->text_sfc = t;
            u->text_w = portrait ? height : width;
            u->text_h = portrait ? width : height;
        } else {
            // Either surface may have failed; the release function accepts null, so whichever one
            // exists is given back.
            DPY_surface_release(t);
        }
        DPY_surface_release(draw);
    }
    // The test also keeps the modulus above zero. A 1920 wide screen with text 400 wide gives a
    // start from 0 to 1519; text as wide as the screen or wider starts at 0.
    u->x = u->scr_w > u->text_w ? (int)(random() % (u->scr_w - u->text_w)) : 0;
    u->y = u->scr_h > u->text_h ? (int)(random() % (u->scr_h - u->text_h)) : 0;
    u->heading = (uint32_t)random();
    u->prev_x = u->x;
    u->prev_y = u->y;
    if (debug_mode) {
        printf("\n-- Screen Saver --\n");
        for (uint32_t i = 0; i < n; i++)
            printf("%s\n", static_cast<const char *>(PTRVEC_at(u->lines, i)));
        fflush(stdout);
    }
    return 0;
}

// Pixels moved per frame as x and y, with y growing downwards. A diagonal step of 2 and 2 covers
// about 2.8 pixels, so the speed stays close to the 3 of the straight ones.
const int steps[8][2] = {{3, 0}, {2, 2}, {0, -3}, {-2, -2}, {-3, 0}, {-2, 2}, {0, 3}, {2, -2}};

// True when a step in direction d keeps the whole text on the screen; touching an edge is allowed.
bool fits(const SCREEN_SAVER_UPDATE *u, int d)
{
    int nx = u->x + steps[d][0], ny = u->y + steps[d][1];
    return nx >= 0 && ny >= 0 && nx + u->text_w <= u->scr_w && ny + u->text_h <= u->scr_h;
}

int saver_render(DPY_UPDATE *hdr, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc)
{
    SCREEN_SAVER_UPDATE *u = reinterpret_cast<SCREEN_SAVER_UPDATE *>(hdr);
    // Another update was on the screen, so everything is drawn afresh at the current position. The
    // clip is dropped first because Clear() obeys it.
    if (prev_seq != hdr->seq) {
        target->SetClip(target, nullptr);
        target->Clear(target, u->bg.r, u->bg.g, u->bg.b, 255);
        if (u->text_sfc) {
            target->SetBlittingFlags(target, DSBLIT_SRC_COLORKEY);
            target->Blit(target, u->text_sfc, nullptr, u->x, u->y);
            target->SetBlittingFlags(target, DSBLIT_NOFX);
        }
        fc->flags = DPY_FLIP_ALL_FLG;
        u->prev_x = u->x;
        u->prev_y = u->y;
        return 0;
    }
    // Try the current heading, then random turns; a fixed number of tries,
    // then every direction in turn, so the search always ends.
    int d = (int)(u->heading % 8);
    if (!fits(u, d)) {
        bool found = false;
        for (int tries = 0; tries < 64 && !found; tries++) {
            u->heading += (uint32_t)random();
            d = (int)(u->heading % 8);
            found = fits(u, d);
        }
        for (int k = 0; k < 8 && !found; k++)
            if (fits(u, k)) {
                // Brings the heading to k modulo 8 while the added amount stays positive. With d =
                // 6 and k = 1 it adds 3, and 6 + 3 = 9 leaves 1.
                u->heading += (uint32_t)(k - d + 8);
                d = k;
                found = true;
            }
        // The text has no room to move in any direction, so it stays where it is and no flip is
        // asked for.
        if (!found) {
            fc->flags = 0;
            u->prev_x = u->x;
            u->prev_y = u->y;
            return 0;
        }
    }
    int dx = steps[d][0], dy = steps[d][1];
    u->x += dx;
    u->y += dy;
    // The smallest rectangle that covers the old and the new position. Moving from x = 100 to 98
    // with text 200 wide gives rx = 98 and rw = 202, which reaches pixel 299, the old right edge.
    // Filling it wipes the old text before the new is drawn.
    int rx = u->prev_x < u->x ? u->prev_x : u->x, ry = u->prev_y < u->y ? u->prev_y : u->y;
    int rw = abs(dx) + u->text_w, rh = abs(dy) + u->text_h;
    target->SetDrawingFlags(target, DSDRAW_NOFX);
    target->SetColor(target, u->bg.r, u->bg.g, u->bg.b, 255);
    target->FillRectangle(target, rx, ry, rw, rh);
    if (u->text_sfc) {
        target->SetBlittingFlags(target, DSBLIT_SRC_COLORKEY);
        target->Blit(target, u->text_sfc, nullptr, u->x, u->y);
        target->SetBlittingFlags(target, DSBLIT_NOFX);
    }
    fc->flags = DPY_FLIP_RGN_FLG;
    // A DFBRegion includes its last row and column, hence the minus one.
    fc->rgn = {rx, ry, rx + rw - 1, ry + rh - 1};
    u->prev_x = u->x;
    u->prev_y = u->y;
    return 0;
}

DPY_UPDATE *saver_destroy(DPY_UPDATE *hdr)
{
    SCREEN_SAVER_UPDATE *u = reinterpret_cast<SCREEN_SAVER_UPDATE *>(hdr);
    DPY_surface_release(u->text_sfc);
    u->text_sfc = nullptr;
    return hdr;
}

const DPY_UPDATE_OPS saver_ops = {saver_prepare, saver_render, saver_destroy, nullptr, nullptr, nullptr, nullptr};

} // namespace

// Returns an update holding a reference to its suggestion picture, or null on failure. Loading
// goes on in the background, and total_prepare() tells when it is done. A null order shows a total
// of zero.
DPY_UPDATE *TOTAL_UPDATE_new(const ORDER *order)
{
    TOTAL_UPDATE *u = static_cast<TOTAL_UPDATE *>(calloc(1, sizeof *u));
    if (!u)
        return nullptr;
    DPY_UPDATE_init(&u->hdr, DPY_TOTAL, &total_ops);
    u->total = order ? order->order_total : 0;
    // Fetched at the first total screen. After a failure the pointer is still null, so the next
    // total screen tries again.
    if (!total_bkgrnd) {
        total_bkgrnd = background(G.total_scr.bkgrnd_fname, ":default_total_landscape_bkgrnd_image",
                                  ":default_total_portrait_bkgrnd_image");
        if (!total_bkgrnd) {
            free(u);
            return nullptr;
        }
    }
    int day_type, day_part = -1;
    time_t now = time(nullptr);
    if (ZVCONF_get_legacy_schedule_ndxs(&G.cfg, &day_type, &day_part, &now) != 0) {
        ERRLOG_REPORT("ZVCONF_get_legacy_schedule_ndxs() failed.");
        // Without a day part there is no list to choose from, and the built-in thank-you text is
        // used.
        day_part = -1;
    }
    char *path;
    PTRVEC *list = day_part >= 0 ? &G.cfg.sugg[day_part] : nullptr;
    if (list && list->count) {
        // The remainder keeps the index valid for a list of any length: counter 4 with three
        // suggestions picks index 1.
        const ZVCONF_SUGG *s = static_cast<const ZVCONF_SUGG *>(PTRVEC_at(list, sugg_counter % list->count));
        sugg_counter++;
        path = INIT_path(s->graphic_fname, "images/suggest/");
        u->sugg_text = s->message;
    } else {
        path = INIT_path("greatchoice.jpg", "images/suggest/");
        u->sugg_text = "Thank You!";
    }
    u->sugg_image = path ? IMAGE_CACHE_get(G.image_cache, path, G.total_scr.image_rgn.w, G.total_scr.image_rgn.h,
                                           ":default_total_image")
                         : nullptr;
    free(path);
    // Only the struct is freed here; the background keeps its reference for the next attempt.
    if (!u->sugg_image) {
        free(u);
        return nullptr;
    }
    return &u->hdr;
}

// The caller gets null when memory or the background cannot be had; the latter is tried again at
// the next cancel screen.
DPY_UPDATE *CANCEL_UPDATE_new(void)
{
    DPY_UPDATE *u = static_cast<DPY_UPDATE *>(calloc(1, sizeof *u));
    if (!u)
        return nullptr;
    DPY_UPDATE_init(u, DPY_CANCEL, &cancel_ops);
    if (!cancel_bkgrnd) {
        cancel_bkgrnd = background(G.cancel_scr.bkgrnd_fname, ":default_cancel_landscape_bkgrnd_image",
                                   ":default_cancel_portrait_bkgrnd_image");
        if (!cancel_bkgrnd) {
            free(u);
            return nullptr;
        }
    }
    return u;
}

// Stores settings only. Measuring and drawing wait for saver_prepare(), which needs the primary
// surface and the font.
DPY_UPDATE *SCREEN_SAVER_UPDATE_new(void)
{
    SCREEN_SAVER_UPDATE *u = static_cast<SCREEN_SAVER_UPDATE *>(calloc(1, sizeof *u));
    if (!u)
        return nullptr;
    DPY_UPDATE_init(&u->hdr, DPY_SAVER, &saver_ops);
    u->lines = &G.cfg.screen_saver_text;
    u->fg = colour_of(G.cfg.screen_saver_fg);
    u->bg = colour_of(G.cfg.screen_saver_bg);
    return &u->hdr;
}
