// emap screen-feed parser.
#include "translators/pos/emap/emap.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

// A totals row came while more packets of the same read were waiting: the
// screen goes out at the end of the read, or before the order finishes.
int send_pending;
// The screen of this order has gone out, and rows changed since: whether
// they came in the totals row's read or in a later one, the order finishes
// with them.
int screen_sent, changed_since;

// Sends the frame as it stands and lowers the pending mark, so the read's end does not send it
// twice. Once screen_sent is set, row_changed() starts to record changes.
void send_screen(void)
{
    send_pending = 0;
    screen_sent = 1;
    changed_since = 0;
    copy_frame();
    send_frame();
    update_order_screen();
}

// The mark is dropped even when no order is open, so an old totals row cannot send a later order's
// half-filled screen.
void flush_pending(void)
{
    if (send_pending && g_feed.order_open)
        send_screen();
    send_pending = 0;
}

void finish_cmd(void)
{
    // Rows changed since the last send have reached nobody yet. They become a pending send, which
    // must go out before finish_order_cmd() ends the order.
    if (changed_since)
        send_pending = 1;
    flush_pending();
    screen_sent = changed_since = 0;
    finish_order_cmd();
}

// Copies screen_sent, so a change before the first send leaves changed_since at 0: the totals row
// will send that row anyway.
void row_changed(void) { changed_since = screen_sent; }

void totals(const char *text, int more)
{
    const char *tax_point = strchr(text, '.');
    // The search goes on behind the tax's point, so "0.39 5.10" gives tax 39 and total 510. With a
    // single point the total is 0.
    const char *total_point = tax_point ? strchr(tax_point + 1, '.') : nullptr;
    g_feed.tax = tax_point ? EMAP_amount(text, tax_point) : 0;
    g_feed.total = total_point ? EMAP_amount(text, total_point) : 0;
    order_tax(g_feed.tax);
    order_total(g_feed.total);
    if (more)
        send_pending = 1;
    else
        send_screen();
}

void parse_w(const SCREEN_RECORD *rec, int more)
{
    int row = SCREEN_record_row(rec);
    char text[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 5, text, sizeof text);
    // Returns before the frame is touched, so the order line already on that row stays.
    if (isBlankStart(text))
        return;
    if (row == EMAP_TOTALS_ROW)
        totals(text, more);
    else if (row >= 1 && row <= EMAP_FRAME_LINES) {
        EMAP_parse_line(row, text, &g_feed.frame[row - 1]);
        row_changed();
    }
    else if (row != 0)
        trace_debug("row %d is off the screen\n", row);
}

const XLT_COMMAND COMMANDS[] = {{"DD", finish_cmd}, {nullptr, nullptr}};

} // namespace

int EMAP_amount(const char *text, const char *point) { return point[1] ? parsePointAmount(text, point) : 0; }

void EMAP_parse_line(int row, const char *text, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    // On the last order row a first character other than a blank decides, even a digit. Quantity
    // and price stay 0.
    if (row == EMAP_FRAME_LINES && text[0] != ' ') {
        // The discount line.
        clear_strcpy(line->text, sizeof line->text, text);
        trim(line->text);
        line->kind = ZV_COD_ORDER_DISCOUNT;
        return;
    }
    line->qty = atoi_n(text, 2);
    const char *from = text;
    // "12 FRIES" gives quantity 12 and text "FRIES". The length test keeps the start inside a row
    // shorter than three characters, whose text is then empty.
    if (line->qty > 0)
        from = strnlen(text, 3) == 3 ? text + 3 : text + strlen(text);
    clear_strcpy(line->text, sizeof line->text, from);
    trim(line->text);
    line->kind = line->qty > 0 ? ZV_COD_ORDER_ITEM : ZV_COD_ORDER_CONDIMENT;
}

void EMAP_reset(void)
{
    SCREENFEED_init(EMAP_FRAME_LINES, 100, APPLY_PLAIN);
    send_pending = screen_sent = changed_since = 0;
}

void EMAP_dispatch(const char *packet, int len, int more)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        if (rec.len == 0)
            continue;
        switch (rec.at[0]) {
        case 'E': {
            int row = SCREEN_record_row(&rec);
            if (row >= 1 && row <= EMAP_FRAME_LINES) {
                memset(&g_feed.frame[row - 1], 0, sizeof(SCREEN_ITEM));
                row_changed();
            }
            break;
        }
        case 'W':
            // There is no separate start record here: the first 'W' opens the order, whatever its
            // row or text.
            if (!g_feed.order_open)
                start_order_cmd();
            parse_w(&rec, more);
            break;
        case '~':
            SCREEN_record_command(&rec);
            break;
        default:
            break;
        }
    }
    // Only the last packet of a read sends, so rows that follow the totals row in the same read
    // are included.
    if (!more)
        flush_pending();
}

const XLT_PROGRAM EMAP_PROGRAM = {.name = "zvemap",
                                  .version = "1.00",
                                  .assemble = XLT_ASSEMBLE_NEXT,
                                  .keepalive = 0,
                                  .dispatch = EMAP_dispatch,
                                  .commands = COMMANDS,
                                  .loop = XLT_LOOP_BASIC,
                                  .on_start = EMAP_reset,
                                  .inner_starts = 1};
