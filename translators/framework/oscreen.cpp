// OrderScreen order model and COD sending.
#include "translators/framework/oscreen.h"

#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "translators/framework/hublink.h"
#include "translators/framework/options.h"
#include "translators/framework/textutil.h"

#include <cstdlib>
#include <cstring>

ORDER_SCREEN g_oscreen;
int g_consolidate = 1;

// ---- Node list ----------------------------------------------------------------

static SCREEN_NODE *node_new(const SCREEN_ITEM *item, int size)
{
    SCREEN_NODE *n = static_cast<SCREEN_NODE *>(calloc(1, sizeof *n));
    if (!n)
        return nullptr;
    n->item = static_cast<SCREEN_ITEM *>(calloc(1, sizeof(SCREEN_ITEM)));
    if (!n->item) {
        free(n);
        return nullptr;
    }
    size_t copy = size > 0 && size_t(size) < sizeof(SCREEN_ITEM) ? size_t(size) : sizeof(SCREEN_ITEM);
    memcpy(n->item, item, copy);
    n->item->text[SCREEN_TEXT_SIZE - 1] = '\0';
    return n;
}

SCREEN_NODE *list_last(SCREEN_NODE *node)
{
    while (node && node->next)
        node = node->next;
    return node;
}

SCREEN_NODE *list_append(SCREEN_NODE *head, const SCREEN_ITEM *item, int size)
{
    SCREEN_NODE *n = node_new(item, size);
    if (!n)
        return nullptr;
    SCREEN_NODE *last = list_last(head);
    if (last) {
        last->next = n;
        n->prev = last;
    }
    return n;
}

SCREEN_NODE *list_append_child(SCREEN_NODE *node, const SCREEN_ITEM *item, int size)
{
    if (!node)
        return nullptr;
    SCREEN_NODE *c = list_append(node->children, item, size);
    if (!c)
        return nullptr;
    c->parent = node;
    if (!node->children)
        node->children = c;
    return c;
}

void list_free_children(SCREEN_NODE *node)
{
    if (!node)
        return;
    list_free(node->children);
    node->children = nullptr;
}

void list_remove(SCREEN_NODE *node)
{
    if (!node)
        return;
    list_free_children(node);
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
    if (node->parent && node->parent->children == node)
        node->parent->children = node->next;
    free(node->item);
    free(node);
}

void list_free(SCREEN_NODE *node)
{
    while (node) {
        SCREEN_NODE *next = node->next;
        list_remove(node);
        node = next;
    }
}

// ---- Sending -------------------------------------------------------------------

static void fix_cod_text(ZV_COD *cod)
{
    cod->mnemonic[ZV_COD_MNEMONIC_SIZE - 1] = '\0';
    trim(cod->mnemonic);
    if (!cod->mnemonic[0])
        strcpy(cod->mnemonic, "--unknown--");
    for (char *p = cod->mnemonic; *p && !xlt_cod_form.keep_hash; p++)
        if (*p == '#')
            *p = '*';
}

static void show_cod(const ZV_COD *cod)
{
    const char *name = nullptr;
    switch (cod->type) {
    case ZV_COD_ORDER_ITEM:
        name = "ORDER ITEM";
        break;
    case ZV_COD_ORDER_CONDIMENT:
        name = "ITEM CONDIMENT";
        break;
    case ZV_COD_ORDER_MODIFIER:
        name = "ORDER MODIFIER";
        break;
    case ZV_COD_ORDER_DISCOUNT:
        name = "ORDER DISCOUNT";
        break;
    case ZV_COD_ITEM_DISCOUNT:
        name = "ITEM DISCOUNT";
        break;
    case ZV_COD_ORDER_TAX:
        trace_oscreen("ORDER_TAX:   %d\n", g_oscreen.tax);
        return;
    case ZV_COD_ORDER_TOTAL:
        trace_oscreen("ORDER_TOTAL: %d\n", g_oscreen.total);
        return;
    case ZV_COD_ORDER_START:
        trace_oscreen("START_NEW_ORDER: %d\n", cod->order_no);
        return;
    case ZV_COD_ORDER_FINISH:
        trace_oscreen("FINISH ORDER: %d\n", cod->price);
        return;
    case ZV_COD_CANCEL_ORDER:
        trace_oscreen("CANCEL_ORDER:\n");
        return;
    case ZV_COD_REGISTER_DESCRIPTOR:
        trace_oscreen("REGISTER DESCRIPTOR: %s\n", cod->mnemonic);
        return;
    case ZV_COD_CLEAR_ORDER:
        trace_oscreen("CLEAR_ORDER:\n");
        return;
    case ZV_COD_SUGGESTIVE_SELL:
        trace_oscreen("SUGGESTIVE SELL: %d\n", cod->price);
        return;
    case ZV_COD_ORDER_TENDER:
        trace_oscreen("TENDER ORDER: %d %d\n", cod->order_no, cod->price);
        return;
    case ZV_COD_ORDER_SERVE:
        trace_oscreen("SERVE ORDER: %d\n", cod->order_no);
        return;
    default:
        return;
    }
    trace_oscreen("%-15s; Qty: %3d; Desc: '%-30s'; Price: %7d\n", name, cod->qty, cod->mnemonic, cod->price);
}

// ---- A hub link that is behind ---------------------------------------------------

static int behind;               // the order's latest state waits for room
static int behind_logged_for = -1; // the order whose wait has been reported

static void send_order_screen(SCREEN_NODE *head);

// Bytes of one repaint of the order in the link's queue.
static int repaint_bytes(void)
{
    int records = 3; // CLEAR_ORDER, TAX, TOTAL
    for (const SCREEN_NODE *n = g_oscreen.head; n; n = n->next) {
        if (n->item->qty <= 0 && n->item->kind != ZV_COD_ORDER_DISCOUNT)
            continue;
        records++;
        for (const SCREEN_NODE *c = n->children; c; c = c->next)
            records++;
    }
    return records * XLT_COD_FRAME;
}

// Whether a repaint of need bytes waits: when the link lacks room for it and
// the reserve, the order is behind (reported once per order); an order that
// is behind stays so until the link has written all but the reserve, so a
// link that cannot keep up gets one whole state now and then, not every
// repaint. reserve 0: a record of another kind is due, the room alone counts.
static bool must_wait(int need, int reserve)
{
    bool waiting = behind && reserve > 0 && XLT_hub_queued() > XLT_HUB_RESERVE;
    if (!waiting && XLT_hub_room(need + reserve) >= need + reserve)
        return false;
    if (behind_logged_for != g_oscreen.order_no)
        ERRLOG_report("order %d: the hub link is behind; its latest whole state is sent once the link has room.",
                      g_oscreen.order_no);
    behind_logged_for = g_oscreen.order_no;
    behind = 1;
    return true;
}

// Sends the whole order unless it must wait. 0 sent.
static int send_whole(int reserve)
{
    if (must_wait(repaint_bytes(), reserve))
        return -1;
    behind = 0;
    send_order_screen(g_oscreen.head);
    return 0;
}

// Before a record of another kind: the state it follows goes out first, from
// the reserve. When even that has no room the state is given up, so that it
// never comes after the record.
static void catch_up_before_record(void)
{
    if (!behind || send_whole(0) == 0)
        return;
    behind = 0;
    ERRLOG_report("order %d: the hub link is full; a state of the order was dropped.", g_oscreen.order_no);
}

int OSCREEN_behind(void) { return behind; }

void OSCREEN_catch_up(void)
{
    if (behind)
        send_whole(XLT_HUB_RESERVE);
}

void send_cod(ZV_COD *cod)
{
    catch_up_before_record();
    fix_cod_text(cod);
    show_cod(cod);
    XLT_send_cod(cod);
}

// An order-level record: kind and amount, with the open order's number.
static void send_order_record(int kind, int order_no, int price)
{
    ZV_COD cod{};
    cod.type = kind;
    cod.order_no = order_no;
    cod.price = price;
    send_cod(&cod);
}

static void send_line(ZV_COD *cod, const SCREEN_ITEM *item)
{
    cod->type = item->kind;
    memset(cod->mnemonic, 0, sizeof cod->mnemonic);
    strncpy(cod->mnemonic, item->text, sizeof cod->mnemonic - 1);
    cod->qty = item->qty;
    cod->price = item->price;
    send_cod(cod);
}

static void send_order_screen(SCREEN_NODE *head)
{
    ZV_COD cod{};
    cod.type = ZV_COD_CLEAR_ORDER;
    cod.order_no = g_oscreen.order_no;
    send_cod(&cod);
    trace_oscreen("\nContents of OrderScreen\n=======================================\n");
    for (SCREEN_NODE *n = head; n; n = n->next) {
        cod.item_id++;
        // A discount goes out whatever its quantity: the screens show many without one.
        if (n->item->qty <= 0 && n->item->kind != ZV_COD_ORDER_DISCOUNT)
            continue;
        send_line(&cod, n->item);
        for (SCREEN_NODE *c = n->children; c; c = c->next)
            send_line(&cod, c->item);
    }
    send_order_record(ZV_COD_ORDER_TAX, g_oscreen.order_no, g_oscreen.tax);
    send_order_record(ZV_COD_ORDER_TOTAL, g_oscreen.order_no, g_oscreen.total);
}

// ---- Order-model calls -----------------------------------------------------------

void send_order_start(int order_no)
{
    catch_up_before_record(); // with the number it was painted with
    g_oscreen.order_no = order_no;
    send_order_record(ZV_COD_ORDER_START, order_no, 0);
}

void start_new_order(int order_no)
{
    send_order_start(order_no);
    clear_order();
}

// Appends a top-level line to the order and makes it the current one.
// Null when it cannot be allocated.
static SCREEN_NODE *append_line(const SCREEN_ITEM *line)
{
    SCREEN_NODE *n = list_append(g_oscreen.head, line, sizeof *line);
    if (!n)
        return nullptr;
    if (!g_oscreen.head)
        g_oscreen.head = n;
    g_oscreen.current = n;
    return n;
}

void clear_order(void)
{
    // The empty order is a state too: it waits as a repaint does (the state
    // sent later opens with its own CLEAR_ORDER).
    if (!must_wait(XLT_COD_FRAME, XLT_HUB_RESERVE))
        send_order_record(ZV_COD_CLEAR_ORDER, g_oscreen.order_no, 0);
    list_free(g_oscreen.head);
    g_oscreen.head = g_oscreen.current = nullptr;
    g_oscreen.tax = g_oscreen.total = 0;
}

void order_item(const SCREEN_ITEM *line)
{
    trace_engine("order_item: %d, %s, %d: replace %d\n", line->qty, line->text, line->price, line->replace);
    if (append_line(line))
        g_oscreen.ordered = *line;
}

void item_discount(SCREEN_ITEM *line)
{
    line->kind = ZV_COD_ORDER_DISCOUNT;
    trace_engine("item_discount: %d, %s, %d\n", line->qty, line->text, line->price);
    append_line(line);
}

void item_condiment(const SCREEN_ITEM *line)
{
    trace_engine("item_condiment: %d, %s, %d\n", line->qty, line->text, line->price);
    SCREEN_NODE *cur = g_oscreen.current;
    if (!cur)
        return;
    if (line->replace) {
        for (SCREEN_NODE *c = cur->children; c; c = c->next)
            if (strncmp(c->item->text, line->text, strlen(c->item->text)) == 0) {
                *c->item = *line;
                return;
            }
        list_append_child(cur, line, sizeof *line);
        return;
    }
    const SCREEN_ITEM &ord = g_oscreen.ordered;
    if (ord.qty < cur->item->qty) {
        // The current line grew by consolidation: the condiment belongs to the
        // units last ordered, which become a line of their own.
        cur->item->qty = sat_int((long long)cur->item->qty - ord.qty);
        cur->item->price = sat_int((long long)cur->item->price - ord.price);
        SCREEN_ITEM split = ord;
        order_item(&split);
    }
    list_append_child(g_oscreen.current, line, sizeof *line);
}

void order_tax(int cents)
{
    trace_engine("order_tax: %d\n", cents);
    g_oscreen.tax = cents;
}

void order_total(int cents)
{
    trace_engine("order_total: %d\n", cents);
    g_oscreen.total = cents;
}

static bool same_condiments(const SCREEN_NODE *a, const SCREEN_NODE *b)
{
    const SCREEN_NODE *x = a->children, *y = b->children;
    for (; x && y; x = x->next, y = y->next)
        if (strcmp(x->item->text, y->item->text) != 0)
            return false;
    return !x && !y;
}

static SCREEN_NODE *find_duplicate(SCREEN_NODE *node)
{
    for (SCREEN_NODE *d = g_oscreen.head; d && d != node; d = d->next)
        if (d->item->kind == node->item->kind && strcmp(d->item->text, node->item->text) == 0 &&
            same_condiments(d, node))
            return d;
    return nullptr;
}

void consolidate_items(void)
{
    if (!g_oscreen.head)
        return;
    for (SCREEN_NODE *n = g_oscreen.head->next; n; n = n->next) {
        SCREEN_NODE *dup = find_duplicate(n);
        if (!dup)
            continue;
        if (dup == g_oscreen.head)
            g_oscreen.head = dup->next;
        if (!n->item->replace) {
            n->item->price = sat_int((long long)n->item->price + dup->item->price);
            n->item->qty = sat_int((long long)n->item->qty + dup->item->qty);
            for (SCREEN_NODE *x = n->children, *y = dup->children; x && y; x = x->next, y = y->next) {
                x->item->qty = sat_int((long long)x->item->qty + y->item->qty);
                x->item->price = sat_int((long long)x->item->price + y->item->price);
            }
        }
        if (g_oscreen.current == dup)
            g_oscreen.current = n;
        list_remove(dup);
    }
}

void update_order_screen(void)
{
    if (g_consolidate == 1)
        consolidate_items();
    if (!g_oscreen.current)
        trace_engine("No last item found!\n");
    send_whole(XLT_HUB_RESERVE);
}

void finish_order(int total)
{
    catch_up_before_record(); // with the total it was painted with
    g_oscreen.total = total;
    send_order_record(ZV_COD_ORDER_FINISH, g_oscreen.order_no, total);
}

void send_order_total(void) { send_order_record(ZV_COD_ORDER_TOTAL, g_oscreen.order_no, g_oscreen.total); }

void cancel_order(void)
{
    send_order_record(ZV_COD_CANCEL_ORDER, g_oscreen.order_no, 0);
    clear_order();
}

void suggestive_sell(int cents)
{
    catch_up_before_record();
    g_oscreen.total = cents;
    send_order_record(ZV_COD_SUGGESTIVE_SELL, g_oscreen.order_no, cents);
}

void tender_order(int order_no, int cents) { send_order_record(ZV_COD_ORDER_TENDER, order_no, cents); }

void serve_order(int order_no) { send_order_record(ZV_COD_ORDER_SERVE, order_no, 0); }

void register_descriptor(const char *text)
{
    ZV_COD cod{};
    cod.type = ZV_COD_REGISTER_DESCRIPTOR;
    strncpy(cod.mnemonic, text, ZV_COD_MNEMONIC_SIZE - 1);
    send_cod(&cod);
}
