// zvQhbCompris2009: the Compris order model and the call parser.
#include "translators/pos/compris/compris2009.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "runtime/zvwire.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"

// Keeps one open order as a tree of lines, changes it call by call and redraws the whole of it on
// the OrderScreen. processPacket passes a packet to processCommand, which splits it, looks the
// name up in calls and lets run edit the order held in g_compris_order. That pointer is null
// between orders: StartNewOrder fills it, and CancelOrder and FinishOrder free the order and clear
// it. Lines are addressed by their 1-based position, so a removed line is only marked and keeps
// its place. sendOrder draws the result once no more packets are waiting.
COMPRIS_ORDER *g_compris_order = nullptr;

// ---- Order model ---------------------------------------------------------------------

COMPRIS_ORDER *newOrder(void) { return static_cast<COMPRIS_ORDER *>(calloc(1, sizeof(COMPRIS_ORDER))); }

static int count(const COMPRIS_LINE *first)
{
    int n = 0;
    for (; first; first = first->next)
        n++;
    return n;
}

// Positions start at 1; 0, a negative one or one past the end gives null. Deleted lines are
// counted too, so the positions of the lines after them do not shift.
static COMPRIS_LINE *at(COMPRIS_LINE *first, int position)
{
    if (position < 1)
        return nullptr;
    for (int i = 1; first && i < position; i++)
        first = first->next;
    return first;
}

static SCREEN_ITEM make_line(int kind, int qty, const char *text, int price)
{
    SCREEN_ITEM item{};
    item.kind = kind;
    item.qty = qty;
    item.price = price;
    // strncpy adds no terminator when the text fills the limit; the zeroed item supplies it, which
    // needs a text field longer than COMPRIS_TEXT_MAX.
    strncpy(item.text, text, COMPRIS_TEXT_MAX);
    return item;
}

// The node at position in *list takes the line; without one a node is
// appended, unless the list already holds max nodes.
static COMPRIS_LINE *put_line(COMPRIS_LINE **list, COMPRIS_LINE *parent, int max, int position, const SCREEN_ITEM &item)
{
    // With three nodes, position 2 rewrites the second, while 0 or 9 appends a fourth. A rewrite
    // changes the line alone: links, children and the deleted mark stay.
    if (COMPRIS_LINE *node = at(*list, position)) {
        node->line = item;
        return node;
    }
    COMPRIS_LINE *last = *list;
    // Starts at 1 for a non-empty list because the loop counts steps between nodes and stops on
    // the last one, which is needed for linking.
    int n = last ? 1 : 0;
    for (; last && last->next; last = last->next)
        n++;
    if (n >= max)
        return nullptr;
    COMPRIS_LINE *node = static_cast<COMPRIS_LINE *>(calloc(1, sizeof(COMPRIS_LINE)));
    if (!node)
        return nullptr;
    node->line = item;
    node->parent = parent;
    node->prev = last;
    if (last)
        last->next = node;
    else
        *list = node;
    return node;
}

COMPRIS_LINE *orderItem(COMPRIS_ORDER *order, int position, int qty, const char *text, int price)
{
    return put_line(&order->items, nullptr, COMPRIS_MAX_LINES, position,
                    make_line(ZV_COD_ORDER_ITEM, qty, text, price));
}

COMPRIS_LINE *orderDiscount(COMPRIS_ORDER *order, int position, int qty, const char *text, int price)
{
    // Order discounts share the items list and its limit, so each takes up a position that later
    // calls count.
    return put_line(&order->items, nullptr, COMPRIS_MAX_LINES, position,
                    make_line(ZV_COD_ORDER_DISCOUNT, qty, text, price));
}

COMPRIS_LINE *itemCondiment(COMPRIS_LINE *line, int position, int qty, const char *text, int price)
{
    return put_line(&line->children, line, COMPRIS_MAX_CHILDREN, position,
                    make_line(ZV_COD_ORDER_CONDIMENT, qty, text, price));
}

COMPRIS_LINE *itemDiscount(COMPRIS_LINE *line, int position, int qty, const char *text, int price)
{
    return put_line(&line->children, line, COMPRIS_MAX_CHILDREN, position,
                    make_line(ZV_COD_ITEM_DISCOUNT, qty, text, price));
}

int setTax(COMPRIS_ORDER *order, const char *name, int amount)
{
    // link points at the pointer to be filled, the list head or the last next field, so an empty
    // list needs no special case. A known name has its amount replaced: 50 and then 75 under one
    // name leave a single tax of 75.
    COMPRIS_TAX **link = &order->taxes;
    int n = 0;
    for (; *link; link = &(*link)->next, n++)
        if (strcmp((*link)->name, name) == 0) {
            (*link)->amount = amount;
            return 0;
        }
    if (n >= COMPRIS_MAX_TAXES)
        return -1;
    COMPRIS_TAX *tax = static_cast<COMPRIS_TAX *>(calloc(1, sizeof(COMPRIS_TAX)));
    // The node joins the list only after its name has been copied, so a failed allocation leaves
    // the taxes as they were.
    if (!tax || !(tax->name = strdup(name))) {
        free(tax);
        return -1;
    }
    tax->amount = amount;
    *link = tax;
    return 0;
}

int32_t taxTotal(const COMPRIS_ORDER *order)
{
    // Summed in 64 bits so that several large taxes cannot overflow before the result is clamped.
    long long sum = 0;
    for (const COMPRIS_TAX *t = order->taxes; t; t = t->next)
        sum += t->amount;
    return sat_int(sum);
}

COMPRIS_LINE *findItem(const COMPRIS_ORDER *order, int position) { return at(order->items, position); }
COMPRIS_LINE *findChild(const COMPRIS_LINE *line, int position) { return at(line->children, position); }
int countItems(const COMPRIS_ORDER *order) { return count(order->items); }
int countChildren(const COMPRIS_LINE *line) { return count(line->children); }
void markDeleted(COMPRIS_LINE *line) { line->deleted = 1; }

static void free_lines(COMPRIS_LINE *line)
{
    while (line) {
        // Read before the node is freed. Siblings are walked in the loop and only children
        // recurse, so a long order does not deepen the stack.
        COMPRIS_LINE *next = line->next;
        free_lines(line->children);
        free(line);
        line = next;
    }
}

// Empties the order but keeps it open: the number stays, and the pointers are nulled so it can be
// filled or freed again.
void resetOrder(COMPRIS_ORDER *order)
{
    free_lines(order->items);
    order->items = nullptr;
    for (COMPRIS_TAX *t = order->taxes, *next; t; t = next) {
        next = t->next;
        free(t->name);
        free(t);
    }
    order->taxes = nullptr;
    order->total = 0;
}

void freeOrder(COMPRIS_ORDER *order)
{
    if (!order)
        return;
    resetOrder(order);
    free(order);
}

// ---- Showing the order -------------------------------------------------------------------

static void show_line(const SCREEN_ITEM &item)
{
    // The screen calls take a pointer they could write through; the copy keeps the order's own
    // line unchanged for the next redraw.
    SCREEN_ITEM copy = item;
    switch (item.kind) {
    case ZV_COD_ORDER_ITEM:
        order_item(&copy);
        break;
    case ZV_COD_ORDER_CONDIMENT:
    // A discount on an item is drawn beneath it the way a condiment is; only an order discount
    // goes through item_discount.
    case ZV_COD_ITEM_DISCOUNT:
        item_condiment(&copy);
        break;
    case ZV_COD_ORDER_DISCOUNT:
        item_discount(&copy);
        break;
    default:
        break;
    }
}

void sendOrder(COMPRIS_ORDER *order)
{
    // The screen is rebuilt from empty each time, so lines, tax and total must all be sent again
    // before the update at the end.
    clear_order();
    for (const COMPRIS_LINE *l = order->items; l; l = l->next) {
        // Skipping the line here skips its children as well.
        if (l->deleted)
            continue;
        show_line(l->line);
        // A child whose text equals its parent's is left out: an item "Fries" with a condiment
        // "Fries" shows one line.
        for (const COMPRIS_LINE *c = l->children; c; c = c->next)
            if (strcmp(c->line.text, l->line.text) != 0)
                show_line(c->line);
    }
    order_tax(taxTotal(order));
    // The total is the one the POS gave in OrderTotal or OrderTender; it is not added up from the
    // lines.
    order_total(order->total);
    update_order_screen();
}

// ---- Calls ---------------------------------------------------------------------------

int compris_number(std::string_view token, int32_t *value)
{
    size_t i = 0;
    while (i < token.size() && (token[i] == ' ' || token[i] == '\t'))
        i++;
    bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+'))
        i++;
    long long v = 0;
    // Reading stops at the first other character, so an ETX left on the last token does no harm. A
    // token without digits counts as 0 and succeeds.
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; i++) {
        v = v * 10 + (token[i] - '0');
        // One more than INT32_MAX is let through here because -2147483648 is valid; the check
        // after the sign is applied rejects the positive one. Leaving early also keeps v from
        // overflowing on long digit runs.
        if (v > 1LL + INT32_MAX)
            return -1;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN)
        return -1;
    *value = int32_t(v);
    return 0;
}

namespace {

constexpr int MAX_TOKENS = 24; // the name and more arguments than any call reads

// The name and arguments of one call. The ETX stays attached to the last
// token, or is a token of its own after a ")".
struct CALL {
    // Views into the packet, not copies, so the packet must outlive the call.
    std::string_view token[MAX_TOKENS];
    int count;
    std::string name; // escaped, for log lines
    bool bad;         // a number did not fit
};

void split(CALL *call, std::string_view text)
{
    call->count = 0;
    size_t i = 0;
    while (i < text.size() && call->count < MAX_TOKENS) {
        // strchr also finds the terminator of its own string, so without the test of text[i] a NUL
        // byte in the packet would count as a separator.
        while (i < text.size() && strchr("(,)", text[i]) && text[i])
            i++;
        size_t start = i;
        while (i < text.size() && !(strchr("(,)", text[i]) && text[i]))
            i++;
        // Runs of separators make no empty token, so an empty argument vanishes and those after it
        // move up. "OrderTax(1,50)" followed by ETX gives four tokens, the last being the ETX
        // alone.
        if (i > start)
            call->token[call->count++] = text.substr(start, i - start);
    }
}

std::string escaped(std::string_view text)
{
    std::string in(text);
    char out[4096];
    size_t n = str_escape_c(out, in.c_str(), sizeof out - 1);
    return std::string(out, n);
}

// Argument n as a number within lo .. hi; out of range it marks the call bad.
int32_t number(CALL *call, int n, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX)
{
    int32_t v = 0;
    // A missing argument is 0 and leaves the call good. Callers read all their numbers first and
    // test bad once before they change the order.
    if (n < call->count && (compris_number(call->token[n], &v) != 0 || v < lo || v > hi)) {
        // Only the first bad argument of a call is logged.
        if (!call->bad)
            ERRLOG_report("%s: argument %d is out of range (%s); the call is dropped", call->name.c_str(), n,
                          escaped(call->token[n]).c_str());
        call->bad = true;
    }
    return v;
}

// A text argument, without the packet's ETX when it is the last token.
std::string text(const CALL *call, int n, size_t max)
{
    if (n >= call->count)
        return "";
    std::string_view t = call->token[n];
    if (!t.empty() && t.back() == ETX)
        t.remove_suffix(1);
    // Cut at the first NUL because the text is later used as a C string; without a NUL, find
    // returns npos and the whole token stays.
    t = t.substr(0, t.find('\0'));
    return std::string(t.substr(0, max));
}

// Discounts carry negative prices, whichever sign the POS gives their amount.
int32_t discount_price(int32_t amount) { return amount > 0 ? -amount : amount == INT32_MIN ? -INT32_MAX : amount; }

void full(const CALL *call) { ERRLOG_report("%s: the order is full; the call is dropped", call->name.c_str()); }

void order_tender(CALL *call)
{
    ZV_COD cod{};
    cod.type = ZV_COD_ORDER_TENDER;
    cod.qty = number(call, 1);
    cod.order_no = number(call, 2);
    // Three numbers in the last 12 bytes of the text, whose last byte stays
    // its terminator.
    int32_t extra[3] = {number(call, 3, 0, 0xFFFFFF), number(call, 4, 0, 0xFFFFFF), number(call, 5, 0, 0xFFFFFF)};
    cod.price = number(call, 6);
    if (call->bad)
        return;
    for (int i = 0; i < 3; i++)
        for (int b = 0; b < 4; b++)
            cod.mnemonic[64 + 4 * i + b] = char(uint32_t(extra[i]) >> (8 * b));
    send_cod(&cod);
    g_compris_order->total = cod.price;
}

enum CALL_ID {
    START_NEW_ORDER,
    ORDER_ITEM,
    ITEM_CONDIMENT,
    ITEM_MODIFIER,
    ITEM_DISCOUNT,
    ORDER_DISCOUNT,
    ORDER_TAX,
    ORDER_TOTAL,
    ORDER_TENDER,
    CLEAR_ITEM,
    VOID_ITEM,
    CLEAR_ORDER,
    CANCEL_ORDER,
    FINISH_ORDER,
    REDISPLAY_ORDER,
    REGISTER_DESCRIPTOR,
    SET_DATE_AND_TIME,
};

struct CALL_NAME {
    const char *name;
    CALL_ID id;
    // True where run uses the open order without testing it; such a call is ignored between
    // orders. A new call that touches the order must set this.
    bool needs_order;
};

const CALL_NAME calls[] = {
    {"StartNewOrder", START_NEW_ORDER, false},
    {"OrderItem", ORDER_ITEM, true},
    {"ItemCondiment", ITEM_CONDIMENT, true},
    {"ItemModifier", ITEM_MODIFIER, true},
    {"ItemDiscount", ITEM_DISCOUNT, true},
    {"OrderDiscount", ORDER_DISCOUNT, true},
    {"OrderTax", ORDER_TAX, true},
    {"OrderTotal", ORDER_TOTAL, true},
    {"OrderTender", ORDER_TENDER, true},
    {"ClearItem", CLEAR_ITEM, true},
    {"VoidItem", VOID_ITEM, true},
    {"ClearOrder", CLEAR_ORDER, true},
    {"CancelOrder", CANCEL_ORDER, true},
    {"FinishOrder", FINISH_ORDER, true},
    {"ReDisplayOrder", REDISPLAY_ORDER, true},
    {"RegisterDescriptor", REGISTER_DESCRIPTOR, false},
    {"SetDateAndTime", SET_DATE_AND_TIME, false},
};

// The child calls: the line they name, or null (nothing happens then).
COMPRIS_LINE *named_line(CALL *call, int n)
{
    int32_t position = number(call, n);
    // The bad mark covers every number read so far, so a child call with an unusable price finds
    // no line either.
    return call->bad ? nullptr : findItem(g_compris_order, position);
}

void run(CALL *call, CALL_ID id)
{
    COMPRIS_ORDER *order = g_compris_order;
    switch (id) {
    case START_NEW_ORDER: {
        int32_t no = number(call, 2);
        // A start while an order is open is ignored; that order goes on until it is finished or
        // cancelled.
        if (call->bad || order)
            return;
        if (!(g_compris_order = newOrder()))
            return;
        g_compris_order->number = no;
        start_new_order(no);
        return;
    }
    case ORDER_ITEM: {
        int32_t qty = number(call, 2), price = number(call, 3);
        // Position 0 makes it append, so items are numbered in the order they arrive.
        if (!call->bad && !orderItem(order, 0, qty, text(call, 4, COMPRIS_TEXT_MAX).c_str(), price))
            full(call);
        return;
    }
    case ITEM_CONDIMENT:
    case ITEM_MODIFIER:
    case ITEM_DISCOUNT: {
        bool modifier = id == ITEM_MODIFIER;
        // ItemModifier has no quantity or price, so its text is argument 2 and its line argument
        // 3. The others have the text in 4 and the line in 5 for a condiment, 6 for a discount.
        int32_t qty = modifier ? 1 : number(call, 2);
        int32_t price = modifier ? 0 : number(call, 3);
        std::string t = text(call, modifier ? 2 : 4, COMPRIS_TEXT_MAX);
        COMPRIS_LINE *line = named_line(call, modifier ? 3 : id == ITEM_DISCOUNT ? 6 : 5);
        if (!line)
            return;
        COMPRIS_LINE *child = id == ITEM_DISCOUNT ? itemDiscount(line, 0, qty, t.c_str(), discount_price(price))
                                                  : itemCondiment(line, 0, qty, t.c_str(), price);
        if (!child)
            full(call);
        return;
    }
    case ORDER_DISCOUNT: {
        int32_t amount = number(call, 2), position = number(call, 4);
        std::string t = text(call, 3, COMPRIS_TEXT_MAX);
        // Unlike items, a discount names its position: an existing line there is overwritten,
        // otherwise it is appended.
        if (!call->bad && !orderDiscount(order, position, 1, t.c_str(), discount_price(amount)))
            full(call);
        return;
    }
    case ORDER_TAX: {
        int32_t amount = number(call, 2);
        if (!call->bad && setTax(order, text(call, 3, XLT_PACKET_SIZE).c_str(), amount) != 0)
            full(call);
        return;
    }
    case ORDER_TOTAL: {
        int32_t total = number(call, 2);
        if (!call->bad)
            order->total = total;
        return;
    }
    case ORDER_TENDER:
        order_tender(call);
        return;
    case CLEAR_ITEM:
    case VOID_ITEM:
        if (COMPRIS_LINE *line = named_line(call, id == CLEAR_ITEM ? 2 : 5))
            markDeleted(line);
        return;
    case CLEAR_ORDER:
        resetOrder(order);
        clear_order();
        return;
    case CANCEL_ORDER:
        freeOrder(order);
        // Cleared at once so that processPacket does not redraw a freed order.
        g_compris_order = nullptr;
        cancel_order();
        return;
    case FINISH_ORDER:
        // Drawn before the finish so the screen holds the last changes, and the total is read
        // before the order is freed.
        sendOrder(order);
        finish_order(order->total);
        freeOrder(order);
        g_compris_order = nullptr;
        return;
    case REDISPLAY_ORDER:
        sendOrder(order);
        return;
    case REGISTER_DESCRIPTOR:
        register_descriptor(text(call, 1, ZV_COD_MNEMONIC_SIZE - 1).c_str());
        return;
    case SET_DATE_AND_TIME:
        // Accepted and ignored, so it is not traced as an unknown call.
        return;
    }
}

} // namespace

void processCommand(const char *packet, int len)
{
    std::string_view body(packet, size_t(len));
    if (!body.empty() && body.front() == STX)
        body.remove_prefix(1);
    CALL call{};
    split(&call, body);
    if (call.count == 0)
        return;
    call.name = escaped(call.token[0]);
    for (const CALL_NAME &c : calls) {
        // The whole token must equal the name, case included.
        if (call.token[0] != c.name)
            continue;
        if (c.needs_order && !g_compris_order)
            return;
        run(&call, c.id);
        return;
    }
    trace_debug("Unable to process command: %s\n", call.name.c_str());
}

void processPacket(const char *packet, int len, int more)
{
    dump_packet(packet, 0);
    processCommand(packet, len);
    // While more packets wait the redraw is put off, so a burst of calls is drawn once, after the
    // last of them.
    if (!more && g_compris_order)
        sendOrder(g_compris_order);
}
