// The order screen: background, item picture, receipt lines by level, tax,
// total and the scrolling greeting.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "db/menu_entry.h"
#include "image_cache.h"
#include "items_file.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/timeval.h"
#include "screens.h"

namespace {

// One receipt line, built from an item that describe_item agrees to show and read by prepare and
// print. The level picks indent and colour; a price or quantity of 0 leaves its column blank.
struct ORDER_UPDATE_LINE {
    int32_t reserved;
    int32_t level;
    int32_t price;
    int32_t quantity;
    // Room for 31 characters and the terminator; snprintf cuts longer descriptions there.
    char text[32];
};

// hdr must stay the first member, because the methods cast a DPY_UPDATE pointer straight back to
// this type. The struct and its lines are one calloc block, so the number of slots is fixed at
// creation.
struct ORDER_UPDATE {
    DPY_UPDATE hdr;
    uint32_t flags;
    int32_t tax;
    int32_t total;
    IMAGE_CACHE_ENTRY *item_image;
    // Borrowed: either a literal or text inside G.cfg, so destroy must not free it.
    const char *message;
    // Counts the filled entries of lines. Hidden items take no slot, so it can be lower than the
    // order's item count.
    uint32_t line_count;
    IDirectFBSurface *pitch_sfc;
    // The finished screen without the greeting. prepare sets it last, and a non-null value tells
    // later calls that the work is done.
    IDirectFBSurface *screen_sfc;
    // Length of the greeting in pixels along its reading direction, also when pitch_sfc holds it
    // rotated.
    int pitch_width;
    ORDER_UPDATE_LINE lines[];
};

enum : uint32_t { SHOW_TAX = 0x1, SHOW_TOTAL = 0x2 };

IMAGE_CACHE_ENTRY *order_bkgrnd; // held for the program's lifetime
// Kept outside the updates so that the greeting holds its place when one order update replaces
// another. draw_pitch resets it only when asked to restart.
struct {
    struct timeval start;
    uint32_t steps;
} pitch_scroll; // display thread only
// Numbers the printouts from 0; it counts calls of print, not orders.
int print_count;

// True once loading is over, which does not promise pixels: the drawing code still tests sfc for
// null.
bool ready(const IMAGE_CACHE_ENTRY *e) { return !IMAGE_CACHE_ENTRY_loading(e); }

int prepare(DPY_UPDATE *u);
int render(DPY_UPDATE *u, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc);
DPY_UPDATE *destroy(DPY_UPDATE *u);
void print(DPY_UPDATE *u, FILE *out);

// Filled by position, so the order of the entries matters. The last three are the retire, show and
// hide hooks, which the promotion screen uses and this one leaves empty.
const DPY_UPDATE_OPS ops = {prepare, render, destroy, print, nullptr, nullptr, nullptr};

// Text, picture candidate and visibility of one order line.
struct LineSource {
    bool shown = false;
    std::string text;
};

// Shared between describe_item and ORDER_UPDATE_new, which clears it before each order. Items
// overwrite one another's choice, so the last one that sets or clears it decides the picture. Two
// orders must not be built at the same time.
std::string graphic_candidate; // set by describe_item
bool candidate_from_menu = false;

// Finds the column by name in the field table and tests its bit in the entry's null mask. A table
// without that column counts as null, so no picture name is made from an unset id.
bool graphic_id_is_null(const MENU_ENTRY *me)
{
    for (const DbField *f = MENU_ENTRY_DbFields(); f->name; f++)
        if (!strcmp(f->name, "graphic_id"))
            return DbField_is_null(f, me->null_mask);
    return true;
}

// Gets the text of one item and updates the picture candidate; false means the line is left out.
// The menu table is asked first, and any nonzero result there falls back to the items file. A
// hidden item returns before it can touch the candidate.
bool describe_item(const ORDERITEM *item, MENU_ENTRY *me, std::string *text)
{
    bool picture_line = item->level == 0 || item->level == 2;
    if (MENU_ENTRY_fetch_by_mnemonic(me, &G.db, item->code) == 0) {
        if (me->display_flg == 0)
            return false;
        *text = me->description ? me->description : "";
        bool has_graphic = !graphic_id_is_null(me);
        if (picture_line || has_graphic) {
            if (has_graphic) {
                char name[256];
                snprintf(name, sizeof name, "%lld.jpg", (long long)me->graphic_id);
                graphic_candidate = name;
                candidate_from_menu = true;
            } else {
                // An item of level 0 or 2 without a picture of its own drops the candidate of
                // earlier items, so their picture is not shown for it. Items of other levels leave
                // the candidate alone.
                graphic_candidate.clear();
            }
        }
        return true;
    }
    ITEMS_FILE_menu_entry *e = ITEMS_FILE_find(G.items, item->code);
    if (!e) {
        // An item neither source knows gets an entry made from its code, which then passes through
        // the same flag, text and picture checks as a found one.
        e = ITEMS_FILE_add_entry(G.items, item->code, item->code);
        if (!e) {
            ERRLOG_REPORT("ITEMS_FILE_add_entry() failed.");
            return false;
        }
    }
    if (e->flags & ITEMS_HIDDEN_FLG)
        return false;
    *text = e->long_desc ? e->long_desc : e->short_desc;
    if (picture_line || e->item_graphic_fname) {
        if (e->item_graphic_fname) {
            graphic_candidate = e->item_graphic_fname;
            candidate_from_menu = false;
        } else {
            graphic_candidate.clear();
        }
    }
    return true;
}

} // namespace

int ORDER_UPDATE_preload(void)
{
    // Loaded once and then kept. After a failure the pointer is still null, so the next call tries
    // again.
    if (order_bkgrnd)
        return 0;
    char *path = INIT_path(G.order_scr.bkgrnd_fname, "images/system/");
    order_bkgrnd = path ? IMAGE_CACHE_get(G.image_cache, path, G.width, G.height,
                                          G_configured_landscape() ? ":default_order_landscape_bkgrnd_image"
                                                                   : ":default_order_portrait_bkgrnd_image")
                        : nullptr;
    free(path);
    return order_bkgrnd ? 0 : -1;
}

// Builds the update in one pass over the order but draws nothing; prepare does that once the
// images are loaded. A null order and an empty one both give no lines, zero amounts from calloc
// and the blank item picture. Returns null on failure.
DPY_UPDATE *ORDER_UPDATE_new(const ORDER *order)
{
    uint32_t n = order ? order->items.count : 0;
    ORDER_UPDATE *u =
        static_cast<ORDER_UPDATE *>(calloc(1, sizeof(ORDER_UPDATE) + sizeof(ORDER_UPDATE_LINE) * (n ? n : 1)));
    if (!u)
        return nullptr;
    DPY_UPDATE_init(&u->hdr, DPY_ORDER, &ops);
    u->flags = (G.cfg.show_tax ? (uint32_t)SHOW_TAX : 0u) | (G.cfg.show_total ? (uint32_t)SHOW_TOTAL : 0u);
    int day_type, day_part;
    time_t now = time(nullptr);
    if (ZVCONF_get_legacy_schedule_ndxs(&G.cfg, &day_type, &day_part, &now) != 0) {
        ERRLOG_REPORT("ZVCONF_get_legacy_schedule_ndxs() failed.");
        u->message = "Welcome!";
    } else {
        u->message = G.cfg.message[day_part];
    }
    // Needed before the update goes out, since prepare and render use order_bkgrnd without a null
    // check. No image is held yet, so a plain free is enough here.
    if (ORDER_UPDATE_preload() != 0) {
        free(u);
        return nullptr;
    }
    graphic_candidate.clear();
    candidate_from_menu = false;
    if (order && n) {
        u->tax = order->tax;
        u->total = order->order_total;
        // One entry is reused for all items and destroyed after the loop; describe_item copies the
        // description out, so no line points into it.
        MENU_ENTRY me;
        MENU_ENTRY_init(&me);
        for (uint32_t i = 0; i < n; i++) {
            const ORDERITEM *item = static_cast<const ORDERITEM *>(PTRVEC_at(&order->items, i));
            std::string text;
            if (!describe_item(item, &me, &text))
                continue;
            ORDER_UPDATE_LINE *l = &u->lines[u->line_count++];
            l->level = item->level;
            l->price = item->price;
            l->quantity = item->quantity;
            snprintf(l->text, sizeof l->text, "%s", text.c_str());
        }
        MENU_ENTRY_destructor(&me);
    }
    char *path;
    if (!graphic_candidate.empty())
        path = INIT_path(graphic_candidate.c_str(), candidate_from_menu ? "images/vorm/" : "images/items/");
    else if (u->line_count)
        path = INIT_path("greatchoice.jpg", "images/items/");
    else
        path = strdup(":default_order_blank_item_image");
    // From here on the update holds a cache entry, which destroy releases.
    u->item_image = path ? IMAGE_CACHE_get(G.image_cache, path, G.order_scr.image_rgn.w, G.order_scr.image_rgn.h,
                                           ":default_order_item_image")
                         : nullptr;
    free(path);
    if (!u->item_image) {
        free(u);
        return nullptr;
    }
    if (debug_mode)
        print(&u->hdr, stdout);
    return &u->hdr;
}

namespace {

// Draws one amount right-aligned in its region through a scratch surface. Without a font the empty
// surface is still blitted; without a surface nothing happens.
void draw_amount(IDirectFBSurface *target, const DPY_RECT &rgn, IDirectFBFont *font, int32_t cents)
{
    IDirectFBSurface *s = DPY_text_scratch_get(&rgn, nullptr);
    if (!s)
        return;
    if (font) {
        char text[32];
        DPY_format_cents(text, sizeof text, cents);
        s->SetFont(s, font);
        s->DrawString(s, text, -1, rgn.w - 1, 0, (DFBSurfaceTextFlags)(DSTF_RIGHT | DSTF_TOP));
    }
    DPY_window_blit(target, s, &rgn, nullptr);
}

// Composes everything that stays still into screen_sfc and the greeting into pitch_sfc, so that
// render only has to blit. Returns -1 while either image is loading, before anything is drawn, and
// can then be called again.
int prepare(DPY_UPDATE *hdr)
{
    ORDER_UPDATE *u = reinterpret_cast<ORDER_UPDATE *>(hdr);
    if (!ready(order_bkgrnd) || !ready(u->item_image))
        return -1;
    if (u->screen_sfc)
        return 0;
    int sw = 0, sh = 0;
    G.dpy.pri_sfc->GetSize(G.dpy.pri_sfc, &sw, &sh);
    IDirectFBSurface *scr = DPY_surface_create(sw, sh);
    if (!scr)
        return 0; // drawn as nothing; render copes
    scr->Clear(scr, 0, 0, 0, 255);
    if (order_bkgrnd->sfc)
        scr->Blit(scr, order_bkgrnd->sfc, nullptr, 0, 0);
    if (u->item_image->sfc)
        scr->Blit(scr, u->item_image->sfc, nullptr, G.order_scr.image_rgn.x, G.order_scr.image_rgn.y);

    // Receipt lines.
    const DPY_RECT &rr = G.order_scr.receipt_rgn;
    // Up to 15 lines use the normal font, 16 or more the small one.
    IDirectFBFont *font = u->line_count > 15 ? G.font.receipt_small : G.font.receipt;
    IDirectFBSurface *s = DPY_text_scratch_get(&rr, nullptr);
    if (s && font) {
        uint32_t first = u->line_count > 24 ? u->line_count - 24 : 0;
        int h = 0, d = 0;
        font->GetHeight(font, &h);
        font->GetStringWidth(font, "0", 1, &d);
        s->SetFont(s, font);
        for (uint32_t i = first, n = 0; i < u->line_count; i++, n++) {
            const ORDER_UPDATE_LINE &l = u->lines[i];
            int y = (int)n * h;
            // Columns are measured in widths of the digit 0. With d = 10, a level 3 line has an
            // indent of 20: its quantity ends at 40 and its text starts at 50.
            int indent = l.level == 1 ? d : l.level == 3 ? 2 * d : 0;
            switch (l.level) {
            case 1:
                s->SetColor(s, 255, 0, 0, 255);
                break;
            case 2:
                s->SetColor(s, 0, 255, 0, 255);
                break;
            case 3:
                s->SetColor(s, 206, 0, 0, 255);
                break;
            default:
                s->SetColor(s, 0, 0, 0, 255);
                break;
            }
            char buf[32];
            if (l.quantity) {
                snprintf(buf, sizeof buf, "%d", l.quantity);
                s->DrawString(s, buf, -1, 2 * d + indent, y, (DFBSurfaceTextFlags)(DSTF_RIGHT | DSTF_TOP));
            }
            s->DrawString(s, l.text, -1, 3 * d + indent, y, DSTF_TOP);
            if (l.price) {
                DPY_format_cents(buf, sizeof buf, l.price);
                s->DrawString(s, buf, -1, rr.w - 1, y, (DFBSurfaceTextFlags)(DSTF_RIGHT | DSTF_TOP));
            }
        }
    }
    // The receipt is blitted before draw_amount asks for a scratch surface again; keep that order.
    if (s)
        DPY_window_blit(scr, s, &rr, nullptr);
    if (u->flags & SHOW_TAX)
        draw_amount(scr, G.order_scr.tax_rgn, G.font.order_total, u->tax);
    if (u->flags & SHOW_TOTAL)
        draw_amount(scr, G.order_scr.total_rgn, G.font.order_total, u->total);

    // The greeting, drawn once; render scrolls it.
    IDirectFBFont *pf = G.font.order_pitch;
    if (u->message && *u->message && pf) {
        pf->GetStringWidth(pf, u->message, -1, &u->pitch_width);
        int ph = G.order_scr.pitch_rgn.h;
        DPY_RECT r = {0, 0, u->pitch_width, ph};
        IDirectFBSurface *t = u->pitch_width > 0 ? DPY_text_scratch_get(&r, nullptr) : nullptr;
        if (t) {
            t->SetFont(t, pf);
            t->DrawString(t, u->message, -1, 0, 0, (DFBSurfaceTextFlags)(DSTF_LEFT | DSTF_TOP));
            bool portrait = G_portrait();
            // On a portrait screen the text is drawn upright on the scratch surface and turned
            // while it is copied, so the target has width and height exchanged.
            IDirectFBSurface *p = portrait ? DPY_keyed_surface_create(ph, u->pitch_width, nullptr)
                                           : DPY_keyed_surface_create(u->pitch_width, ph, nullptr);
            if (p) {
                if (portrait)
                    p->SetBlittingFlags(p, DSBLIT_ROTATE270);
                DFBRectangle src = {0, 0, u->pitch_width, ph};
                p->Blit(p, t, &src, 0, 0);
                p->SetBlittingFlags(p, DSBLIT_NOFX);
                u->pitch_sfc = p;
            }
        }
    }
    u->screen_sfc = scr;
    return 0;
}

// Shows a window of length W onto an endless strip of greeting copies, each followed by a gap.
// With W = 600 and T = 900 the gap is 100 and the period 1000. With T = 300 the gap grows from 100
// to 300, making the period 600.
void draw_pitch(ORDER_UPDATE *u, IDirectFBSurface *target, bool restart)
{
    if (!u->pitch_sfc)
        return;
    const DPY_RECT &pr = G.order_scr.pitch_rgn;
    bool portrait = G_portrait();
    int W = pr.w, H = pr.h; // logical
    int T = u->pitch_width;
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    // The gap to the next copy is used from the first frame on, so a short
    // greeting never shows twice side by side.
    int gap = W / 6;
    int period = gap + T;
    if (period < W) {
        period = W;
        gap = W - T;
    }
    if (restart) {
        pitch_scroll.start = now;
        pitch_scroll.steps = 0;
    } else {
        // The greeting stands still for the first 2 seconds, then moves 3 pixels per drawn frame,
        // so its speed follows the frame rate.
        struct timeval since;
        TIMEVAL_sub(&since, &now, &pitch_scroll.start);
        if (TIMEVAL_to_double(&since) < 2.0)
            pitch_scroll.steps = 0;
        else
            pitch_scroll.steps++;
    }
    uint32_t offset = period > 0 ? (3u * pitch_scroll.steps) % (uint32_t)period : 0;
    int off = (int)offset;
    target->SetBlittingFlags(target, DSBLIT_SRC_COLORKEY);
    // The rest of the first copy, cut to the window. Once off reaches T it has scrolled out
    // completely.
    if (T - off > 0) {
        int len = T - off < W ? T - off : W;
        DFBRectangle src = portrait ? DFBRectangle{0, off, H, len} : DFBRectangle{off, 0, len, H};
        target->Blit(target, u->pitch_sfc, &src, pr.x, pr.y);
    }
    // r is the length at the window's far end that belongs to the next copy. With W = 600, T =
    // 900, gap = 100 and off = 700, the first copy covers 200 pixels, r is 300, and the next copy
    // starts at 300, leaving the gap of 100.
    int r = off + W - T - gap;
    if (r > 0) {
        int from = r - W > 0 ? r - W : 0;
        int len = r < W ? r : W;
        if (portrait) {
            DFBRectangle src = {0, from, H, len};
            target->Blit(target, u->pitch_sfc, &src, pr.x, pr.y + W - r);
        } else {
            DFBRectangle src = {from, 0, len, H};
            target->Blit(target, u->pitch_sfc, &src, pr.x + W - r, pr.y);
        }
    }
    target->SetBlittingFlags(target, DSBLIT_NOFX);
}

// A new sequence number means the target shows something else, so the whole screen is blitted and
// flipped. Otherwise only the greeting's strip is renewed.
int render(DPY_UPDATE *hdr, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc)
{
    ORDER_UPDATE *u = reinterpret_cast<ORDER_UPDATE *>(hdr);
    const DPY_RECT &pr = G.order_scr.pitch_rgn;
    if (prev_seq != hdr->seq) {
        if (u->screen_sfc)
            target->Blit(target, u->screen_sfc, nullptr, 0, 0);
        // The scroll restarts only when another type of screen was shown before; from one order
        // update to the next it runs on.
        draw_pitch(u, target, prev_type != DPY_ORDER);
        fc->flags = DPY_FLIP_ALL_FLG;
        return 0;
    }
    if (!u->pitch_sfc) {
        fc->flags = 0;
        return 0;
    }
    // pitch_rgn's corner is physical (turned at start-up); on a portrait
    // screen its width and height are exchanged on the glass.
    int pw = G_portrait() ? pr.h : pr.w, ph = G_portrait() ? pr.w : pr.h;
    DFBRectangle src = {pr.x, pr.y, pw, ph};
    // Restores the background under the strip first, because the greeting is blitted with a colour
    // key and the previous frame would show through.
    if (order_bkgrnd->sfc)
        target->Blit(target, order_bkgrnd->sfc, &src, pr.x, pr.y);
    draw_pitch(u, target, false);
    fc->flags = DPY_FLIP_RGN_FLG;
    // The region's corners are inclusive: x = 10 with a width of 100 ends at 109.
    fc->rgn = {pr.x, pr.y, pr.x + pw - 1, pr.y + ph - 1};
    return 0;
}

// Lets go of the images and surfaces but returns the block itself unfreed. The shared background
// is not released, as other order updates use it.
DPY_UPDATE *destroy(DPY_UPDATE *hdr)
{
    ORDER_UPDATE *u = reinterpret_cast<ORDER_UPDATE *>(hdr);
    IMAGE_CACHE_ENTRY_release(u->item_image);
    u->item_image = nullptr;
    DPY_surface_release(u->pitch_sfc);
    DPY_surface_release(u->screen_sfc);
    u->pitch_sfc = u->screen_sfc = nullptr;
    return hdr;
}

void print(DPY_UPDATE *hdr, FILE *out)
{
    ORDER_UPDATE *u = reinterpret_cast<ORDER_UPDATE *>(hdr);
    fprintf(out, "\n******************** update #%d, %d order items\n", print_count++, (int)u->line_count);
    uint32_t i = 0;
    for (; i < u->line_count; i++) {
        const ORDER_UPDATE_LINE &l = u->lines[i];
        char q[16] = "", p[32] = "";
        if (l.quantity)
            snprintf(q, sizeof q, "%2d", l.quantity);
        if (l.price)
            snprintf(p, sizeof p, "%3d.%02d", l.price / 100, abs(l.price) % 100);
        // Each format puts the price at column 24 whatever the indent, for example 1 + 2 + 1 + 20
        // for level 1. Text longer than its field pushes the price to the right.
        const char *fmt = l.level == 1 ? " %2s %-20s%s\n" : l.level == 3 ? "  %2s %-19s%s\n" : "%2s %-21s%s\n";
        fprintf(out, fmt, q, l.text, p);
    }
    // Pads short orders to 15 rows so that the totals stay at the same height.
    for (; i < 15; i++)
        fputc('\n', out);
    fprintf(out, "---------------------------------\n");
    if (u->flags & SHOW_TAX)
        fprintf(out, "                   Tax: %3d.%02d\n", u->tax / 100, u->tax % 100);
    if (u->flags & SHOW_TOTAL)
        fprintf(out, "                 Total: %3d.%02d\n", u->total / 100, u->total % 100);
    fprintf(out, "\nitem_graphic_fname= \"%s\"\n", u->item_image ? u->item_image->load_fname : "");
    fprintf(out, "message= \"%s\"", u->message ? u->message : "");
    fflush(out);
}

} // namespace
