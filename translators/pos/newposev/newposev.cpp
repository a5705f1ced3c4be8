// SOH line records. A packet is SOH, a record, ETX: "W" and a two-digit line
// number for an order line (1 to 48) or the totals (49 and up), "B" for the
// end of the order. The line table is sent whole when the totals come.
#include "translators/pos/newposev/newposev.h"

#include <cctype>
#include <cstring>

#include "translators/framework/hublink.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"

namespace {

// Collects order lines in a table and passes the order on when its totals arrive. NPV_dispatch
// acknowledges a packet and cuts it into records; handle_record sorts them by letter and number. A
// line record opens an order if none is open and overwrites its row, a totals record sends the
// order afresh from the table, and an end record finishes it. All of this shares the one state st,
// which lives from packet to packet, so records must be handled in the order they come.
struct NPV_STATE {
    SCREEN_ITEM lines[NPV_LINES]; // line n in lines[n - 1]
    int open;
    int order_no;
    int tax;
    int total;
};
NPV_STATE st;

enum { NPV_IGNORED, NPV_LINE, NPV_TOTALS, NPV_END };

int line_number(const char *rec, int n)
{
    // The first 'W' may stand anywhere in the record. Both digits must lie within it: "W07" gives
    // 7, "W7" gives 0, the same as "W00".
    const char *w = static_cast<const char *>(memchr(rec, 'W', size_t(n)));
    if (!w || w + 2 >= rec + n || !isdigit((unsigned char)w[1]) || !isdigit((unsigned char)w[2]))
        return 0;
    return (w[1] - '0') * 10 + (w[2] - '0');
}

void open_order(void)
{
    // Order numbers run from 1 to 99 and then start again at 1.
    st.order_no = st.order_no >= 99 ? 1 : st.order_no + 1;
    // Finishing an order leaves its rows in place, so they are wiped here; otherwise they would be
    // sent with the new order.
    memset(st.lines, 0, sizeof st.lines);
    st.open = 1;
    start_new_order(st.order_no);
    st.tax = st.total = 0;
}

void send_order(void)
{
    clear_order();
    // A kind of 0 marks a row not written since the order opened, and sending stops there. Rows
    // are expected to fill from 1 without gaps.
    for (int i = 0; i < NPV_LINES && st.lines[i].kind; i++) {
        SCREEN_ITEM line = st.lines[i];
        if (line.kind == 6)
            item_condiment(&line);
        else if (line.kind == 9)
            item_discount(&line);
        else if (line.kind == 1)
            order_item(&line);
    }
    order_tax(st.tax);
    order_total(st.total);
    update_order_screen();
}

void handle_record(const char *rec, int n)
{
    int number = line_number(rec, n);
    // The order of the tests matters: "W49" also begins with 'W', so the number is compared with
    // NPV_LINES before the letter makes it an order line.
    int command = n > 0 && rec[0] == 'B'   ? NPV_END
                  : number > NPV_LINES     ? NPV_TOTALS
                  : n > 0 && rec[0] == 'W' ? NPV_LINE
                                           : NPV_IGNORED;
    trace_debug("Command = %d\n", command);
    switch (command) {
    case NPV_LINE: {
        // Number 0 would index the table at -1.
        if (number < 1) {
            trace_debug("line number 00 is outside the table\n");
            return;
        }
        if (!st.open)
            open_order();
        SCREEN_ITEM *line = &st.lines[number - 1];
        NPV_parse_line(rec, n, line);
        trace_debug("qty=%d, desc='%s', price=%d, type=%d\n", line->qty, line->text, line->price, line->kind);
        return;
    }
    case NPV_TOTALS:
        // The first point in the record belongs to the tax, the second to the total; a missing
        // amount reads as 0.
        st.tax = NPV_amount_at_point(rec, n, 1);
        st.total = NPV_amount_at_point(rec, n, 2);
        send_order();
        return;
    case NPV_END:
        st.tax = NPV_amount_at_point(rec, n, 1);
        st.total = NPV_amount_at_point(rec, n, 2);
        if (st.open) {
            finish_order(st.total);
            st.open = 0;
        }
        return;
    default:
        return;
    }
}

} // namespace

int NPV_amount_at_point(const char *rec, int n, int nth)
{
    const char *end = rec + n;
    // The amounts follow the record's letter and its two-digit number.
    const char *floor = rec + (n > 0 ? 1 : 0);
    if (floor + 2 <= end && isdigit((unsigned char)floor[0]) && isdigit((unsigned char)floor[1]))
        floor += 2;
    const char *point = nullptr;
    for (int k = 0; k < nth; k++) {
        const char *from = point ? point + 1 : floor;
        // Keeps the decimals of one amount out of the next when they touch: in "W490.364.85" the
        // second amount is "4.85", not "364.85".
        if (point && point + 3 > floor)
            floor = point + 3 < end ? point + 3 : end; // the amount before ends with its two decimals
        point = from < end ? static_cast<const char *>(memchr(from, '.', size_t(end - from))) : nullptr;
        if (!point)
            return 0;
    }
    const char *from = point;
    while (from > floor && isdigit((unsigned char)from[-1]))
        from--;
    if (from > floor && from[-1] == '-')
        from--;
    const char *stop = point + 3 < end ? point + 3 : end;
    int cents = 0;
    read_amount(from, int(stop - from), &cents, nullptr);
    return cents;
}

void NPV_parse_line(const char *rec, int n, SCREEN_ITEM *line)
{
    // After the STX come two quantity characters, one skipped character, the description up to the
    // tab, and the price. "2  Fries", a tab and "3" give quantity 2, text "Fries" and, lacking a
    // point, price 300.
    memset(line, 0, sizeof *line);
    const char *end = rec + n;
    const char *stx = static_cast<const char *>(memchr(rec, STX, size_t(n)));
    const char *tab = stx ? static_cast<const char *>(memchr(stx, '\t', size_t(end - stx))) : nullptr;
    if (stx) {
        line->qty = atoi_n(stx + 1, int(end - stx - 1) < 2 ? int(end - stx - 1) : 2);
        const char *desc = stx + 4 < end ? stx + 4 : end;
        const char *desc_end = tab ? tab : end;
        // A tab or the record's end may come before the description's place; the length would then
        // be negative, so the text stays empty.
        if (desc < desc_end)
            clear_strncpy(line->text, sizeof line->text, desc, size_t(desc_end - desc));
    }
    if (tab) {
        int point = 0;
        read_amount(tab + 1, int(end - tab - 1), &line->price, &point);
        if (!point)
            line->price = sat_int((long long)line->price * 100); // whole dollars
    }
    // The price's sign is tested first, so a negative price makes a discount whatever the
    // quantity. discount_price runs only after the kind is settled.
    line->kind = line->price < 0 ? 9 : line->qty == 0 ? 6 : 1;
    if (line->kind == 9) {
        line->price = discount_price(line->price);
        if (line->qty == 0)
            line->qty = 1;
    }
}

void NPV_reset(void) { st = {}; }

// A read that begins with ENQ is the POS asking whether anyone is there.
void NPV_on_read(const char *bytes, int n)
{
    if (n > 0 && bytes[0] == ENQ)
        send_ack("\x06");
}

void NPV_dispatch(const char *packet, int len, int)
{
    send_ack("\x06");
    dump_packet(packet, unsigned(len));
    const char *end = packet + len;
    if (len > 0 && end[-1] == ETX)
        end--;
    // Each SOH starts a record, up to the next SOH or the packet's end.
    for (const char *p = packet; p < end;) {
        const char *rec = p + 1;
        const char *next = static_cast<const char *>(memchr(rec, SOH, size_t(end - rec)));
        const char *rec_end = next ? next : end;
        // A NUL inside a record ends it early.
        handle_record(rec, int(strnlen(rec, size_t(rec_end - rec))));
        if (!next)
            break;
        p = next;
    }
}

const XLT_PROGRAM NPV_PROGRAM = {"zvnewposev", "1.00",  XLT_ASSEMBLE_SOH, 0, NPV_dispatch,
                                 nullptr,      nullptr, NPV_on_read,      0};
