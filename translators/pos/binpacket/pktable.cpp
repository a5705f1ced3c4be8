// The packet tables of the binary-packet translators and the order they keep.
#include "translators/pos/binpacket/pktable.h"

#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errlog.h"
#include "translators/framework/options.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"

namespace {

// clang-format off
const PKT_DEF TRIM_DEFS[] = {
    // id  name                                      action      kind qty price desc width          tax total line any
    {16, "Package Item Packet",                     PKT_APPEND, 1,   0,  3,   10, PKT_VARIABLE,  7,  14,  -1, 0},
    {17, "Menu Item Packet",                        PKT_APPEND, 1,   0,  3,   10, PKT_VARIABLE,  7,  14,  -1, 0},
    {18, "Add Descriptor Packet",                   PKT_APPEND, 1,   0,  -1,  3,  PKT_VARIABLE,  7,  14,  -1, 0},
    {19, "Add Modifier/Ingredient Packet",          PKT_APPEND, 1,   0,  -1,  13, PKT_VARIABLE,  7,  14,  -1, 0},
    {20, "Discount/Coupon Packet",                  PKT_APPEND, 1,   0,  3,   10, PKT_VARIABLE,  7,  14,  -1, 0},
    {21, "Order Total Packet",                      PKT_FINISH, 0,   -1, -1,  -1, 0,             -1, -1,  -1, 0},
    {22, "Cancel Order Packet",                     PKT_CANCEL, 0,   -1, -1,  -1, 0,             -1, -1,  -1, 0},
    {23, "Delete Menu Item Packet",                 PKT_DELETE, 0,   -1, -1,  -1, 0,             36, 43,  50, 0},
    {25, "Start Order Packet",                      PKT_START,  0,   -1, -1,  -1, 0,             -1, -1,  -1, 1},
    {32, "Add Priced Modifier/Ingredient Packet",   PKT_APPEND, 1,   0,  3,   20, PKT_VARIABLE,  7,  14,  -1, 0},
};
// Offsets count from the first byte after the id, and -1 means the packet has no such field. Id 17
// has its quantity at 0 to 2, price at 3 to 9, text at 10 to 35, tax at 43, total at 50 and line
// number at 57, so it needs 60 bytes. A null name only leaves out the trace line.
const PKT_DEF POSSOL_DEFS[] = {
    {16,  nullptr, PKT_INSERT, 6, 0,  3,  10, 26, 43, 50, 57, 0},
    {17,  nullptr, PKT_APPEND, 1, 0,  3,  10, 26, 43, 50, 57, 0},
    {19,  nullptr, PKT_INSERT, 6, -1, -1, 3,  36, 46, 53, 60, 0},
    {21,  nullptr, PKT_FINISH, 0, -1, -1, -1, 0,  -1, -1, -1, 0},
    {23,  nullptr, PKT_DELETE, 0, -1, -1, -1, 0,  36, 43, 50, 0},
    {25,  nullptr, PKT_START,  0, -1, -1, -1, 0,  -1, -1, -1, 1},
    {85,  nullptr, PKT_TENDER, 0, -1, -1, -1, 0,  -1, -1, -1, 1},
    {102, nullptr, PKT_SERVE,  0, -1, -1, -1, 0,  -1, -1, -1, 1},
};
// clang-format on

struct PKT_LINE {
    // Not unique: an inserted line takes the number of the line it follows, so deleting that
    // number removes both.
    int line_no;
    SCREEN_ITEM item;
};

struct PKT_FIELDS {
    int qty, price, tax, total, line_no;
    // Needed because digits() drops the sign: "  -1.50" reads as 150.
    int minus; // a '-' in the price field
    char text[SCREEN_TEXT_SIZE];
};

struct PKT_STATE {
    const PKT_TABLE *table;
    std::vector<PKT_LINE> lines;
    int open;
    int hundreds, low; // the order number is hundreds x 100 + low
    int order_no;
    int tax, total;
    // Used only when the table keeps its own line numbers; starts again at 1 with each order.
    int next_line;
};
PKT_STATE st;

constexpr int QTY_WIDTH = 3, AMOUNT_WIDTH = 7, LINE_WIDTH = 3, ORDER_NO_WIDTH = 3;
constexpr int DESC_FIRST = 10, DESC_MAX = 35;
// After a variable descriptor: a field not used, the tax and the total.
constexpr int AFTER_VARIABLE_DESC = 3 * AMOUNT_WIDTH;

// The n characters at f with every non-digit dropped, as a decimal number.
int digits(const char *f, int n)
{
    // "  12.50" becomes 1250, so a price written with a point comes out in cents. The fields read
    // this way are at most seven characters wide, which an int holds.
    int v = 0;
    for (int i = 0; i < n; i++)
        if (f[i] >= '0' && f[i] <= '9')
            v = v * 10 + (f[i] - '0');
    return v;
}

int field(const char *f, int at, int n, int digit_field) { return digit_field ? digits(f + at, n) : atoi_n(f + at, n); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the fields def names from the n bytes at f. -1 when the packet is
// too short for them.
int read_fields(const PKT_DEF *def, const char *f, int n, PKT_FIELDS *out)
{
    memset(out, 0, sizeof *out);
    const int dig = st.table->digit_fields;
    int base = 0; // where offsets after a variable descriptor count from
    if (def->desc_at >= 0) {
        int from = def->desc_at, len = def->desc_len;
        if (len == PKT_VARIABLE) {
            if (from + DESC_FIRST > n)
                return -1;
            // The first ten characters belong to the text even if they are digits. After them the
            // first digit ends it, or the end of the data, or a length of 35.
            len = DESC_FIRST;
            while (len < DESC_MAX && from + len < n && !is_digit(f[from + len]))
                len++;
            // With the text at 10 and ten characters long, base is 20: the unused field is at 20,
            // the tax at 27 and the total at 34, so 41 bytes are needed.
            base = from + len;
        } else if (from + len > n) {
            return -1;
        }
        clear_strncpy(out->text, sizeof out->text, f + from, size_t(len));
        trim(out->text);
    }
    int need = 0;
    const int ends[] = {
        def->qty_at < 0 ? 0 : def->qty_at + QTY_WIDTH, def->price_at < 0 ? 0 : def->price_at + AMOUNT_WIDTH,
        def->tax_at < 0 ? 0 : base + def->tax_at + AMOUNT_WIDTH,
        def->total_at < 0 ? 0 : base + def->total_at + AMOUNT_WIDTH, def->line_at < 0 ? 0 : def->line_at + LINE_WIDTH};
    // No number is read until the furthest field end is known to lie within the n bytes.
    for (int e : ends)
        need = e > need ? e : need;
    if (def->desc_len == PKT_VARIABLE && def->desc_at >= 0 && base + AFTER_VARIABLE_DESC > need)
        need = base + AFTER_VARIABLE_DESC;
    if (need > n)
        return -1;
    if (def->qty_at >= 0)
        out->qty = field(f, def->qty_at, QTY_WIDTH, dig);
    if (def->price_at >= 0) {
        out->price = field(f, def->price_at, AMOUNT_WIDTH, dig);
        out->minus = memchr(f + def->price_at, '-', AMOUNT_WIDTH) != nullptr;
    }
    // Delete packets carry their amounts as numbers in either program.
    const int amounts_dig = def->action == PKT_DELETE ? 0 : dig;
    if (def->tax_at >= 0)
        out->tax = field(f, base + def->tax_at, AMOUNT_WIDTH, amounts_dig);
    if (def->total_at >= 0)
        out->total = field(f, base + def->total_at, AMOUNT_WIDTH, amounts_dig);
    if (def->line_at >= 0)
        out->line_no = atoi_n(f + def->line_at, LINE_WIDTH);
    return 0;
}

// The signed decimal numbers in the n bytes at f, in order (at most max).
// -1 when one does not fit in 32 bits.
int read_numbers(const char *f, int n, long *values, int max, int *found)
{
    // The copy gives strtol a NUL to stop at, which the packet's bytes need not have.
    std::string text(f, strnlen(f, size_t(n)));
    const char *p = text.c_str();
    *found = 0;
    while (*found < max) {
        char *end;
        // strtol sets errno on overflow but does not clear it, so an ERANGE left from before would
        // reject a good number.
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p)
            break;
        if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
            return -1;
        values[(*found)++] = v;
        p = end;
    }
    return 0;
}

// Sends the whole order again from st.lines, not just the change. Discounts go in a pass of their
// own ahead of the rest, so the second pass skips kind 9; kinds 1 and 6 keep their sequence, which
// leaves a condiment behind its item.
void send_order(void)
{
    clear_order();
    for (const PKT_LINE &l : st.lines)
        if (l.item.kind == 9) {
            SCREEN_ITEM d = l.item;
            item_discount(&d);
        }
    for (const PKT_LINE &l : st.lines) {
        if (l.item.kind == 6)
            item_condiment(&l.item);
        else if (l.item.kind == 1)
            order_item(&l.item);
        else if (l.item.kind != 9)
            trace_debug("item type %d is currently unsupported!\n", l.item.kind);
    }
    order_tax(st.tax);
    order_total(st.total);
    update_order_screen();
}

SCREEN_ITEM line_of(const PKT_DEF *def, const PKT_FIELDS &fl)
{
    SCREEN_ITEM item{};
    item.qty = fl.qty;
    item.price = fl.price;
    item.kind = def->kind;
    memcpy(item.text, fl.text, sizeof item.text);
    // The sign is in minus when digits() read the price, and in the price itself when atoi_n did.
    // "  -1.50" read by digits() is 150 with minus set, and ends up as kind 9 with price -150.
    if (def->kind == 1 && (st.table->digit_fields ? fl.minus : fl.price < 0)) {
        // Discounts are negative, as in every translator.
        item.kind = 9;
        item.price = -abs(item.price);
    }
    return item;
}

void start(void)
{
    // A start packet while an order is open changes nothing, so a repeated one does not lose the
    // lines.
    if (st.open)
        return;
    st.lines.clear();
    // The low part wraps without touching hundreds: 299 is followed by 200.
    st.low = st.low >= 99 ? 0 : st.low + 1;
    st.order_no = st.hundreds * 100 + st.low;
    st.open = 1;
    start_new_order(st.order_no);
    st.tax = st.total = 0;
    st.next_line = 1;
}

void finish(const char *f, int n)
{
    if (n < ORDER_NO_WIDTH) {
        ERRLOG_report("%s: order total packet without its order number skipped", st.table->program);
        return;
    }
    if (!st.open)
        return;
    // The POS number given at the end sets the numbering of the next order: after 245, hundreds is
    // 2 and low is 45, so the next start opens 246. A negative number leaves the numbering alone,
    // but the order is still finished.
    int pos_no = atoi_n(f, ORDER_NO_WIDTH);
    if (pos_no < 0)
        ERRLOG_report("%s: order number %d from the POS ignored", st.table->program, pos_no);
    else {
        st.hundreds = pos_no / 100;
        st.low = pos_no % 100;
    }
    st.lines.clear();
    finish_order(st.total);
    st.open = 0;
}

// The order number is not given back: the next start counts on from the cancelled one.
void cancel(void)
{
    if (!st.open)
        return;
    cancel_order();
    st.lines.clear();
    st.open = 0;
}

void change_lines(const PKT_DEF *def, const PKT_FIELDS &fl)
{
    if (def->action == PKT_APPEND) {
        PKT_LINE l{st.table->own_line_numbers ? st.next_line++ : fl.line_no, line_of(def, fl)};
        st.lines.push_back(l);
    } else if (def->action == PKT_INSERT) {
        // Inserting after the first match puts a later line ahead of an earlier one: an item, then
        // A, then B gives item, B, A. The break is essential, because the new line has the same
        // number and the loop would match it and insert again without end.
        for (size_t i = 0; i < st.lines.size(); i++)
            if (st.lines[i].line_no == fl.line_no) {
                st.lines.insert(st.lines.begin() + long(i) + 1, PKT_LINE{fl.line_no, line_of(def, fl)});
                break;
            }
    } else {
        std::erase_if(st.lines, [&](const PKT_LINE &l) { return l.line_no == fl.line_no; });
    }
    // The packet's tax and total replace the old ones; they are not added up from the lines.
    st.tax = fl.tax;
    st.total = fl.total;
    send_order();
}

void reply_packet(const PKT_DEF *def, const char *f, int n)
{
    // The numbers start at the second byte after the id.
    long v[2];
    int found = 0;
    const int wanted = def->action == PKT_TENDER ? 2 : 1;
    // A tender with only one number is skipped whole. read_numbers has already limited the values
    // to 32 bits, so the casts to int below lose nothing.
    if (n < 2 || read_numbers(f + 1, n - 1, v, wanted, &found) != 0 || found < wanted) {
        ERRLOG_report("%s: %s packet without its numbers skipped", st.table->program,
                      def->action == PKT_TENDER ? "tender" : "serve");
        return;
    }
    if (def->action == PKT_TENDER)
        tender_order(int(v[0]), int(v[1]));
    else
        serve_order(int(v[0]));
}

const PKT_DEF *find_def(int id)
{
    for (int i = 0; i < st.table->ndefs; i++)
        if (st.table->defs[i].id == id)
            return &st.table->defs[i];
    return nullptr;
}

} // namespace

const PKT_TABLE PKT_ZVTRIM = {"zvtrim", 1, 1, TRIM_DEFS, int(sizeof TRIM_DEFS / sizeof TRIM_DEFS[0])};
const PKT_TABLE PKT_ZVPOSSOL = {"zvpossol", 0, 0, POSSOL_DEFS, int(sizeof POSSOL_DEFS / sizeof POSSOL_DEFS[0])};

// Must run before PKT_dispatch, which looks ids up through st.table. It also drops an open order
// and resets the numbering, so the next start opens order 1.
void PKT_select(const PKT_TABLE *table)
{
    st = PKT_STATE{};
    st.table = table;
}

void PKT_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    // STX, id and ETX take three bytes, so past this check n cannot be negative.
    if (len < 3)
        return;
    // The cast keeps a byte above 127 from becoming a negative id.
    const int id = (unsigned char)packet[1];
    const char *f = packet + 2;
    const int n = len - 3; // the fields, without STX, id and ETX
    const PKT_DEF *def = find_def(id);
    if (!def) {
        trace_debug("unknown packet id %c\n", id);
        return;
    }
    if (def->name)
        trace_debug("%s\n", def->name);
    // With no order open, only the start, tender and serve packets get through; a change that
    // arrives after the finish is dropped.
    if (!st.open && !def->any_time)
        return;
    switch (def->action) {
    case PKT_START:
        start();
        break;
    case PKT_FINISH:
        finish(f, n);
        break;
    case PKT_CANCEL:
        cancel();
        break;
    case PKT_TENDER:
    case PKT_SERVE:
        reply_packet(def, f, n);
        break;
    // Append, insert and delete share this path. The fields are read into fl before st is touched,
    // so a packet that is too short leaves the order as it was.
    default: {
        PKT_FIELDS fl;
        if (read_fields(def, f, n, &fl) != 0) {
            ERRLOG_report("%s: packet %d of %d bytes is too short for its fields, skipped", st.table->program, id, len);
            return;
        }
        change_lines(def, fl);
        break;
    }
    }
}
