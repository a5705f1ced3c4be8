// Frame and OrderList comparison.
#include "translators/framework/frame.h"

#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/zvprog.h"
#include "runtime/zvwire.h"
#include "translators/framework/hublink.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/options.h"
#include "translators/framework/textutil.h"

#include <cstring>

SCREENFEED g_feed;

namespace {
constexpr size_t LINE = sizeof(SCREEN_ITEM);

// Compares the raw bytes of whole records, any padding included, so lines count as equal only if
// they were also filled alike.
bool lines_equal(const SCREEN_ITEM *a, const SCREEN_ITEM *b, int n) { return memcmp(a, b, LINE * n) == 0; }

void clear_lines(SCREEN_ITEM *lines, int from, int to)
{
    if (from < to)
        memset(lines + from, 0, LINE * (to - from));
}

// Writes the Frame from line i to its end at list position pos (as far as the
// list reaches) and clears every list line after it.
void place_frame(COMPARE_CTX *ctx, int pos, int i)
{
    int count = ctx->frame_size - i;
    // With 100 list lines, pos 90 and 18 Frame lines to write, count drops from 18 to 10 and the
    // last 8 are not stored.
    if (pos + count > ctx->list_size)
        count = ctx->list_size - pos;
    memcpy(ctx->list + pos, ctx->frame + i, LINE * count);
    clear_lines(ctx->list, pos + count, ctx->list_size);
}

// The last list position, from first on while lines are in use, where the k
// Frame lines starting at line i sit; -1 when there is none.
int last_block(COMPARE_CTX *ctx, int first, int i, int k)
{
    int found = -1;
    // The search goes on after a match so that the latest one wins: when the same lines were
    // ordered twice, the Frame belongs to the end of the order.
    for (int p = first; p < ctx->list_size && line_used(&ctx->list[p]); p++)
        if (p + k <= ctx->list_size && lines_equal(&ctx->list[p], &ctx->frame[i], k))
            found = p;
    return found;
}

// Rescales the condiment lines that directly follow line q to a new item
// quantity. In 64 bits: a saturated price divided by a quantity must not
// overflow. A condiment quantity of 0 or less is none (its price is per item).
void rescale_condiments(COMPARE_CTX *ctx, int q, int new_qty)
{
    // This reads the item's old quantity, so callers must rescale before they change the item
    // line. A quantity of 0 or less counts as 1 to keep the divisions defined.
    long long item_qty = ctx->list[q].qty > 0 ? ctx->list[q].qty : 1;
    for (int c = q + 1; c < ctx->list_size && ctx->list[c].kind == ZV_COD_ORDER_CONDIMENT; c++) {
        SCREEN_ITEM &cl = ctx->list[c];
        long long price = cl.price, qty = cl.qty;
        if (qty > 0) {
            // Going from 2 items to 3, a condiment of quantity 4 and price 200 has 2 per item at
            // 50 each, and becomes quantity 6 at 300. One without a quantity and priced 100
            // becomes 150.
            long long per_item = qty / item_qty;
            long long unit = price / qty;
            cl.qty = sat_int(per_item * new_qty);
            cl.price = sat_int(unit * cl.qty);
        } else {
            cl.price = sat_int(price / item_qty * new_qty);
        }
    }
}
} // namespace

int line_used(const SCREEN_ITEM *line) { return line->kind != 0; }

long long lines_price_sum(const SCREEN_ITEM *lines, int n)
{
    long long sum = 0;
    for (int i = 0; i < n && line_used(&lines[i]); i++)
        sum += lines[i].price;
    return sum;
}

// The line is taken by value, so the item functions get a pointer to a copy and not into the
// OrderList.
void order_by_kind(SCREEN_ITEM line)
{
    switch (line.kind) {
    case ZV_COD_ORDER_CONDIMENT:
        item_condiment(&line);
        break;
    case ZV_COD_ORDER_DISCOUNT:
        item_discount(&line);
        break;
    case ZV_COD_ORDER_ITEM:
        order_item(&line);
        break;
    default:
        break;
    }
}

int used_lines(const SCREEN_ITEM *lines, int n)
{
    int i = 0;
    while (i < n && line_used(&lines[i]))
        i++;
    return i;
}

// The pause a held screen waits for (SCREENFEED_hold_screen); null: none.
static EVENTSRV_HANDLER *quiet_timer;

static void stop_quiet_timer(void)
{
    if (quiet_timer)
        EVENTSRV_remove_handler(ZVPROG_server(), quiet_timer);
    quiet_timer = nullptr;
}

// The POS paused: the held screen's records leave the link together.
static int quiet_h(void *)
{
    quiet_timer = nullptr; // a one-shot timer: the loop removes it
    if (xlt_hub)
        ZVCLIENT_cork(xlt_hub, 1);
    // quiet_timer is already null, so the stop inside the flush does not remove the timer that is
    // just firing.
    SCREENFEED_flush_screen();
    if (xlt_hub)
        ZVCLIENT_cork(xlt_hub, 0);
    OSCREEN_catch_up(); // a screen that waited for what was gathered
    return 0;
}

void SCREENFEED_init(int frame_lines, int order_wrap, APPLY_FORM form)
{
    // The timer is kept outside g_feed, so clearing the state alone would leave it running.
    stop_quiet_timer();
    memset(&g_feed, 0, sizeof g_feed);
    // A line count outside 1 to FRAME_MAX falls back to FRAME_MAX, which keeps later copies of the
    // Frame within its array.
    g_feed.frame_lines = frame_lines > 0 && frame_lines <= FRAME_MAX ? frame_lines : FRAME_MAX;
    g_feed.order_wrap = order_wrap;
    g_feed.form = form;
}

COMPARE_CTX SCREENFEED_ctx(void) { return COMPARE_CTX{g_feed.list, g_feed.frame, ORDERLIST_SIZE, g_feed.frame_lines}; }

void start_order_cmd(void)
{
    // While an order is open this does nothing, so it can be called again without losing the lines
    // gathered so far.
    if (g_feed.order_open)
        return;
    g_feed.order_no++;
    // With order_wrap 100 the numbers run from 1 to 99 and then start at 1 again; 0 is only the
    // state before the first order.
    if (g_feed.order_no >= g_feed.order_wrap)
        g_feed.order_no = 1;
    memset(g_feed.frame, 0, sizeof g_feed.frame);
    memset(g_feed.list, 0, sizeof g_feed.list);
    g_feed.order_open = 1;
    g_feed.held = nullptr;
    start_new_order(g_feed.order_no);
    g_feed.tax = g_feed.total = 0;
}

void SCREENFEED_send_screen(int more, void (*send)(void))
{
    // Sending now also drops a send held earlier, since the newer screen replaces it.
    g_feed.held = more ? send : nullptr;
    if (!more)
        send();
}

void SCREENFEED_hold_screen(void (*send)(void))
{
    static const struct timeval quiet = {0, SCREENFEED_QUIET_MS * 1000}, once = {0, 0};
    stop_quiet_timer();
    g_feed.held = send;
    quiet_timer = EVENTSRV_register_timer_handler(ZVPROG_server(), 100, &quiet, &once, quiet_h, nullptr);
    if (!quiet_timer)
        SCREENFEED_flush_screen();
}

void SCREENFEED_flush_screen(void)
{
    stop_quiet_timer();
    // The held send is taken out before it runs, so it runs once, and a send held during the call
    // is not lost. With no open order it is dropped.
    void (*send)(void) = g_feed.held;
    g_feed.held = nullptr;
    if (send && g_feed.order_open)
        send();
}

void finish_order_cmd(void)
{
    if (!g_feed.order_open)
        return;
    // The flush must come before order_open is cleared, because it sends nothing for a closed
    // order. The total is read after it, so a change made by the held send still counts.
    SCREENFEED_flush_screen();
    finish_order(g_feed.total);
    g_feed.order_open = 0;
}

void copy_frame(void)
{
    // Clearing the whole list first leaves an empty line behind the Frame, which is where the
    // loops over the order stop.
    memset(g_feed.list, 0, sizeof g_feed.list);
    memcpy(g_feed.list, g_feed.frame, LINE * g_feed.frame_lines);
}

static void rebuild(int line16_discount)
{
    // The order is replayed from nothing: all lines in list order, then tax and total. A condiment
    // goes under the current item, so the order of the lines matters.
    clear_order();
    for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++) {
        if (g_feed.discount_note && g_feed.list[i].kind == ZV_COD_ORDER_DISCOUNT)
            ERRLOG_report("%s", g_feed.discount_note);
        order_by_kind(g_feed.list[i]);
    }
    if (line16_discount)
        item_discount(&g_feed.frame[15]);
    order_tax(g_feed.tax);
    order_total(g_feed.total);
}

void send_frame(void) { rebuild(0); }

void compare_frame(void)
{
    // Without tax, the total should equal the sum of the line prices. A total of 1080 with tax 80
    // expects 1000; if the merged list sums to 1250, diff is -250 and an item worth 250 is looked
    // for and removed.
    long long expected = (long long)g_feed.total - g_feed.tax;
    COMPARE_CTX ctx = SCREENFEED_ctx();
    CompareLists(&ctx);
    // The merged list starts with the whole Frame, so it is cut down to the Frame and the prices
    // are not compared.
    if (lines_equal(g_feed.list, g_feed.frame, g_feed.frame_lines)) {
        copy_frame();
        return;
    }
    long long diff = expected - lines_price_sum(g_feed.list, ORDERLIST_SIZE);
    if (diff < 0) {
        if (-diff <= INT32_MAX) // no line's price makes a larger difference
            remove_by_price(&ctx, int(-diff));
    } else if (diff > 0)
        trace_debug("CompareLists should have caught this!  Unknown events!\n");
    else if (g_feed.form == APPLY_UNCHANGED)
        suggestive_sell(g_feed.total);
}

void apply_frame(void)
{
    int m = g_feed.frame_lines;
    int line16_discount = 0;
    if (g_feed.form == APPLY_UNCHANGED && lines_equal(g_feed.frame, g_feed.list, m)) {
        suggestive_sell(g_feed.total);
        return;
    }
    bool full;
    // The 16-line form reads indexes 14 and 15, so a shorter Frame is judged by its last line like
    // the other forms.
    if (g_feed.form == APPLY_16LINE && m >= 16) {
        full = line_used(&g_feed.frame[14]) && line_used(&g_feed.frame[15]);
        line16_discount = line_used(&g_feed.frame[15]) && !line_used(&g_feed.frame[14]);
    } else {
        // A used last line means the order may have scrolled, so the list can hold lines the Frame
        // no longer shows. Otherwise the Frame is the whole order and is copied.
        full = line_used(&g_feed.frame[m - 1]);
    }
    if (full)
        compare_frame();
    else
        copy_frame();
    rebuild(line16_discount);
    update_order_screen();
}

// Returns 1 when Dumb_sync merged the Frame, 2 when Smart_sync did, and 0 when the input was
// refused or the list was replaced by the Frame alone.
int CompareLists(COMPARE_CTX *ctx)
{
    if (!ctx->list) {
        trace_debug("Cannot process empty Orderlist\n");
        return 0;
    }
    if (!ctx->frame) {
        trace_debug("Cannot process empty Frame\n");
        return 0;
    }
    if (ctx->list_size <= 0) {
        trace_debug("OrderList has no elements\n");
        return 0;
    }
    if (ctx->frame_size <= 0) {
        trace_debug("Frame has no elements\n");
        return 0;
    }
    if (ctx->frame_size > ctx->list_size) {
        trace_debug("Frame size cannot be larger than the OrderList size!\n");
        return 0;
    }
    if (Dumb_sync(ctx))
        return 1;
    trace_debug("Dumb_sync attempt failed--using Smart sync!\n");
    if (Smart_sync(ctx))
        return 2;
    trace_debug("Smart Sync faild!  Using Current Frame!\n");
    clear_lines(ctx->list, 0, ctx->list_size);
    memcpy(ctx->list, ctx->frame, LINE * ctx->frame_size);
    return 0;
}

// Looks for the longest run of lines from the top of the Frame that the list already holds, and
// lays the Frame over it. A list A B C D and a Frame C D E match on C D at position 2, which gives
// A B C D E.
int Dumb_sync(COMPARE_CTX *ctx)
{
    for (int k = ctx->frame_size - 1; k >= 1; k--) {
        int pos = last_block(ctx, 0, 0, k);
        if (pos >= 0) {
            place_frame(ctx, pos, 0);
            return 1;
        }
    }
    return 0;
}

// Lets the matching run start at any Frame line, for a Frame whose top lines changed. Frame lines
// above the run are not written: X C D against A B C D matches C D at position 2 and leaves X out.
int Smart_sync(COMPARE_CTX *ctx)
{
    int m = ctx->frame_size;
    for (int k = m - 1; k >= 1; k--)
        for (int i = 0; i <= m - k; i++) {
            // Among runs of equal length the one nearest the top of the Frame wins. Searching from
            // list position i leaves room for the i Frame lines above the run.
            int pos = last_block(ctx, i, i, k);
            if (pos >= 0) {
                place_frame(ctx, pos, i);
                return 2;
            }
        }
    return 0;
}

SCREEN_ITEM *match_item_by_price(COMPARE_CTX *ctx, int amount, SCREEN_ITEM *match)
{
    int used = used_lines(ctx->list, ctx->list_size);
    // Only lines that no longer fit on the screen are candidates: 20 used lines and an 18-line
    // Frame leave the first 2. A shorter order still offers its first line.
    int candidates = used - ctx->frame_size;
    if (candidates < 1)
        candidates = used < 1 ? 0 : 1;
    SCREEN_ITEM *found = nullptr;
    for (int q = 0; q < candidates; q++) {
        SCREEN_ITEM *line = &ctx->list[q];
        if (line->qty <= 0) // nothing to divide the line's price by
            continue;
        long long line_total = line->price;
        for (int c = q + 1; c < used && ctx->list[c].kind == ZV_COD_ORDER_CONDIMENT; c++)
            line_total += ctx->list[c].price;
        // The unit price includes the condiments. For 3 items at 600 with condiments of 150, a
        // unit is 750 / 3 = 250, so an amount of 500 gives i = 2.
        long long unit = line_total / line->qty;
        // The smallest i in 1..qty with unit x i == amount.
        long long i = unit != 0 ? (amount % unit == 0 ? amount / unit : 0) : (amount == 0 ? 1 : 0);
        if (i < 1 || i > line->qty)
            continue;
        // Lines with the same text may both match, and the later one is used. Different texts make
        // the choice ambiguous, so match is cleared and nothing is returned.
        if (found && strcmp(found->text, line->text) != 0) {
            trace_debug("Too many items with identical prices!  Cannot match item.\n");
            memset(match, 0, sizeof *match);
            return nullptr;
        }
        *match = *line;
        match->qty = int32_t(i);
        // The price leaves the condiments out, here 2 x 200 = 400, because the list functions
        // rescale those lines themselves.
        match->price = sat_int(i * (line->price / line->qty));
        found = line;
    }
    return found;
}

int remove_by_price(COMPARE_CTX *ctx, int amount)
{
    SCREEN_ITEM match{};
    SCREEN_ITEM *line = match_item_by_price(ctx, amount, &match);
    if (line && remove_from_order_list(ctx, line, &match)) {
        trace_debug("Item removed successfully.\n");
        return 1;
    }
    trace_debug("Item not found.\n");
    return 0;
}

int add_by_price(COMPARE_CTX *ctx, int amount)
{
    SCREEN_ITEM match{};
    SCREEN_ITEM *line = match_item_by_price(ctx, amount, &match);
    int pos = line ? add_to_order_list(ctx, line, &match) : 0;
    trace_debug(pos ? "Item added to list successfully.\n" : "Item not found.\n");
    return pos;
}

int remove_from_order_list(COMPARE_CTX *ctx, SCREEN_ITEM *line, const SCREEN_ITEM *match)
{
    // The line must point into ctx->list, since its index is worked out from the address.
    int q = int(line - ctx->list);
    if (q < 0 || q >= ctx->list_size)
        return 0;
    long long remaining = (long long)line->qty - match->qty;
    if (remaining < 0) {
        trace_debug("Cannot reduce item to a negative quantity!\n");
        return 0;
    }
    if (remaining > 0) {
        // The condiments go first because their rescaling needs the item's old quantity. Taking 2
        // from 3 items at 600 with 3 condiments at 150 leaves 1 at 200 and 1 at 50.
        rescale_condiments(ctx, q, int(remaining));
        line->qty = remaining;
        line->price = sat_int((long long)line->price - match->price);
        trace_debug("Removed %d %s from OrderList.\n", match->qty, match->text);
        return 1;
    }
    trace_debug("Removing %s and associated modifiers from OrderList.\n", line->text);
    int end = q + 1;
    while (end < ctx->list_size && ctx->list[end].kind == ZV_COD_ORDER_CONDIMENT)
        end++;
    int used = used_lines(ctx->list, ctx->list_size);
    // If the line lies behind an empty one, used falls short of end, and the move length below
    // would be negative.
    if (used < end)
        used = end;
    memmove(ctx->list + q, ctx->list + end, LINE * (used - end));
    clear_lines(ctx->list, used - (end - q), used);
    return 1;
}

int add_to_order_list(COMPARE_CTX *ctx, SCREEN_ITEM *line, const SCREEN_ITEM *match)
{
    int q = int(line - ctx->list);
    if (q < 0 || q >= ctx->list_size)
        return 0;
    if (match->qty <= 0 && match->price <= 0) {
        trace_debug("No decrease in price or quantity found!\n");
        return 0;
    }
    int32_t new_qty = sat_int((long long)line->qty + match->qty);
    rescale_condiments(ctx, q, new_qty);
    line->qty = new_qty;
    line->price = sat_int((long long)line->price + match->price);
    trace_debug("Added %d %s to OrderList.\n", match->qty, match->text);
    // The position is returned counted from 1, so that the first line differs from the 0 of a
    // failure.
    return q + 1;
}
