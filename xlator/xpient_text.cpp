/*
 * Turns framed POS text records into an order and passes it to the hub. POSFRAME_feed cuts the
 * bytes into messages, on_message hands each to handle_message, and item and modifier records edit
 * the line list. That list reaches the order model only in send_list, which runs from the rebuild
 * timer or directly when the order finishes. ORDER_OPEN marks the span between a start and a
 * finish record; outside it the other known commands are accepted without effect.
 */
#include "xlator/xpient_text.h"

#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "xlator/linelist.h"
#include "xlator/numtext.h"
#include "xlator/posframe.h"
#include "xlator/rebuild_timer.h"
#include "xlator/xorder.h"

#define SRC "xpient_expl"

namespace {

enum { STX = 0x02, ETX = 0x03, MAX_FIELDS = 6 };
enum : uint8_t {
    CMD_START = 0x19,
    CMD_ITEM = 0x11,
    CMD_MODIFIER = 0x12,
    CMD_ITEM_DELETE = 0x17,
    CMD_MODIFIER_DELETE = 0x10,
    CMD_TAX_TOTAL = 0x23,
    CMD_FINISH = 0x15,
    CMD_NOTHING = 0x16,
};
enum : uint32_t { ORDER_OPEN = 0x1 };

// base must stay the first member: the functions cast between XLATOR and XpientText, and the block
// returned by destroy is this same address.
struct XpientText {
    XLATOR base;
    uint32_t flags;
    POSFRAME frame;
    ZVCLIENT *hub;
    REBUILD_TIMER rebuild;
    LINELIST lines;
    XORDER order;
    FILE *out;
};

// The number of the order: raised at every order start, so the first order
// after the program starts is number 1; all records of an order carry it.
int32_t order_counter;

// The fields after the command byte, split at ":".
struct Fields {
    int n;
    const char *begin[MAX_FIELDS], *end[MAX_FIELDS];
};

void split(const char *text, int len, Fields *f)
{
    f->n = 0;
    // text[0] is the command byte, so len must be at least 1; handle_message refuses an empty
    // message before it gets here. "1:Cola:1.50:7" after that byte gives four fields, and two
    // separators in a row give an empty one. Anything after the sixth field is ignored.
    const char *p = text + 1, *end = text + len;
    while (f->n < MAX_FIELDS) {
        const char *sep = (const char *)memchr(p, ':', (size_t)(end - p));
        f->begin[f->n] = p;
        f->end[f->n] = sep ? sep : end;
        f->n++;
        if (!sep)
            break;
        p = sep + 1;
    }
}

// The test against f.n comes first because begin and end are not set beyond it.
bool int_field(const Fields &f, int i, int32_t *out) { return i < f.n && NUMTEXT_int(f.begin[i], f.end[i], out) == 0; }

bool cents_field(const Fields &f, int i, int32_t *out)
{
    return i < f.n && NUMTEXT_cents(f.begin[i], f.end[i], out) == 0;
}

// quantity:description:extended price:item id[:modifier id]. A description
// longer than a line holds is cut.
bool parse_line(const Fields &f, bool modifier, PosLine *line)
{
    memset(line, 0, sizeof *line);
    line->type = modifier ? LINE_MODIFIER : LINE_ITEM;
    line->modifier_id = -1;
    // The description may not be empty, and a modifier needs a fifth field that an item does not.
    // Further fields are not looked at, and an item keeps modifier_id -1.
    if (!int_field(f, 0, &line->qty) || f.n < 2 || f.begin[1] == f.end[1] || !cents_field(f, 2, &line->price) ||
        !int_field(f, 3, &line->item_id) || (modifier && !int_field(f, 4, &line->modifier_id)))
        return false;
    POSLINE_set_desc(line, f.begin[1], (int)(f.end[1] - f.begin[1]));
    return true;
}

void send_list(void *arg)
{
    XpientText *xt = (XpientText *)arg;
    Entry rows[LINELIST_MAX];
    int n = LINELIST_entries(&xt->lines, rows);
    // The line list is always complete, so the stored rows are dropped first and the batch is not
    // matched against them. Tax and total survive this and go out with the new rows.
    XORDER_clearRows(&xt->order);
    XORDER_updateAndShow(&xt->order, xt->hub, rows, n, xt->out);
}

int malformed(const char *what, const char *text, int len)
{
    ERRLOG_report_at(SRC, __LINE__, "ERROR: malformed %s command.", what);
    POSFRAME_dump(SRC, __LINE__, text, len);
    return -1;
}

void start_order(XpientText *xt)
{
    LINELIST_clear(&xt->lines);
    // The reset zeroes the order number, so it must come before XORDER_sendStart stores the new
    // one. A start record also drops the lines of an order still open.
    XORDER_reset(&xt->order);
    xt->flags |= ORDER_OPEN;
    XORDER_sendStart(&xt->order, xt->hub, ++order_counter);
    if (debug_mode)
        ERRLOG_report_at(SRC, __LINE__, "Order start -----------------");
}

int add_line(XpientText *xt, const Fields &f, const char *text, int len, bool modifier)
{
    PosLine line;
    if (!parse_line(f, modifier, &line))
        return malformed(modifier ? "modifier item" : "menu item", text, len);
    if (debug_mode)
        POSLINE_print(&line, stdout, nullptr);
    LINELIST_add(&xt->lines, &line);
    return 0;
}

void finish_order(XpientText *xt)
{
    // on_message has just cancelled the timer, so the pending lines must go out here, ahead of the
    // finish record. The discrepancy is also taken from the view this builds.
    send_list(xt);
    int32_t diff = XORDER_discrepancy(&xt->order);
    if (debug_mode && diff != 0)
        ERRLOG_report_at(SRC, __LINE__, "WARNING: inconsistent order, diff= %d", diff);
    // With the flag cleared, on_message does not arm the timer again for a closed order.
    xt->flags &= ~ORDER_OPEN;
    XORDER_sendFinish(&xt->order, xt->hub);
}

// 0 when the record was handled, -1 when it was refused.
int handle_message(XpientText *xt, const char *text, int len)
{
    // The length is compared first because memcmp reads all 11 bytes.
    if (len == 11 && memcmp(text, "1OCS_ENABLE", 11) == 0)
        return 0;
    uint8_t cmd = len > 0 ? (uint8_t)text[0] : 0;
    if (cmd == CMD_START) {
        start_order(xt);
        return 0;
    }
    bool known = cmd == CMD_ITEM || cmd == CMD_MODIFIER || cmd == CMD_ITEM_DELETE || cmd == CMD_MODIFIER_DELETE ||
                 cmd == CMD_TAX_TOTAL || cmd == CMD_FINISH || cmd == CMD_NOTHING;
    // This comes before the ORDER_OPEN test, so an unknown command is dumped and refused even
    // between orders.
    if (!known) {
        POSFRAME_dump(SRC, __LINE__, text, len);
        return -1;
    }
    if (!(xt->flags & ORDER_OPEN))
        return 0;
    Fields f;
    split(text, len, &f);
    int32_t a, b, skipped;
    switch (cmd) {
    case CMD_ITEM:
    case CMD_MODIFIER:
        return add_line(xt, f, text, len, cmd == CMD_MODIFIER);
    case CMD_ITEM_DELETE:
        if (!int_field(f, 0, &a))
            return malformed("menu item delete", text, len);
        LINELIST_remove_item(&xt->lines, a, 0, nullptr, nullptr);
        return 0;
    case CMD_MODIFIER_DELETE:
        if (!int_field(f, 0, &a) || !int_field(f, 1, &b))
            return malformed("modifier delete", text, len);
        LINELIST_remove_modifier(&xt->lines, a, b);
        return 0;
    case CMD_TAX_TOTAL:
        // The first amount must be readable but is not kept. "10.00:0.80:10.80" sets tax to 80 and
        // total to 1080 cents. Both are stored only after all three parse, so a malformed record
        // changes neither.
        if (!cents_field(f, 0, &skipped) || !cents_field(f, 1, &a) || !cents_field(f, 2, &b))
            return malformed("tax & total", text, len);
        xt->order.tax = a;
        xt->order.total = b;
        return 0;
    case CMD_FINISH:
        finish_order(xt);
        return 0;
    default:
        return 0;
    }
}

// The list goes out 0.1 s after the last good record of a burst.
void on_message(void *arg, const char *text, int len)
{
    XpientText *xt = (XpientText *)arg;
    // Each record stops the pending send, so a burst of good records leads to one list instead of
    // one per record. A refused record does not arm the timer again.
    REBUILD_TIMER_cancel(&xt->rebuild);
    if (handle_message(xt, text, len) == 0 && (xt->flags & ORDER_OPEN))
        REBUILD_TIMER_arm(&xt->rebuild);
}

void on_overflow(void *) { ERRLOG_report_at(SRC, __LINE__, "%s:%d Buffer overflow encountered.", SRC, __LINE__); }

const POSFRAME_HANDLERS handlers = {on_message, on_overflow, nullptr};

int xpient_text_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    XpientText *xt = (XpientText *)xl;
    // The timer calls send_list without a hub argument, so the latest one is kept here and must
    // still be valid when the timer fires.
    xt->hub = hub;
    return POSFRAME_feed(&xt->frame, bytes, n, &handlers, xt);
}

int xpient_text_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    // The result tells whether consolidation is on, not whether reading failed, so it is not
    // passed on.
    XORDER_configure(&((XpientText *)xl)->order, cfg);
    return 0;
}

void *xpient_text_destroy(XLATOR *xl)
{
    XpientText *xt = (XpientText *)xl;
    // The timer holds a pointer to xt, so it must be stopped before the order is released and the
    // caller frees the block.
    REBUILD_TIMER_cancel(&xt->rebuild);
    XLATOR_close_order(&xt->order, &xt->out);
    return xt;
}

const XLATOR_OPS xpient_text_ops = {xpient_text_initialize, xpient_text_process, xpient_text_destroy};

} // namespace

XLATOR *XPIENT_TEXT_create(IdentifierObject *)
{
    XpientText *xt = (XpientText *)calloc(1, sizeof(XpientText));
    if (!xt)
        return nullptr;
    XLATOR_constructor(&xt->base, &xpient_text_ops);
    POSFRAME_init(&xt->frame, STX, ETX, 0);
    REBUILD_TIMER_init(&xt->rebuild, send_list, xt);
    LINELIST_init(&xt->lines, SRC);
    xt->hub = nullptr;
    // XLATOR_open_order cleans up after itself when it fails, which leaves just the block to free.
    if (XLATOR_open_order(&xt->order, &xt->out) != 0) {
        free(xt);
        return nullptr;
    }
    return &xt->base;
}
