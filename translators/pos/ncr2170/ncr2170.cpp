// NCR 2170 screen-feed parser.
#include "translators/pos/ncr2170/ncr2170.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

constexpr int PRICE_FROM = 20;    // a price's point lies at or after this offset
constexpr int NO_PRICE_TEXT = 15; // descriptor length of a row without a price

int total_mark; // the last W record was the total row with an amount
int total_read; // the open order's total row came with an amount

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int amount(const char *text, const char *point) { return point[1] ? parsePointAmount(text, point) : 0; }

// The POS writes a screen row by row, one packet each, and the rows of one
// repaint may come in one read or in many: the order goes out once the POS
// pauses. Applied row by row, a scrolled screen half rewritten would be
// matched against the order as if it were the whole screen.
void apply_when_paused(void) { SCREENFEED_hold_screen(apply_frame); }

// The data writer takes an order's total from its TOTAL records, and the
// order is sent on order rows only: the total row's amount goes out as a
// TOTAL before the FINISH.
void finish(void)
{
    SCREENFEED_flush_screen();
    if (g_feed.order_open && total_read)
        send_order_total();
    finish_order_cmd();
}

// A start while an order is open finishes that order first: the POS may
// have written its total row only once.
void start_cmd(void)
{
    if (g_feed.order_open) {
        trace_debug("order %d finished by the next order's start\n", g_feed.order_no);
        finish();
    }
    total_mark = 0;
    total_read = 0;
    start_order_cmd();
}

void parse_w(const SCREEN_RECORD *rec)
{
    int row = SCREEN_record_row(rec);
    char text[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 5, text, sizeof text);
    if (isBlankStart(text))
        return;
    if (row == NCR_TOTAL_ROW) {
        const char *point = strrchr(text, '.');
        if (!point) {
            apply_when_paused();
            return;
        }
        g_feed.total = amount(text, point);
        order_total(g_feed.total);
        total_read = 1;
        if (total_mark) {
            total_mark = 0;
            finish();
        } else {
            total_mark = 1;
        }
        return;
    }
    total_mark = 0;
    if (row >= 1 && row <= NCR_FRAME_LINES) {
        NCR_parse_line(text, &g_feed.frame[row - 1]);
        apply_when_paused();
    }
}

const XLT_COMMAND COMMANDS[] = {{"AT", ack_ok_bare}, {"SF", start_cmd}, {nullptr, nullptr}};

} // namespace

void NCR_parse_line(const char *text, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    if (isBlankStart(text))
        return;
    int len = int(strlen(text));
    line->qty = atoi_n(text, 2);
    int start = 2 < len ? 2 : len;
    int end;
    const char *point = strrchr(text, '.');
    if (point && point - text >= PRICE_FROM) {
        line->price = amount(text, point);
        // Up to the price: its whole digits and a '$' or '-' in front of them.
        const char *p = point;
        while (p > text && is_digit(p[-1]))
            p--;
        while (p > text && (p[-1] == '$' || p[-1] == '-'))
            p--;
        end = int(p - text);
    } else {
        end = start + NO_PRICE_TEXT < len ? start + NO_PRICE_TEXT : len;
    }
    int n = end - start;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    if (n > 0)
        memcpy(line->text, text + start, size_t(n));
    trim(line->text);
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    else
        line->kind = line->qty > 0 ? ZV_COD_ORDER_ITEM : ZV_COD_ORDER_CONDIMENT;
}

void NCR_reset(void)
{
    SCREENFEED_init(NCR_FRAME_LINES, 100, APPLY_PLAIN);
    total_mark = 0;
    total_read = 0;
}

// Whether more packets follow in the read does not matter: the order goes
// out when the POS pauses.
void NCR_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    if (SCREEN_next_record(packet, len, &pos, &rec) && rec.len > 0) {
        if (rec.at[0] == 'W' && g_feed.order_open) {
            parse_w(&rec);
        } else if (rec.at[0] == '~') {
            char command[XLT_PACKET_SIZE];
            SCREEN_record_text(&rec, 1, command, sizeof command);
            call_command(command);
        }
    }
}

const XLT_PROGRAM NCR_PROGRAM = {.name = "zvncr2170",
                                 .version = "1.00",
                                 .assemble = XLT_ASSEMBLE_NEXT,
                                 .keepalive = 0,
                                 .dispatch = NCR_dispatch,
                                 .commands = COMMANDS,
                                 .loop = XLT_LOOP_BASIC,
                                 .on_start = NCR_reset,
                                 .inner_starts = 1};
