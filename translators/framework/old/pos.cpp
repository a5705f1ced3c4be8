// The order-list engine of the older translators.
#include "translators/framework/old/pos.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "runtime/errlog.h"
#include "translators/framework/hublink.h"
#include "translators/framework/old/debug_hooks.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int

namespace {

// Keeps the lines of the current order as heap records and turns each change to them into COD
// records for the hub. pos_handle_item copies a parser's record to the tail of the list, numbers
// it and branches on its type; the take_ functions then find the line it refers to, adjust or link
// it, and resend. The records sit in two structures: the list owns them in order of arrival, while
// next and prev tie followers and merged lines to their item. All of it works on the single Engine
// E, so pos_init must run first. Sends go through pos_send_cod, which also closes the order on
// finish or cancel.
struct Engine {
    LIST_NODE **list = nullptr;
    int count = 0;                  // records in the list
    int seq = 0;                    // item ids given so far
    int32_t order_no = 0;           // the order the last start opened
    int open = 0;                   // that order is open: not finished or cancelled
    int full_logged = 0;            // "order full" logged for this order
    OldOrderItem *intake = nullptr; // the record being taken in: searches pass it over
};

Engine E;

OldOrderItem *record(LIST_NODE *n) { return static_cast<OldOrderItem *>(n->data); }
bool active(const OldOrderItem *r) { return r->st & OLD_ST_ACTIVE; }
bool is_item(const OldOrderItem *r) { return r->cod.type == ZV_COD_ORDER_ITEM; }

// Chains hold records of this list only, so no walk is longer than the list;
// the bound keeps a damaged chain from looping.
int walk_cap(void) { return E.count + 1; }

// Walks back to the record that has no predecessor: the head that carries the totals of a merged
// chain, or r itself when it stands alone.
OldOrderItem *chain_root(OldOrderItem *r)
{
    for (int n = walk_cap(); r->prev && n > 0; n--)
        r = r->prev;
    return r;
}

OldOrderItem *chain_last(OldOrderItem *r)
{
    for (int n = walk_cap(); r->next && n > 0; n--)
        r = r->next;
    return r;
}

// The walk starts at the root, so a record ahead of chain is found as well as one behind it.
bool in_chain(OldOrderItem *chain, const OldOrderItem *r)
{
    int n = walk_cap();
    for (OldOrderItem *x = chain_root(chain); x && n > 0; x = x->next, n--)
        if (x == r)
            return true;
    return false;
}

// Each record of a chain from first on, bounded.
template <typename F> void each(OldOrderItem *first, F f)
{
    int n = walk_cap();
    for (OldOrderItem *x = first; x && n > 0; n--) {
        // The follower is read before f runs, so the walk goes on along the links as they stood
        // when x was reached, even if f changes x.
        OldOrderItem *next = x->next;
        f(x);
        x = next;
    }
}

void send(OldOrderItem *r, int32_t kind) { pos_send_cod(&r->cod, kind); }

// Only the hub sees the line go and come back; st is untouched, unlike in clear_chain.
void resend_item(OldOrderItem *x)
{
    send(x, ZV_COD_ORDER_CLEAR);
    send(x, x->cod.type);
}

// Works on the followers of x only; x itself is not sent. All active followers are cleared before
// the first is sent again, so they arrive as one block in chain order. Absorbed and cleared
// records are passed over.
void resend_chain(OldOrderItem *x)
{
    each(x->next, [](OldOrderItem *f) {
        if (active(f))
            send(f, ZV_COD_ORDER_CLEAR);
    });
    each(x->next, [](OldOrderItem *f) {
        if (active(f))
            send(f, f->cod.type);
    });
}

// Runs from x to the end of the chain, not just to the next item, and whatever the state of a
// record, so lines merged behind x are cleared with it.
void clear_chain(OldOrderItem *x)
{
    each(x, [](OldOrderItem *r) {
        send(r, ZV_COD_ORDER_CLEAR);
        r->st = OLD_ST_CLEARED;
    });
}

// B goes after the last record of A's chain, alone (its own followers are
// let go). A record is never linked into the chain it is already in.
void link_item(OldOrderItem *a, OldOrderItem *b)
{
    if (!a || !b) {
        ERRLOG_report("trying to link item with NULL ptr");
        return;
    }
    // Linking a record into its own chain would close the chain into a ring, and then only the
    // walk_cap bound would end a walk.
    if (in_chain(a, b)) {
        ERRLOG_report("trying to link item into its own chain");
        return;
    }
    OldOrderItem *last = chain_last(a);
    last->next = b;
    b->prev = last;
    b->next = nullptr;
}

// The record itself and its followers up to the next item.
OldOrderItem *run_last(OldOrderItem *x)
{
    OldOrderItem *last = x;
    for (int n = walk_cap(); last->next && !is_item(last->next) && n > 0; n--)
        last = last->next;
    return last;
}

// Takes out x with its own followers and joins what stood around them: from A m1 B m2 C, unlinking
// B leaves A m1 C and a separate B m2. When x is the head, before is null and the next item
// becomes the new head.
void unlink_chain(OldOrderItem *x)
{
    OldOrderItem *last = run_last(x);
    OldOrderItem *before = x->prev, *after = last->next;
    if (before)
        before->next = after;
    if (after)
        after->prev = before;
    x->prev = nullptr;
    last->next = nullptr;
}

OldOrderItem *find_ndx(int32_t mask, int32_t ndx) { return pos_find_item(OLD_FIND_NDX, mask, &ndx); }

OldOrderItem *refresh_item(int32_t ndx);

// The line found is cleared and sent at once, so a caller has only the followers left to resend.
// An active record with this id wins over an absorbed one.
OldOrderItem *find_for_modify(int32_t ndx)
{
    if (OldOrderItem *x = find_ndx(OLD_ST_ACTIVE, ndx)) {
        OLD_trace("item being modified is back in list\n");
        debug_hook4("item being modified is back in list\n", x);
        resend_item(x);
        return x;
    }
    OldOrderItem *y = find_ndx(OLD_ST_ABSORBED, ndx);
    // An absorbed record is not shown as a line, so the record behind it in the chain is resent
    // and returned in its place. Without such a record the search counts as failed.
    if (y && y->next) {
        OLD_trace("item being modified is consolidated\n");
        debug_hook4("item being modified is consolidated\n", y);
        resend_item(y->next);
        return y->next;
    }
    ERRLOG_report("could not find item to modify");
    return nullptr;
}

// Resends the line with this id and its chain; the chain's last record.
OldOrderItem *refresh_item(int32_t ndx)
{
    OldOrderItem *x = find_for_modify(ndx);
    if (!x)
        return nullptr;
    resend_chain(x);
    return chain_last(x);
}

// Counts only the item records from first on; modifiers and discounts in the chain add nothing. A
// null first gives 0 for both totals.
void sums(OldOrderItem *first, int64_t *qty, int64_t *price)
{
    *qty = *price = 0;
    each(first, [&](OldOrderItem *r) {
        if (is_item(r)) {
            *qty += r->cod.qty;
            *price += r->cod.price;
        }
    });
}

int count_active(OldOrderItem *first)
{
    int n = 0;
    each(first, [&](OldOrderItem *r) { n += active(r); });
    return n;
}

bool has_active_text(OldOrderItem *first, const char *text)
{
    bool found = false;
    each(first, [&](OldOrderItem *r) { found = found || (active(r) && !strcmp(r->cod.mnemonic, text)); });
    return found;
}

// Both chains hold the same active texts.
bool same_modifiers(OldOrderItem *a, OldOrderItem *b)
{
    // The text check below runs one way only: every text of {x, x} is found in {x, y}, though the
    // two differ. That is why consolidate calls this in both directions; the second call misses y
    // and rejects the pair.
    if (count_active(a) != count_active(b))
        return false;
    bool same = true;
    each(a, [&](OldOrderItem *r) { same = same && (!active(r) || has_active_text(b, r->cod.mnemonic)); });
    return same;
}

// Splits n from the items it is merged with, so that each side carries its own quantity and price
// again, then resends both sides. It relies on merged records keeping their own share while the
// head holds the total.
void unconsolidate(OldOrderItem *n)
{
    if (n->prev) {
        // The head must be looked up before the unlink, which sets n->prev to null. Its totals
        // include n, so n's share comes off: a head of 3 with n at 1 drops to 2.
        OldOrderItem *root = chain_root(n);
        unlink_chain(n);
        root->cod.qty = sat_int(int64_t(root->cod.qty) - n->cod.qty);
        root->cod.price = sat_int(int64_t(root->cod.price) - n->cod.price);
        each(n, [](OldOrderItem *r) {
            // The state is set before the refresh, because refresh_item looks for an active record
            // first.
            r->st = OLD_ST_ACTIVE;
            if (is_item(r))
                refresh_item(r->ndx);
        });
        refresh_item(n->ndx);
        refresh_item(root->ndx);
        return;
    }
    // Here n is the head. The first item merged behind it becomes the head of the rest and takes
    // the totals of the rest, and n keeps what remains. With n at 5 over merged items of 2 and 1,
    // s gets 3 and n drops to 2.
    OldOrderItem *s = nullptr;
    each(n->next, [&](OldOrderItem *r) {
        if (!s && is_item(r))
            s = r;
    });
    unlink_chain(n);
    int64_t sq = 0, sp = 0;
    if (s) {
        sums(s, &sq, &sp);
        s->cod.qty = sat_int(sq);
        s->cod.price = sat_int(sp);
        s->st = OLD_ST_ACTIVE;
        OLD_trace("Show: %p %s\n", static_cast<void *>(s), s->cod.mnemonic);
        refresh_item(s->ndx);
    }
    // With no item merged behind n both sums are still 0 and n keeps its figures.
    n->cod.qty = sat_int(n->cod.qty - sq);
    n->cod.price = sat_int(n->cod.price - sp);
    if (s)
        each(s->next, [&](OldOrderItem *r) {
            // A null s marks the run as over. Records from the next item on keep their state and
            // stay merged under the new head.
            if (!s)
                return;
            if (is_item(r))
                s = nullptr; // the run ends at the next item
            else
                r->st = OLD_ST_ACTIVE;
        });
    refresh_item(n->ndx);
    if (s)
        refresh_item(s->ndx);
}

// Merges later items into earlier ones with the same text and the same
// modifiers.
void consolidate(void)
{
    int merged = 0;
    for (LIST_NODE *na = *E.list; na; na = na->next) {
        OldOrderItem *a = record(na);
        // Only items with followers are paired here; a bare item is matched on arrival by
        // take_item.
        if (a->st != OLD_ST_ACTIVE || !is_item(a) || !a->next)
            continue;
        for (LIST_NODE *nb = na->next; nb; nb = nb->next) {
            OldOrderItem *b = record(nb);
            if (b->st != OLD_ST_ACTIVE || !is_item(b) || !b->next || strcmp(a->cod.mnemonic, b->cod.mnemonic) != 0 ||
                in_chain(a, b) || !same_modifiers(a->next, b->next) || !same_modifiers(b->next, a->next))
                continue;
            // The run is appended by hand because link_item would set b->next to null and lose b's
            // modifiers.
            OldOrderItem *last = chain_last(a);
            last->next = b;
            b->prev = last;
            int64_t sq, sp;
            // b may itself head merged items, and its figures then include theirs. a takes b's
            // full figures, while b is cut back to its own share so that unconsolidate can split
            // it off later. With a at 1 and b at 3 over a merged 2, a becomes 4 and b becomes 1.
            sums(b->next, &sq, &sp);
            a->cod.qty = sat_int(int64_t(a->cod.qty) + b->cod.qty);
            a->cod.price = sat_int(int64_t(a->cod.price) + b->cod.price);
            b->cod.qty = sat_int(b->cod.qty - sq);
            b->cod.price = sat_int(b->cod.price - sp);
            bool trapped = false;
            // Only b and its own followers change state here; an item further along the chain
            // keeps the state it has.
            OldOrderItem *end = run_last(b)->next;
            for (OldOrderItem *r = b; r && r != end && !trapped; r = r->next) {
                r->st = OLD_ST_ABSORBED;
                send(r, ZV_COD_ORDER_CLEAR);
                // merged counts records, modifiers included, over the whole call. With the limit
                // at 200 the 201st record is still absorbed and cleared, and then the call ends.
                trapped = ++merged > OLD_CONSOLIDATE_MAX;
            }
            if (trapped) {
                ERRLOG_report("Trapped!");
                return;
            }
            resend_item(a);
            resend_chain(a);
        }
    }
}

// The quantity comes off the record behind the grill line, or off g itself when nothing follows
// it. At 0 or less that record and those after it are cleared.
void delete_grill(OldOrderItem *g, int32_t q)
{
    if (g->prev)
        resend_item(chain_root(g));
    else
        ERRLOG_report("no prev grill link to item");
    OldOrderItem *m = g->next;
    if (!m) {
        ERRLOG_report("no next grill link to modifier");
        m = g;
    }
    m->cod.qty = sat_int(int64_t(m->cod.qty) - q);
    if (m->cod.qty <= 0)
        pos_clear_chains(m);
    else
        send(m, ZV_COD_ORDER_CLEAR);
    resend_chain(m);
}

void delete_promo(OldOrderItem *p, int32_t q)
{
    if (p->prev)
        resend_item(chain_root(p));
    else
        ERRLOG_report("no prev discount link to item");
    p->cod.qty = sat_int(int64_t(p->cod.qty) - q);
    if (p->cod.qty < 1) {
        clear_chain(p);
    } else {
        // The amount is worked out again from the quantity left and made negative: 2 left at a
        // unit price of 50 gives -100.
        p->cod.price = OLD_discount_price(OLD_line_price(p->cod.qty, p->cod.uprice));
        send(p, ZV_COD_ORDER_CLEAR);
    }
    resend_chain(p);
}

// The POS sent a line it already has (by id or by text): x takes it.
void take_repeat(OldOrderItem *x, OldOrderItem *r, const char *pos_text, const char *own_text)
{
    // The flag of the line already held decides, not that of the new record. With x at 2 and r at
    // 3, absolute quantities give 3 and the price the POS sent; otherwise the result is 5, priced
    // from x's unit price.
    if (x->pos_consolidates) {
        OLD_trace("%s", pos_text);
        x->cod.qty = r->cod.qty;
        x->cod.price = r->cod.price;
    } else {
        OLD_trace("%s", own_text);
        x->cod.qty = sat_int(int64_t(x->cod.qty) + r->cod.qty);
        x->cod.price = OLD_line_price(x->cod.qty, x->cod.uprice);
    }
    resend_item(x);
    resend_chain(x);
    // r is not sent as a line. It stays behind x as an absorbed record with its own quantity and
    // price, which is what unconsolidate needs to take it out again.
    r->st = OLD_ST_ABSORBED;
    link_item(x, r);
}

void take_item(OldOrderItem *r)
{
    OldOrderItem *x = find_ndx(OLD_ST_ACTIVE, r->ndx);
    if (x) {
        take_repeat(x, r, "POS Consolidated\n", "Zentrova Consolidate\n");
        return;
    }
    OLD_trace("Different Item\n");
    // The text search passes over a line whose first follower is not an item, so a plain repeat
    // does not raise the quantity of a line that has modifiers. It then goes out as a new line.
    if ((x = pos_find_item(OLD_FIND_TEXT, OLD_ST_ACTIVE, r->cod.mnemonic))) {
        take_repeat(x, r, "POS Description Consolidate. \n", "Zentrova Description Consolidate.\n");
        return;
    }
    send(r, r->cod.type);
}

void take_removal(OldOrderItem *r)
{
    // Marked before the searches and left so: the removal shares its ndx with the line it removes
    // and must not be taken for that line later.
    r->st = OLD_ST_TAKEN;
    OldOrderItem *x = find_ndx(OLD_ST_ACTIVE, r->ndx);
    // A merged line is split off first, so the quantity is taken from its own record and not from
    // the total of the line it was merged into.
    if (!x && (x = find_ndx(OLD_ST_ABSORBED, r->ndx)))
        unconsolidate(x);
    if (!x) {
        ERRLOG_report("could not find item to delete");
        return;
    }
    // The type of the line found picks the routine; r itself is always a clear.
    if (x->cod.type == ZV_COD_ORDER_GRILL)
        delete_grill(x, r->cod.qty);
    else if (x->cod.type == ZV_COD_ITEM_DISCOUNT)
        delete_promo(x, r->cod.qty);
    else
        pos_delete_item(x, r->cod.qty);
}

void trace_list(const char *title)
{
    if (!debug_level)
        return;
    OLD_trace("%s", title);
    for (LIST_NODE *n = *E.list; n; n = n->next) {
        OldOrderItem *r = record(n);
        OLD_trace("%p state->%i next->%p prev->%p id->0x%x\n", static_cast<void *>(r), r->st,
                  static_cast<void *>(r->next), static_cast<void *>(r->prev), unsigned(r->cod.item_id));
    }
    OLD_trace("\n");
}

void take_modifier(OldOrderItem *r, int32_t parser_id)
{
    OLD_trace("Order Modifier\n");
    trace_list("\n\nBefore:\n");
    // The record arrives with the ndx of the item it modifies. That value is kept as the search
    // key, and the modifier gets an id of its own: key 3 with parser id 2 gives 3 * 256 + 2 = 770.
    // Unsigned arithmetic lets large keys wrap without undefined behaviour.
    int32_t key = r->ndx;
    r->ndx = int32_t(uint32_t(key) * 256u + uint32_t(parser_id));
    if (OldOrderItem *x = find_ndx(OLD_ST_ACTIVE, key)) {
        OLD_trace("Modifying: %i\n", x->ndx);
        if (!x->pos_consolidates) {
            OLD_trace("Zentrova consolidated.  Handle quantities properly...\n");
            OLD_trace("Extract: %p\n", static_cast<void *>(x));
            // Items merged with x are split off before the link, so the modifier applies to x
            // alone and not to the whole merged quantity.
            unconsolidate(x);
            // A single modifier is stored with quantity 0; the branch for absorbed items below
            // reads 0 as 1.
            if (r->cod.qty == 1)
                r->cod.qty = 0;
        }
        OLD_trace("Link: %p => %p\n", static_cast<void *>(x), static_cast<void *>(r));
        link_item(x, r);
        OLD_trace("Refresh: %p\n", static_cast<void *>(x));
        refresh_item(x->ndx);
    } else if ((x = find_ndx(OLD_ST_ABSORBED, key))) {
        OLD_trace("Modifying an item that has been consolidated.\n");
        int32_t n = r->cod.qty ? r->cod.qty : 1;
        // The item leaves its merge only when the modifier is for exactly the item's own quantity.
        if (x->cod.qty == n) {
            OLD_trace("Unconsolidate the item, and add modifiers.\n");
            unconsolidate(x);
            link_item(x, r);
            if (r->cod.qty == 1)
                r->cod.qty = 0;
        }
        refresh_item(x->ndx);
    } else {
        r->st = OLD_ST_TAKEN;
    }
    // The change can make two items alike, or leave one that was split off matching another, so
    // merging is tried again after each modifier.
    consolidate();
    trace_list("\n\nAfter:\n");
}

void take_item_discount(OldOrderItem *r)
{
    OldOrderItem *x = find_ndx(OLD_ST_ACTIVE, r->ndx);
    if (!x) {
        r->st = OLD_ST_TAKEN;
        ERRLOG_report("could not find item to promo");
        return;
    }
    link_item(x, r);
    resend_item(x);
    // r goes out for the first time in resend_chain, as one of x's followers, so it must be linked
    // and its price made negative before that call.
    r->cod.price = OLD_discount_price(r->cod.price);
    resend_chain(x);
}

// A copy of the parser's record at the tail of the list; null when the
// order is full or memory runs out.
OldOrderItem *add_item(const OldOrderItem *src)
{
    if (E.count >= OLD_ORDER_MAX) {
        if (!E.full_logged)
            ERRLOG_report("order holds %d records: later lines are dropped until the next order", E.count);
        E.full_logged = 1;
        return nullptr;
    }
    // Taken with malloc because pos_clear_order releases each record with free. The list and the
    // count change only once both the record and its node exist.
    OldOrderItem *r = static_cast<OldOrderItem *>(malloc(sizeof *r));
    if (!r) {
        ERRLOG_report("unable to malloc add_item");
        return nullptr;
    }
    LIST_NODE *n = add_node(E.list);
    if (!n) {
        free(r);
        return nullptr;
    }
    *r = *src;
    // The copy brings the parser's pointers along, which have no meaning in this list's chains.
    r->next = r->prev = nullptr;
    // Searches and merges run strcmp on this text, so it must end inside the array.
    r->cod.mnemonic[sizeof r->cod.mnemonic - 1] = '\0';
    if (r->cod.order_no == 0)
        r->cod.order_no = E.order_no;
    n->data = r;
    E.count++;
    return r;
}

} // namespace

// Applying it twice changes nothing: 250 gives -250, and -250 stays -250.
int32_t OLD_discount_price(int64_t amount) { return sat_int(amount > 0 ? -amount : amount); }

int32_t OLD_line_price(int64_t qty, double uprice)
{
    // In the default rounding mode a half goes to the even cent: 1 x 2.5 gives 2 and 3 x 2.5 gives
    // 8.
    double v = std::nearbyint(double(qty) * uprice);
    if (!(v == v)) // NaN from a bad unit price
        return 0;
    // The limits are tested before the cast, since converting a double outside the int range is
    // undefined.
    return v >= double(INT32_MAX) ? INT32_MAX : v <= double(INT32_MIN) ? INT32_MIN : int32_t(v);
}

void pos_init(LIST_NODE **list)
{
    // Item numbering starts again at 1 with this reset, and records of an earlier list are not
    // freed.
    E = Engine{};
    E.list = list;
    // The count also bounds every chain walk and the size of the order, so records already in the
    // list must be included.
    for (LIST_NODE *n = *list; n; n = n->next)
        E.count++;
    E.open = E.count > 0; // records given: an order in progress
}

int pos_count(void) { return E.count; }

LIST_NODE *pos_records(void) { return E.list ? *E.list : nullptr; }

namespace {

// A line of an order needs an open order.
bool order_line(int32_t kind)
{
    // Clear, tender and finish are not among these kinds, so none of them opens an order.
    switch (kind) {
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_TAX:
    case ZV_COD_ORDER_TOTAL:
    case ZV_COD_ORDER_CONDIMENT:
    case ZV_COD_ORDER_MODIFIER:
    case ZV_COD_ORDER_DISCOUNT:
    case ZV_COD_ORDER_VOID:
    case ZV_COD_ORDER_GRILL:
    case ZV_COD_ITEM_DISCOUNT:
        return true;
    default:
        return false;
    }
}

// Compares addresses, not contents. This tells the engine's own record being resent from a line
// that a parser built and sends itself.
bool in_list(const ZV_COD *cod)
{
    for (LIST_NODE *n = E.list ? *E.list : nullptr; n; n = n->next)
        if (&record(n)->cod == cod)
            return true;
    return false;
}

// A line that comes while no order is open (its start was lost, or the
// program has just started) opens the next order.
void open_for_line(void)
{
    if (E.open)
        return;
    // The POS chose the last number; after the largest one the count starts again at 1.
    int32_t next = E.order_no < INT32_MAX ? E.order_no + 1 : 1;
    ERRLOG_report("a line came with no order open: order %d started", int(next));
    // The start and clear records sent from there are not order lines, so this call does not lead
    // back here.
    pos_start_order(next);
}

} // namespace

void (*pos_send_hook)(ZV_COD *out);
int pos_open_orders_only;

int32_t pos_send_cod(ZV_COD *cod, int32_t kind)
{
    int32_t own = cod->type;
    // A line found in the list belongs to the order that was closed and is dropped; a line from
    // outside the list goes on and opens a new order. The test must precede open_for_line, which
    // empties the list and would free the very record cod points into.
    if (pos_open_orders_only && !E.open && (kind == ZV_COD_ORDER_FINISH || (order_line(kind) && in_list(cod)))) {
        ERRLOG_report("record of kind %d for order %d, which is not open: dropped", int(kind), int(E.order_no));
        return own;
    }
    if (pos_open_orders_only && order_line(kind))
        open_for_line();
    if (kind == ZV_COD_ORDER_FINISH || kind == ZV_COD_CANCEL_ORDER)
        E.open = 0;
    for (char *p = cod->mnemonic; p < cod->mnemonic + sizeof cod->mnemonic && *p; p++)
        if (*p == '#')
            *p = '*';
    // The kind and order number go into a copy, so the caller's record keeps its type and can
    // follow its own clear as a line. What the hook changes in out reaches the hub but not the
    // record.
    ZV_COD out = *cod;
    out.type = kind;
    if (out.order_no == 0)
        out.order_no = E.order_no;
    debug_hook8("sending_cod\n", &out);
    if (pos_send_hook)
        pos_send_hook(&out);
    XLT_send_cod(&out);
    return own;
}

OldOrderItem *pos_find_item(int mode, int32_t mask, const void *key)
{
    if (!E.list || !key)
        return nullptr;
    for (LIST_NODE *n = *E.list; n; n = n->next) {
        OldOrderItem *r = record(n);
        // The record being taken in carries the same ndx or text that is searched for and would
        // otherwise match itself.
        if (r == E.intake || !(r->st & mask))
            continue;
        if (mode == OLD_FIND_NDX && r->ndx == *static_cast<const int32_t *>(key))
            return r;
        if (mode == OLD_FIND_TEXT && !strcmp(r->cod.mnemonic, static_cast<const char *>(key))) {
            // next is the chain link here, not the order of the list. A line matches with no
            // follower or with a merged item right behind it; with a modifier there, the search
            // moves on.
            if (!r->next) {
                OLD_trace("Last item in the list\n");
                return r;
            }
            OLD_trace("Item is not last in the list\n");
            if (is_item(r->next)) {
                OLD_trace("   but the next item is not a modifier... it is a standard item.\n");
                return r;
            }
        }
    }
    return nullptr;
}


void pos_handle_item(const OldOrderItem *src)
{
    if (!E.list)
        return;
    // Tested before add_item, so a dropped finish takes up neither a place in the list nor an item
    // id.
    if (pos_open_orders_only && src->cod.type == ZV_COD_ORDER_FINISH && !E.open) {
        ERRLOG_report("finish of order %d, which is not open: dropped", int(E.order_no));
        return;
    }
    // This has to come before add_item: opening an order empties the list and would free the new
    // record.
    if (pos_open_orders_only && order_line(src->cod.type))
        open_for_line();
    OldOrderItem *r = add_item(src);
    if (!r)
        return;
    // The engine's number replaces the parser's item_id on the next line, but take_modifier still
    // needs the parser's value to build its key.
    int32_t parser_id = r->cod.item_id;
    r->cod.item_id = ++E.seq;
    E.intake = r;
    switch (r->cod.type) {
    case ZV_COD_ORDER_ITEM:
        take_item(r);
        break;
    case ZV_COD_ORDER_FINISH:
        r->st = OLD_ST_TAKEN;
        send(r, ZV_COD_ORDER_FINISH);
        OLD_trace("finish pi\n");
        debug_hook7("finish pi\n", r);
        break;
    case ZV_COD_ORDER_CLEAR:
        take_removal(r);
        break;
    case ZV_COD_ORDER_MODIFIER:
        take_modifier(r, parser_id);
        break;
    case ZV_COD_ORDER_DISCOUNT:
        r->cod.price = OLD_discount_price(r->cod.price);
        send(r, ZV_COD_ORDER_DISCOUNT);
        break;
    case ZV_COD_ORDER_GRILL:
        OLD_trace("order grill\n");
        debug_hook4("order grill\n", r);
        // refresh_item resends the item and its followers and returns the last of them, the place
        // where r is linked.
        if (OldOrderItem *x = refresh_item(r->ndx))
            link_item(x, r);
        else
            ERRLOG_report("could not find index to modify");
        break;
    case ZV_COD_ITEM_DISCOUNT:
        take_item_discount(r);
        break;
    case ZV_COD_ORDER_TENDER:
        send(r, ZV_COD_ORDER_TENDER);
        OLD_trace("Processed Order Tender Message.\n");
        break;
    default:
        break; // kept in the list; parsers send such records themselves
    }
    E.intake = nullptr;
}

// Each clear_chain call runs to the end of the chain, so later records are cleared again: for x f
// g the sends are x f g, then f g, then g.
void pos_clear_chains(OldOrderItem *x)
{
    clear_chain(x);
    each(x->next, [](OldOrderItem *f) { clear_chain(f); });
}

void pos_delete_item(OldOrderItem *x, int32_t q)
{
    // An absorbed record has no line of its own, so the record behind it is used, provided that
    // one is active.
    if (x->st == OLD_ST_ABSORBED)
        x = x->next;
    if (!x || !active(x)) {
        ERRLOG_report("could not find active entry to delete");
        return;
    }
    // 3 less 1 at a unit price of 150 leaves 2 and a price of 300. At 0 or less the line goes
    // together with everything behind it in the chain.
    x->cod.qty = sat_int(int64_t(x->cod.qty) - q);
    if (x->cod.qty <= 0) {
        clear_chain(x);
        return;
    }
    x->cod.price = OLD_line_price(x->cod.qty, x->cod.uprice);
    resend_item(x);
    resend_chain(x);
}

void pos_clear_order(void)
{
    ZV_COD cod = {};
    pos_send_cod(&cod, ZV_COD_CLEAR_ORDER);
    if (!E.list)
        return;
    // Every line is cleared before any record is freed: a chain may lead
    // back to records of earlier nodes. Each record is cleared once, though
    // the chains of merged lines reach it from every record before it.
    std::unordered_set<const OldOrderItem *> cleared;
    for (LIST_NODE *n = *E.list; n; n = n->next)
        each(record(n), [&cleared](OldOrderItem *r) {
            if (!cleared.insert(r).second)
                return;
            send(r, ZV_COD_ORDER_CLEAR);
            r->st = OLD_ST_CLEARED;
        });
    // The record is freed through its node before remove_node takes the node out and moves the
    // head on.
    while (*E.list) {
        free((*E.list)->data);
        remove_node(*E.list, E.list);
    }
    // E.open is left alone: a start has already set it and a cancel has already reset it.
    E.count = 0;
    E.full_logged = 0;
}

void pos_start_order(int order_no)
{
    ZV_COD cod = {};
    cod.order_no = order_no;
    // Number and state are set before the sends, because the clear-order record carries no number
    // of its own and takes this one.
    E.order_no = order_no;
    E.open = 1;
    pos_send_cod(&cod, ZV_COD_ORDER_START);
    pos_clear_order();
}

// Records of such an order leave with number 0 unless they bring their own.
void pos_new_order(void) { pos_start_order(0); }

// pos_send_cod marks the order closed on this kind. E.order_no stays, so the clear-order record
// still names the cancelled order and a later line can open the next number.
void pos_cancel_order(void)
{
    ZV_COD cod = {};
    pos_send_cod(&cod, ZV_COD_CANCEL_ORDER);
    pos_clear_order();
}

void pos_register_descriptor(const char *text)
{
    ZV_COD cod = {};
    // At most 75 characters of the text are kept, and a null text counts as empty.
    snprintf(cod.mnemonic, 76, "%s", text ? text : "");
    pos_send_cod(&cod, ZV_COD_REGISTER_DESCRIPTOR);
}

void pos_default_text(ZV_COD *cod)
{
    if (!cod->mnemonic[0])
        snprintf(cod->mnemonic, sizeof cod->mnemonic, "%s", "--unknown--");
}

void pos_suggestive_sell(int32_t amount)
{
    ZV_COD cod = {};
    cod.price = amount;
    pos_send_cod(&cod, ZV_COD_SUGGESTIVE_SELL);
}
