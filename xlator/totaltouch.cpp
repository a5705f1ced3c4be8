/*
 * Turns the framed records of a POS into a running order for the hub. Bytes go through
 * POSFRAME_feed to handle_message, where the command byte picks start, add, delete or finish. Line
 * changes go into a LINELIST, and send_list then rebuilds the order's rows from that list and
 * sends them with the tax and total of the record just read. ORDER_OPEN ties the steps together: a
 * start sets it, a well-formed finish clears it, and lines, deletes and finishes that arrive
 * without it are ignored.
 */
#include "xlator/totaltouch.h"

#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "xlator/linelist.h"
#include "xlator/numtext.h"
#include "xlator/posframe.h"
#include "xlator/xorder.h"

#define SRC "totaltouch"

namespace {

enum { STX = 0x02, ETX = 0x03 };
enum : uint8_t { CMD_START = 0x19, CMD_ITEM = 0x11, CMD_MODIFIER = 0x10, CMD_DELETE = 0x17, CMD_FINISH = 0x15 };
enum : uint32_t { ORDER_OPEN = 0x1 };

struct TotalTouch {
    // Must stay the first member: the operations get an XLATOR pointer and cast it to TotalTouch.
    XLATOR base;
    uint32_t flags;
    POSFRAME frame;
    ZVCLIENT *hub;
    LINELIST lines;
    XORDER order;
    FILE *out;
};

// The POS numbers nothing before its finish record, so every order gets its
// number here when it starts, and all its records carry it. The first order
// after the program starts is number 1.
int32_t order_counter;

// One fixed-width column of a record; false when the record is too short.
struct Column {
    // Points into the message and has no terminator, so it must be read together with len.
    const char *text;
    int len;
};

bool column(const char *text, int len, int at, int width, Column *c)
{
    // The end may equal len: the item id at 58, width 3, fits a record of 61 bytes but not one of
    // 60.
    if (at + width > len)
        return false;
    c->text = text + at;
    c->len = width;
    return true;
}

bool int_column(const char *text, int len, int at, int width, int32_t *out)
{
    Column c;
    return column(text, len, at, width, &c) && NUMTEXT_int(c.text, c.text + c.len, out) == 0;
}

bool printable_column(const Column &c)
{
    for (int i = 0; i < c.len; i++)
        if ((uint8_t)c.text[i] < 0x20 || (uint8_t)c.text[i] > 0x7e)
            return false;
    return true;
}

struct Totals {
    int32_t tax, total;
};

// Menu item and modifier: quantity 3, price 7, description 26, a column not
// used 7, tax 7, total 7, item id 3 (and the modifier id 3); an item whose
// price begins with "-" has a price of 8 and a description of 25.
bool parse_line(const char *text, int len, bool modifier, PosLine *line, Totals *t)
{
    // Clears the fields that the columns below don't set.
    memset(line, 0, sizeof *line);
    // The longer price takes its extra byte from the description: 4 + 8 + 25 and 4 + 7 + 26 both
    // end at 37, so the later columns never move. The len test guards the read of text[4].
    int price_width = (!modifier && len > 4 && text[4] == '-') ? 8 : 7;
    Column desc;
    if (!int_column(text, len, 1, 3, &line->qty) || !int_column(text, len, 4, price_width, &line->price) ||
        !column(text, len, 4 + price_width, 37 - 4 - price_width, &desc) || !printable_column(desc) ||
        !int_column(text, len, 44, 7, &t->tax) || !int_column(text, len, 51, 7, &t->total) ||
        !int_column(text, len, 58, 3, &line->item_id))
        return false;
    line->type = modifier ? LINE_MODIFIER : LINE_ITEM;
    // An item keeps -1 here; a modifier gets its id from bytes 61 to 63 and so needs a record of
    // at least 64 bytes.
    line->modifier_id = -1;
    if (modifier && !int_column(text, len, 61, 3, &line->modifier_id))
        return false;
    POSLINE_set_desc(line, desc.text, desc.len);
    return true;
}

// Every change of the lines brings the order's tax and total.
void send_list(TotalTouch *tt, const Totals &t)
{
    // Set before the update below, so that the rows go out with the totals that belong to them.
    tt->order.tax = t.tax;
    tt->order.total = t.total;
    Entry rows[LINELIST_MAX];
    int n = LINELIST_entries(&tt->lines, rows);
    // The list is the whole order: it replaces what the order model holds.
    XORDER_clearRows(&tt->order);
    XORDER_updateAndShow(&tt->order, tt->hub, rows, n, tt->out);
}

void malformed(const char *what, const char *text, int len)
{
    // The reported line number is the same for all callers, so the words in what tell which record
    // was refused.
    ERRLOG_report_at(SRC, __LINE__, "ERROR: malformed %s command.", what);
    POSFRAME_dump(SRC, __LINE__, text, len);
}

void start_order(TotalTouch *tt)
{
    // A start is accepted whether or not an order is open, so the list and the order model are
    // emptied first and no line carries over.
    LINELIST_clear(&tt->lines);
    XORDER_reset(&tt->order);
    tt->flags |= ORDER_OPEN;
    XORDER_sendStart(&tt->order, tt->hub, ++order_counter);
    if (debug_mode)
        ERRLOG_report_at(SRC, __LINE__, "Order start -----------------");
}

void add_line(TotalTouch *tt, const char *text, int len, bool modifier)
{
    PosLine line;
    Totals t;
    // The whole record is checked before the list is touched: a malformed one adds nothing, sends
    // nothing and leaves the order open.
    if (!parse_line(text, len, modifier, &line, &t)) {
        malformed(modifier ? "modifier item" : "menu item", text, len);
        return;
    }
    if (debug_mode)
        POSLINE_print(&line, stdout, nullptr);
    LINELIST_add(&tt->lines, &line);
    send_list(tt, t);
}

void delete_item(TotalTouch *tt, const char *text, int len)
{
    int32_t item_id;
    Totals t;
    // From the 31st byte: a column not used 7, tax 7, total 7, item id 3.
    if (!int_column(text, len, 37, 7, &t.tax) || !int_column(text, len, 44, 7, &t.total) ||
        !int_column(text, len, 51, 3, &item_id)) {
        malformed("menu item delete", text, len);
        return;
    }
    LINELIST_remove_item(&tt->lines, item_id, 1, debug_mode ? stdout : nullptr, "Deleting ");
    // Runs whatever the removal found, so the record's tax and total still reach the order.
    send_list(tt, t);
}

void finish_order(TotalTouch *tt, const char *text, int len)
{
    int32_t pos_number;
    Totals t;
    // A finish that fails here leaves ORDER_OPEN set, so a later well-formed finish can still
    // close the order. The POS number must parse too, although just the debug message uses it.
    if (!int_column(text, len, 1, 3, &pos_number) || !int_column(text, len, 18, 7, &t.tax) ||
        !int_column(text, len, 25, 7, &t.total)) {
        malformed("order finish", text, len);
        return;
    }
    if (debug_mode)
        ERRLOG_report_at(SRC, __LINE__, "POS order %d finished as order %d", pos_number, tt->order.orderNo);
    tt->order.tax = t.tax;
    tt->order.total = t.total;
    // Compared after the final tax and total are in place. A difference is reported in debug mode
    // but doesn't hold back the finish.
    int32_t diff = XORDER_discrepancy(&tt->order);
    if (debug_mode && diff != 0)
        ERRLOG_report_at(SRC, __LINE__, "WARNING: inconsistent order, diff= %d", diff);
    tt->flags &= ~ORDER_OPEN;
    XORDER_sendFinish(&tt->order, tt->hub);
}

void handle_message(void *arg, const char *text, int len)
{
    TotalTouch *tt = (TotalTouch *)arg;
    // An empty message gets command 0, which falls to the default case and is dumped.
    uint8_t cmd = len > 0 ? (uint8_t)text[0] : 0;
    bool open = tt->flags & ORDER_OPEN;
    switch (cmd) {
    case CMD_START:
        start_order(tt);
        break;
    case CMD_ITEM:
    case CMD_MODIFIER:
        if (open)
            add_line(tt, text, len, cmd == CMD_MODIFIER);
        break;
    case CMD_DELETE:
        if (open)
            delete_item(tt, text, len);
        break;
    case CMD_FINISH:
        if (open)
            finish_order(tt, text, len);
        break;
    // These two commands are accepted without effect; listing them keeps them out of the dump
    // below.
    case 0x14:
    case 0x21:
        break;
    default:
        POSFRAME_dump(SRC, __LINE__, text, len);
        break;
    }
}

// Reports and nothing more: the open order and its lines stay as they were.
void on_overflow(void *) { ERRLOG_report_at(SRC, __LINE__, "%s:%d Buffer overflow encountered.", SRC, __LINE__); }

const POSFRAME_HANDLERS handlers = {handle_message, on_overflow, nullptr};

int totaltouch_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    TotalTouch *tt = (TotalTouch *)xl;
    // Stored before feeding, because the message handler gets just tt and sends through this hub.
    tt->hub = hub;
    return POSFRAME_feed(&tt->frame, bytes, n, &handlers, tt);
}

int totaltouch_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    XORDER_configure(&((TotalTouch *)xl)->order, cfg);
    return 0;
}

void *totaltouch_destroy(XLATOR *xl)
{
    TotalTouch *tt = (TotalTouch *)xl;
    XLATOR_close_order(&tt->order, &tt->out);
    return tt;
}

const XLATOR_OPS totaltouch_ops = {totaltouch_initialize, totaltouch_process, totaltouch_destroy};

} // namespace

XLATOR *TOTALTOUCH_create(IdentifierObject *)
{
    // Zeroed memory means that no order is open until the first start record.
    TotalTouch *tt = (TotalTouch *)calloc(1, sizeof(TotalTouch));
    if (!tt)
        return nullptr;
    XLATOR_constructor(&tt->base, &totaltouch_ops);
    POSFRAME_init(&tt->frame, STX, ETX, 0);
    LINELIST_init(&tt->lines, SRC);
    tt->hub = nullptr;
    // On failure the object is freed here and the caller gets null, so there is nothing for it to
    // destroy.
    if (XLATOR_open_order(&tt->order, &tt->out) != 0) {
        free(tt);
        return nullptr;
    }
    return &tt->base;
}
