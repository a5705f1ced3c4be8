// Positouch 5.27 screen-feed parser.
#include "translators/pos/positouch/positouch.h"

#include <cstdlib>
#include <cstring>

#include "runtime/posnum.h"
#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

// Builds an order from rows written to a POS screen and sends it whenever the total row arrives.
// POSITOUCH_dispatch passes row writes to parse_w while an order is open, and commands to the
// command handler. Order rows and tax only update g_feed, so the tax must be written before the
// total to go out with it.
constexpr int NO_PRICE_TEXT = 15; // descriptor length of a row without a price

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The last point marks the amount, so an earlier one in a label is passed over. Without a point
// the result is 0, which replaces the stored tax or total.
int last_point_amount(const char *text)
{
    const char *point = strrchr(text, '.');
    return point ? parsePointAmount(text, point) : 0;
}

void send_screen(void)
{
    copy_frame();
    // Folding must come before the send. It changes g_feed.list only, so the frame rows keep their
    // own prices for the next total row.
    POSITOUCH_fold_condiments(g_feed.list, g_feed.frame_lines);
    send_frame();
    update_order_screen();
}

void parse_w(const SCREEN_RECORD *rec)
{
    int row = SCREEN_record_row(rec);
    char text[XLT_PACKET_SIZE];
    // Offset 5 skips the 'W' and the two-digit row and column.
    SCREEN_record_text(rec, 5, text, sizeof text);
    if (row == POSITOUCH_TAX_ROW) {
        g_feed.tax = last_point_amount(text);
    } else if (row == POSITOUCH_TOTAL_ROW) {
        g_feed.total = last_point_amount(text);
        send_screen();
    } else if (row >= 1 && row <= POSITOUCH_FRAME_LINES) {
        POSITOUCH_parse_line(text, &g_feed.frame[row - 1]);
    } else if (row != 0) {
        trace_debug("row %d is off the screen\n", row);
    }
}

const XLT_COMMAND COMMANDS[] = {{"OS", start_order_cmd}, {"OX", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

void POSITOUCH_parse_line(const char *text, SCREEN_ITEM *line)
{
    // Clearing first means a blank text empties the row, and the copied description is already
    // terminated.
    memset(line, 0, sizeof *line);
    if (isBlankStart(text))
        return;
    int len = int(strlen(text));
    int start = 2;
    int indented = strncmp(text, "  ", 2) == 0;
    line->qty = 1;
    if (!indented) {
        int qty = POSNUM_int(text);
        line->qty = qty < 1 ? 1 : qty;
        for (start = 0; is_digit(text[start]); start++) {
        }
    }
    int end;
    if (const char *point = strrchr(text, '.')) {
        line->price = parsePointAmount(text, point);
        // Before the character in front of the whole digits, and one more
        // when that character is not a blank (a sign).
        const char *digits = point;
        // In "2 COFFEE  3.50" the amount starts at 10, so end is 9 and the copy holds " COFFEE "
        // for trim. In "1 COUPON -3.50" end first lands on the '-' and steps back to 8.
        while (digits > text && is_digit(digits[-1]))
            digits--;
        end = int(digits - text) - 1;
        if (end >= 0 && text[end] != ' ')
            end--;
    } else {
        end = start + NO_PRICE_TEXT < len ? start + NO_PRICE_TEXT : len;
    }
    int n = end - start;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    // An amount right at the start makes n zero or negative; the text then stays empty.
    if (n > 0)
        memcpy(line->text, text + start, size_t(n));
    trim(line->text);
    quote_to_star(line->text);
    // A negative price decides the kind before indentation does.
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    else
        line->kind = indented ? ZV_COD_ORDER_CONDIMENT : ZV_COD_ORDER_ITEM;
}

void POSITOUCH_fold_condiments(SCREEN_ITEM *lines, int n)
{
    for (int i = 0; i < n; i++) {
        if (lines[i].kind != ZV_COD_ORDER_ITEM)
            continue;
        long long sum = lines[i].price;
        // An item at 500 followed by condiments at 50 and 25 becomes 575, and both condiments 0.
        // Any other kind ends the run, and a condiment with no item above keeps its price.
        for (int c = i + 1; c < n && lines[c].kind == ZV_COD_ORDER_CONDIMENT; c++) {
            sum += lines[c].price;
            lines[c].price = 0;
        }
        lines[i].price = sat_int(sum);
    }
}

void POSITOUCH_reset(void) { SCREENFEED_init(POSITOUCH_FRAME_LINES, 100, APPLY_PLAIN); }

void POSITOUCH_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    // Takes the first record of the packet only.
    if (!SCREEN_next_record(packet, len, &pos, &rec) || rec.len == 0)
        return;
    if (rec.at[0] == 'W' && g_feed.order_open) {
        parse_w(&rec);
    } else if (rec.at[0] == '~') {
        SCREEN_record_command(&rec);
    }
}

// on_start runs the reset, so main has no call of its own for it.
const XLT_PROGRAM POSITOUCH_PROGRAM = {.name = "zvpositouch_v527",
                                       .version = "1.00",
                                       .assemble = XLT_ASSEMBLE_NEXT,
                                       .keepalive = 0,
                                       .dispatch = POSITOUCH_dispatch,
                                       .commands = COMMANDS,
                                       .loop = XLT_LOOP_ESCAPE,
                                       .on_start = POSITOUCH_reset,
                                       .inner_starts = 1};
