// PAR twelve-row screen feeds: zvparit and zvparexalt_v22.
#include "translators/pos/par/par_screen.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

// These two rows carry money and never enter the Frame, whose indexes 0 to 9 stand for display
// rows 1 to 10.
constexpr int TAX_ROW = 11;
constexpr int TOTAL_ROW = 12;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The n characters from offset from are blanks (a row that ends before them
// counts as blank there).
bool blank_at(const char *record, int from, int n)
{
    int len = int(strlen(record));
    // Stopping at the record's end is what makes a short row count as blank: a record of five
    // characters has nothing at offset 5, so the loop body never runs.
    for (int i = from; i < from + n && i < len; i++)
        if (record[i] != ' ')
            return false;
    return true;
}

// The line's text from offset from of the record (nothing when the record
// ends before it).
void line_text(SCREEN_ITEM *line, const char *record, int from, int n)
{
    // The length check comes before the pointer is formed, so a short record gives an empty text
    // and not a read past its terminator.
    SCREEN_line_text(line, int(strlen(record)) > from ? record + from : "", n);
}

const char *point_from(const char *record, int from)
{
    // The result points into record and lives as long as that buffer. A point before offset from
    // is not seen, and null means the row carries no amount.
    return int(strlen(record)) > from ? strchr(record + from, '.') : nullptr;
}

// ---- zvparit ----------------------------------------------------------------------------

int written[10]; // rows 1 to 9: written with text since the last apply

void parit_open(void)
{
    // Rows 10 and 11 both call this, so an order that is already open must pass through untouched.
    if (g_feed.order_open)
        return;
    // Marks set by rows written before the order opened are dropped, so the count of nine
    // rewritten rows starts with the order.
    memset(written, 0, sizeof written);
    start_order_cmd();
}

void parit_validate(COMPARE_CTX *ctx)
{
    // What the register's total holds beyond the tax and the known lines. With total 1250, tax 50
    // and lines adding up to 1000, diff is 200 and a line of that price is looked for to add. A
    // negative diff looks for one to remove, with the sign taken off. The sum is made in long
    // long, and the range checks come before each cast to int.
    long long diff = (long long)g_feed.total - g_feed.tax - lines_price_sum(g_feed.list, ORDERLIST_SIZE);
    if (diff == 0)
        return;
    int matched = 0;
    if (diff > 0 && diff <= INT32_MAX)
        matched = add_by_price(ctx, int(diff)) != 0;
    else if (diff < 0 && -diff <= INT32_MAX)
        matched = remove_by_price(ctx, int(-diff));
    trace_debug(matched ? "Validated Order.\n" : "Could not validate order.\n");
}

// Folds the Frame into the OrderList and sends the order. A discount on the
// last line of a screen that is not full is sent first, and only there.
void parit_apply(void)
{
    if (!g_feed.order_open)
        return;
    // Row 9 in use means lines may have left the display, so the Frame is compared with the kept
    // list. With row 9 free the screen shows the whole order and the Frame simply replaces the
    // list.
    bool full = line_used(&g_feed.frame[8]);
    if (full) {
        COMPARE_CTX ctx = SCREENFEED_ctx();
        CompareLists(&ctx);
        parit_validate(&ctx);
    } else {
        copy_frame();
    }
    // The order is sent again from its first line each time, so the lines sent before have to go
    // first.
    clear_order();
    // Index 9 is row 10. On a screen that is not full, unused rows lie between it and the lines
    // above, and the loop below stops at the first unused line, so the discount has to be sent on
    // its own.
    int first = !full && g_feed.list[9].kind == ZV_COD_ORDER_DISCOUNT ? 9 : -1;
    if (first >= 0)
        order_by_kind(g_feed.list[first]);
    // With no discount sent ahead, first is -1 and matches no index. Otherwise the test keeps that
    // line from going out twice.
    for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++)
        if (i != first)
            order_by_kind(g_feed.list[i]);
    order_tax(g_feed.tax);
    order_total(g_feed.total);
    update_order_screen();
}

// One row packet; 1 when its handling ended early.
int parit_write_row(const char *record)
{
    int row = atoi_n(record + 1, 2);
    bool blank = blank_at(record, 5, 10);
    // A blank row 1 closes the order. The last screen is applied before the finish, because
    // parit_apply does nothing once no order is open. The 1 returned keeps PARIT_dispatch from
    // applying again.
    if (row == 1 && blank) {
        if (g_feed.order_open) {
            parit_apply();
            finish_order_cmd();
        }
        return 1;
    }
    if (row == PAR_FRAME_LINES) {
        // Row 10 is emptied before the blank test, so a blank write removes the old line. This row
        // sets no mark in written, whose last index is 9.
        memset(&g_feed.frame[9], 0, sizeof g_feed.frame[9]);
        if (blank)
            return 1;
        parit_open();
        PARIT_parse_row(record, &g_feed.frame[9]);
        return 0;
    }
    // A blank tax or total row leaves the amount from before. A row with text but no point sets it
    // to 0.
    if (row == TAX_ROW || row == TOTAL_ROW) {
        if (blank)
            return 1;
        // The tax row can open an order, the total row cannot.
        if (row == TAX_ROW)
            parit_open();
        const char *point = point_from(record, 5);
        int amount = point ? parseFixedAmount(record, point) : 0;
        (row == TAX_ROW ? g_feed.tax : g_feed.total) = amount;
        return 0;
    }
    if (row < 1 || row > 9)
        return 1; // names no row of the screen
    // Blank rows between orders are passed over without touching the Frame or the marks.
    if (!g_feed.order_open && blank)
        return 0;
    // A blank row empties its Frame line and also takes its mark away, so it does not count
    // towards the nine written rows.
    written[row] = PARIT_parse_row(record, &g_feed.frame[row - 1]) == 0;
    return 0;
}

// ---- zvparexalt_v22 -----------------------------------------------------------------

void exalt_write_row(const char *record, int more)
{
    int row = atoi_n(record + 1, 2);
    // A blank write changes nothing here; a Frame line is emptied by an 'E' record in
    // EXALT_dispatch.
    if (blank_at(record, 5, 10))
        return;
    if (row == TAX_ROW || row == TOTAL_ROW) {
        const char *point = decimalPosition_zvparexalt_v22(record);
        int amount = point ? EXALT_amount(record, point) : 0;
        // The tax goes out at once, while the total also leads to the screen being applied. Rows 1
        // to 10 just fill the Frame until then.
        if (row == TAX_ROW) {
            g_feed.tax = amount;
            order_tax(amount);
            return;
        }
        g_feed.total = amount;
        order_total(amount);
        // more tells whether another record follows in the same read, so that several totals rows
        // in one read need not each apply the screen.
        SCREENFEED_send_screen(more, apply_frame);
        return;
    }
    if (row >= 1 && row <= PAR_FRAME_LINES)
        EXALT_parse_row(record, &g_feed.frame[row - 1]);
}

// Looked up for the '~' records; the null pair ends the table. ~DD is how this feed closes an
// order.
const XLT_COMMAND EXALT_COMMANDS[] = {{"AT", ack_ok_bare}, {"DD", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

// Columns 5 and 6 hold the quantity. A quantity makes the row an item with its text from column 8.
// Without one, a row with an amount is a discount when a '-' stands at column 21 or later, else a
// priced condiment, and a row without an amount is a free condiment. The line is zeroed first, so
// it is empty after a -1 too.
int PARIT_parse_row(const char *record, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    if (blank_at(record, 6, 10))
        return -1;
    line->qty = int(strlen(record)) > 5 ? atoi_n(record + 5, 2) : 0;
    const char *point = point_from(record, 5);
    if (line->qty) {
        line->kind = ZV_COD_ORDER_ITEM;
        line->price = point ? parseFixedAmount(record, point) : 0;
        line_text(line, record, 8, 15);
    } else if (point) {
        // The length test keeps the search for the sign from starting beyond the record's end.
        if (int(strlen(record)) > 21 && strchr(record + 21, '-')) {
            line->kind = ZV_COD_ORDER_DISCOUNT;
            // Money off, whether or not the amount carries the sign.
            long long amount = parseFixedAmount(record, point);
            line->price = sat_int(amount > 0 ? -amount : amount);
        } else {
            line->kind = ZV_COD_ORDER_CONDIMENT;
            // The search starts again at column 9, where the text begins, so a point in columns 5
            // to 8 gives a price of 0.
            const char *from9 = point_from(record, 9);
            line->price = from9 ? parseFixedAmount(record, from9) : 0;
        }
        line_text(line, record, 9, 15);
    } else {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        // With no amount to leave room for, the text may take 18 characters and not 15.
        line_text(line, record, 9, 18);
    }
    // A line named "Discount" takes money off (once, whatever its sign).
    if (strcmp(line->text, "Discount") == 0) {
        // This overrides the kind chosen above, even for a row with a quantity. A price of 200
        // becomes -200, and one already at -200 stays.
        line->kind = ZV_COD_ORDER_DISCOUNT;
        if (line->price > 0)
            line->price = -line->price;
    }
    return 0;
}

// Walks back from the point to the first digit, then looks at what stands in front. For "-$12.50"
// it finds 12, steps over the '$', sees the '-' and returns -1250. in_front becomes null at the
// record's start, so nothing before the buffer is read.
int EXALT_amount(const char *record, const char *point)
{
    if (!point[1])
        return 0;
    const char *digits = point;
    while (digits > record && is_digit(digits[-1]))
        digits--;
    const char *in_front = digits > record ? digits - 1 : nullptr;
    if (in_front && *in_front == '$')
        in_front = in_front > record ? in_front - 1 : nullptr;
    // Each sum stops taking digits once it reaches 1000000000, so a long run of digits cannot
    // overflow; sat_int then brings the result into int range.
    long long whole = 0, cents = 0;
    for (const char *p = digits; p < point; p++)
        whole = whole < 1000000000LL ? whole * 10 + (*p - '0') : whole;
    for (const char *p = point + 1; is_digit(*p); p++)
        cents = cents < 1000000000LL ? cents * 10 + (*p - '0') : cents;
    long long value = 100 * whole + cents;
    return sat_int(in_front && *in_front == '-' ? -value : value);
}

// Columns 6 and 7 hold the quantity. A blank column 8 means an item with its text from there; a
// character in it means a condiment, with its text from column 9 after a quantity and from column
// 7 without one. A negative amount turns either kind into a discount at the end.
int EXALT_parse_row(const char *record, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    if (blank_at(record, 6, 10))
        return -1;
    int len = int(strlen(record));
    line->qty = len > 6 ? atoi_n(record + 6, 2) : 0;
    int from = 8;
    line->kind = ZV_COD_ORDER_ITEM;
    if (len > 8 && record[8] != ' ') {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        from = line->qty ? 9 : 7;
    }
    const char *point = decimalPosition_zvparexalt_v22(record);
    // A point at or before the text's start is not taken as an amount, and the row is stored
    // without a price.
    if (point && point - record > from) {
        line->price = EXALT_amount(record, point);
        // The descriptor stops before the amount: its digits and a '$' or
        // '-' in front of them.
        const char *end = point;
        // With text from column 8 and "$4.50" starting at column 23, end moves from the point at
        // 25 to 24 and then to 23, which leaves 15 characters. Both loops stop at the text's
        // start, so the length never drops below 0.
        while (end > record + from && is_digit(end[-1]))
            end--;
        while (end > record + from && (end[-1] == '$' || end[-1] == '-'))
            end--;
        line_text(line, record, from, int(end - record) - from);
    } else {
        line_text(line, record, from, 15);
    }
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    return 0;
}

void PARIT_reset(void)
{
    SCREENFEED_init(PAR_FRAME_LINES, 100, APPLY_PLAIN);
    // The marks live outside g_feed, so they need their own clearing.
    memset(written, 0, sizeof written);
}

void EXALT_reset(void) { SCREENFEED_init(PAR_FRAME_LINES, 100, APPLY_PLAIN); }

// Feeds each row record to parit_write_row and decides once, after the last one, whether the
// screen is complete enough to apply. ended_early keeps the result of the last row alone, so a
// packet ending in a blank row 1 or a blank total row applies nothing here.
void PARIT_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0, handled = 0, ended_early = 0;
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        if (rec.len == 0 || rec.at[0] != 'W' || SCREEN_record_row(&rec) < 0) {
            trace_debug("Above packet is unknown!\n");
            continue;
        }
        char record[XLT_PACKET_SIZE];
        SCREEN_record_text(&rec, 0, record, sizeof record);
        ended_early = parit_write_row(record);
        handled = 1;
    }
    if (!handled || ended_early)
        return;
    bool all = true;
    for (int r = 1; r <= 9; r++)
        all = all && written[r];
    // While row 9 is free the screen is applied after each packet. Once it is in use, the nine
    // rows must all be written again first, or old rows would be compared together with new ones.
    // Clearing the marks starts the next round.
    if (!line_used(&g_feed.frame[8]) || all) {
        parit_apply();
        memset(written, 0, sizeof written);
    }
}

// Rows go into the Frame, erases empty it, and the total row starts the apply through
// exalt_write_row. Records with other letters are passed over without a message.
void EXALT_dispatch(const char *packet, int len, int more)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        // An empty record has no first character to switch on.
        if (rec.len == 0)
            continue;
        // Another record of this packet also follows in the same read.
        int later = more || (pos < len && packet[pos] == STX);
        switch (rec.at[0]) {
        case 'E': {
            int row = SCREEN_record_row(&rec);
            if (row >= 1 && row <= PAR_FRAME_LINES)
                memset(&g_feed.frame[row - 1], 0, sizeof(SCREEN_ITEM));
            break;
        }
        case 'W': {
            if (SCREEN_record_row(&rec) < 0)
                break;
            // This comes before the blank test in exalt_write_row, so even a blank row write opens
            // an order.
            if (!g_feed.order_open)
                start_order_cmd();
            char record[XLT_PACKET_SIZE];
            SCREEN_record_text(&rec, 0, record, sizeof record);
            exalt_write_row(record, later);
            break;
        }
        case '~':
            SCREEN_record_command(&rec);
            break;
        default:
            break;
        }
    }
}

namespace {
// No hub at start ends zvparit with status 0 (the hub starts it again).
int parit_hub_tried(int linked) { return linked ? -1 : 0; }
} // namespace

// There is no command table, since this feed closes its orders with a blank row 1.
const XLT_PROGRAM PAR_ZVPARIT = {.name = "zvparit",
                                 .version = "1.00",
                                 .assemble = XLT_ASSEMBLE_WIDE,
                                 .keepalive = 0,
                                 .dispatch = PARIT_dispatch,
                                 .commands = nullptr,
                                 .loop = XLT_LOOP_BASIC,
                                 .on_start = PARIT_reset,
                                 .on_hub_tried = parit_hub_tried,
                                 .inner_starts = 1};
// The command table is what gives this program its ~DD finish.
const XLT_PROGRAM PAR_ZVPAREXALT_V22 = {.name = "zvparexalt_v22",
                                        .version = "1.00",
                                        .assemble = XLT_ASSEMBLE_NEXT,
                                        .keepalive = 0,
                                        .dispatch = EXALT_dispatch,
                                        .commands = EXALT_COMMANDS,
                                        .loop = XLT_LOOP_BASIC,
                                        .on_start = EXALT_reset,
                                        .inner_starts = 1};
