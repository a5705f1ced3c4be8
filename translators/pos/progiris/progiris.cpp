// progiris screen-feed parser, reconciliation and commands.
#include "translators/pos/progiris/progiris.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

// Keeps an order list in step with a POS screen and sends the order when the totals row is
// written. PGI_dispatch walks the records of a packet; row writes fill g_feed.frame, and the
// totals row sets tax and total and calls apply_screen. That replaces the list while the screen
// has room, or merges into it once the screen is full, with price_check settling the list against
// the total. last_sent holds the previous screen so that a balanced repaint sends nothing.
constexpr size_t FRAME_BYTES = sizeof(SCREEN_ITEM) * PGI_FRAME_LINES;

// The Frame as it was at the last send.
SCREEN_ITEM last_sent[PGI_FRAME_LINES];

// Balanced means the lines already add up, matched that a correction was found for the difference,
// unmatched that none was.
enum CHECK { CHECK_BALANCED, CHECK_MATCHED, CHECK_UNMATCHED };

// Settles the difference between the screen's total and the OrderList.
CHECK price_check(COMPARE_CTX *ctx)
{
    // Total 1080, tax 80 and lines worth 700 leave 300 to add; lines worth 1200 leave -200, passed
    // on as 200 to remove. The sum is 64-bit, and the range checks below keep the casts to int
    // exact.
    long long diff = (long long)g_feed.total - g_feed.tax - lines_price_sum(g_feed.list, ORDERLIST_SIZE);
    if (diff == 0)
        return CHECK_BALANCED;
    int matched = 0;
    if (diff < 0 && -diff <= INT32_MAX)
        matched = remove_by_price(ctx, int(-diff));
    else if (diff > 0 && diff <= INT32_MAX)
        matched = add_by_price(ctx, int(diff)) != 0;
    trace_debug(matched ? "Validated Order.\n" : "Could not validate order.\n");
    return matched ? CHECK_MATCHED : CHECK_UNMATCHED;
}

void send_order(void)
{
    clear_order();
    if (line_used(&g_feed.list[0])) {
        // Discounts go out in a pass of their own, ahead of items and condiments. Both passes stop
        // at the first unused line and hand over copies, so the calls cannot alter the list.
        for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++)
            if (g_feed.list[i].kind == ZV_COD_ORDER_DISCOUNT) {
                SCREEN_ITEM line = g_feed.list[i];
                item_discount(&line);
            }
        for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++) {
            SCREEN_ITEM line = g_feed.list[i];
            if (line.kind == ZV_COD_ORDER_ITEM)
                order_item(&line);
            else if (line.kind == ZV_COD_ORDER_CONDIMENT)
                item_condiment(&line);
        }
    }
    // Tax and total are sent even when the list is empty.
    order_tax(g_feed.tax);
    order_total(g_feed.total);
    update_order_screen();
}

// Folds the Frame into the OrderList and sends the order. The discount the
// POS writes on the last row moves up to the first free row in a working copy
// only: the Frame stays the screen as written, so the next repaint of the
// same screen is recognised as unchanged.
void apply_screen(void)
{
    SCREEN_ITEM work[PGI_FRAME_LINES];
    memcpy(work, g_feed.frame, FRAME_BYTES);
    COMPARE_CTX ctx = {g_feed.list, work, ORDERLIST_SIZE, PGI_FRAME_LINES};
    bool full = line_used(&work[PGI_FRAME_LINES - 1]);
    bool compare = full;
    // For an unchanged screen the totals decide: balanced sends nothing, matched sends the
    // corrected list, and unmatched falls through to the merge or replacement below.
    if (memcmp(g_feed.frame, last_sent, FRAME_BYTES) == 0) {
        CHECK c = price_check(&ctx);
        if (c == CHECK_BALANCED)
            return;
        if (c == CHECK_MATCHED) {
            send_order();
            return;
        }
    } else if (work[PGI_FRAME_LINES - 1].kind == ZV_COD_ORDER_DISCOUNT) {
        // Only the rows before the last are counted; if none is free the discount stays where it
        // is.
        int free_line = used_lines(work, PGI_FRAME_LINES - 1);
        if (free_line < PGI_FRAME_LINES - 1) {
            work[free_line] = work[PGI_FRAME_LINES - 1];
            memset(&work[PGI_FRAME_LINES - 1], 0, sizeof work[0]);
            // The last row is now empty, so the row before it tells whether the screen is full.
            compare = line_used(&work[PGI_FRAME_LINES - 2]);
        }
    }
    if (compare) {
        CompareLists(&ctx);
        // The result is not used: the order is sent even if the difference remains.
        price_check(&ctx);
    } else {
        // The list has its own size, so it is cleared whole before the frame's rows are copied in.
        memset(g_feed.list, 0, sizeof g_feed.list);
        memcpy(g_feed.list, work, FRAME_BYTES);
    }
    send_order();
    // The early returns above need no save, since there the frame already equals last_sent.
    memcpy(last_sent, g_feed.frame, FRAME_BYTES);
}

void start_cmd(void)
{
    // Without this, a new order whose first screen equals the previous order's last one would pass
    // for a repaint. A repeated start within an open order keeps the saved screen.
    if (!g_feed.order_open)
        memset(last_sent, 0, sizeof last_sent);
    start_order_cmd();
}

void write_row(const SCREEN_RECORD *rec)
{
    int row = SCREEN_record_row(rec);
    char record[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 0, record, sizeof record);
    const char *text = rec->len > 5 ? record + 5 : "";
    if (row == PGI_TOTALS_ROW) {
        // A blank totals row neither changes the amounts nor sends anything.
        if (SCREEN_blank_start(text, 10))
            return;
        // The first point belongs to the tax, the second to the total. With one point the old
        // total stays, with none both stay, and the screen is applied either way.
        if (const char *first = strchr(text, '.')) {
            g_feed.tax = parseFixedAmount(text, first);
            if (const char *second = strchr(first + 1, '.'))
                g_feed.total = parseFixedAmount(text, second);
        }
        apply_screen();
        return;
    }
    if (row < 1 || row > PGI_FRAME_LINES)
        return;
    PGI_parse_line(text, &g_feed.frame[row - 1]);
}

const XLT_COMMAND COMMANDS[] = {{"OS", start_cmd}, {"OX", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

void PGI_parse_line(const char *text, SCREEN_ITEM *line)
{
    // apply_screen compares frames byte by byte, so leftovers of an older text would make an equal
    // row look changed.
    memset(line, 0, sizeof *line);
    if (!*text || SCREEN_blank_start(text, 10))
        return;
    line->qty = atoi_n(text, 2);
    const char *point = strchr(text, '.');
    int from = 2;
    if (line->qty) {
        line->kind = ZV_COD_ORDER_ITEM;
        line->price = point ? parseFixedAmount(text, point) : 0;
    } else if (point && strlen(text) > 16 && strchr(text + 16, '-')) {
        line->kind = ZV_COD_ORDER_DISCOUNT;
        // The POS marks the amount with a '-' of its own; the amount read in
        // front of it may carry a sign too: it is money off either way.
        long long amount = parseFixedAmount(text, point);
        // 150 and -150 both give -150; the 64-bit amount makes the negation safe from overflow.
        line->price = sat_int(amount > 0 ? -amount : amount);
        // A discount's text is taken from its first character, as no quantity is cut off.
        from = 0;
    } else {
        line->kind = ZV_COD_ORDER_CONDIMENT; // a printed price is not charged
    }
    SCREEN_line_text(line, int(strlen(text)) > from ? text + from : "", 15);
}

void PGI_reset(void)
{
    SCREENFEED_init(PGI_FRAME_LINES, 100, APPLY_PLAIN);
    // last_sent lies outside g_feed, so it needs its own clearing.
    memset(last_sent, 0, sizeof last_sent);
}

void PGI_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    // A packet may hold several records; empty ones are skipped, and row writes count only while
    // an order is open.
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        if (rec.len == 0)
            continue;
        switch (rec.at[0]) {
        case 'W':
            if (g_feed.order_open)
                write_row(&rec);
            break;
        case '~':
        case 'E':
            SCREEN_record_command(&rec);
            break;
        default:
            break;
        }
    }
}

const XLT_PROGRAM PGI_ZVPROGIRIS = {.name = "zvprogiris",
                                    .version = "1.00",
                                    .assemble = XLT_ASSEMBLE_WIDE,
                                    .keepalive = 0,
                                    .dispatch = PGI_dispatch,
                                    .commands = COMMANDS,
                                    .loop = XLT_LOOP_WIDE_KEEPALIVE,
                                    .on_start = PGI_reset,
                                    .inner_starts = 1};
