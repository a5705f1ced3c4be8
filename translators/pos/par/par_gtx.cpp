// PAR GTX screen-feed parser, reconciliation and commands.
#include "translators/pos/par/par_gtx.h"

#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

constexpr int TAX_ROW = 11;
constexpr int TOTAL_ROW = 12;
constexpr int SHORT_WRITE = 10; // a write of this many characters moves rows up

struct GTX_STATE {
    int changed[GTX_FRAME_LINES]; // rows written since the last total
    int erased;                   // a row was erased since the last total
    int row10;                    // row 10 was written since the last erase or open
};
GTX_STATE st;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The two-digit row number after the command letter (its first digit may be
// a blank); -1 when there is none.
int row_number(const char *record)
{
    if (!(is_digit(record[1]) || record[1] == ' ') || !is_digit(record[2]))
        return -1;
    return atoi_n(record + 1, 2);
}

// Clears the order screen and orders every OrderList line again, each once,
// condiments under the item above them.
void rebuild(void)
{
    clear_order();
    for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++)
        order_by_kind(g_feed.list[i]);
    order_tax(g_feed.tax);
    order_total(g_feed.total);
}

void send_order(void)
{
    order_tax(g_feed.tax);
    order_total(g_feed.total);
    update_order_screen();
}

bool any_change(void)
{
    for (int c : st.changed)
        if (c)
            return true;
    return st.erased != 0;
}

enum PRICE { PRICE_BALANCED, PRICE_RESOLVED, PRICE_UNRESOLVED };

// Settles a total that moved without the rows showing why: the line off the
// screen whose price the difference is gets added or taken off. A balanced
// total is only news for suggestive selling (with sell).
PRICE resolve_price_change(int sell)
{
    long long diff = (long long)g_feed.total - g_feed.tax - lines_price_sum(g_feed.list, ORDERLIST_SIZE);
    if (diff == 0) {
        if (sell)
            suggestive_sell(g_feed.total);
        return PRICE_BALANCED;
    }
    COMPARE_CTX ctx = SCREENFEED_ctx();
    int done = 0;
    if (diff < 0 && -diff <= INT32_MAX)
        done = remove_by_price(&ctx, int(-diff));
    else if (diff > 0 && diff <= INT32_MAX)
        done = add_by_price(&ctx, int(diff)) != 0;
    return done ? PRICE_RESOLVED : PRICE_UNRESOLVED;
}

// The total with no row 10 written: the order still fits on the screen.
void total_plain(void)
{
    if (!any_change()) {
        suggestive_sell(g_feed.total);
        return;
    }
    memcpy(g_feed.list, g_feed.frame, sizeof(SCREEN_ITEM) * GTX_FRAME_LINES);
    rebuild();
    send_order();
    st.erased = 0;
}

// The total after row 10 was written: lines may have scrolled off the top.
void total_scrolled(void)
{
    if (any_change()) {
        COMPARE_CTX ctx = SCREENFEED_ctx();
        CompareLists(&ctx);
        resolve_price_change(0);
        rebuild();
        send_order();
        return;
    }
    PRICE p = resolve_price_change(1);
    if (p == PRICE_BALANCED)
        return;
    if (p == PRICE_RESOLVED) {
        rebuild();
        ERRLOG_report("change in price handled successfully.");
    } else {
        ERRLOG_report("could not resolve change in price");
    }
    send_order();
}

// A 10-character write of row 9: the rows below move up.
void short_row9(int row, int last)
{
    if (row != 9) {
        ERRLOG_report("Weird thing happend on line %d", row);
        return;
    }
    SCREEN_ITEM *f = g_feed.frame;
    if (f[8].kind == ZV_COD_ORDER_CONDIMENT) {
        f[7] = f[9];
        memset(&f[8], 0, 2 * sizeof f[0]);
    } else if (f[9].kind == ZV_COD_ORDER_CONDIMENT) {
        memset(&f[8], 0, sizeof f[0]);
    } else {
        f[8] = f[9];
        memset(&f[9], 0, sizeof f[0]);
    }
    if (last) {
        COMPARE_CTX ctx = SCREENFEED_ctx();
        CompareLists(&ctx);
        rebuild();
        update_order_screen();
    }
}

void write_row(const char *record, int len, int last)
{
    int row = row_number(record);
    if (row == TAX_ROW) {
        g_feed.tax = sat_int(100LL * atoi_n(record + 24, 2) + atoi_n(record + 27, 2));
        return;
    }
    if (row == TOTAL_ROW) {
        g_feed.total = sat_int(100LL * atoi_n(record + 23, 3) + atoi_n(record + 27, 2));
        if (st.row10)
            total_scrolled();
        else
            total_plain();
        memset(st.changed, 0, sizeof st.changed);
        return;
    }
    if (row < 1 || row > GTX_FRAME_LINES) {
        ERRLOG_report("Unrecognized write command %.40s", record);
        return;
    }
    st.changed[row - 1]++;
    if (row == GTX_FRAME_LINES)
        st.row10 = 1;
    if (len == SHORT_WRITE) {
        short_row9(row, last);
        return;
    }
    GTX_parse_row(record, &g_feed.frame[row - 1]);
}

void open_order(void)
{
    if (g_feed.order_open)
        return;
    memset(&st, 0, sizeof st);
    start_order_cmd();
}

void end_order(void)
{
    if (!g_feed.order_open)
        return;
    finish_order_cmd();
}

// One STX-led command (from its letter, len bytes); last when it ends the block.
void command(const char *at, int len, int last)
{
    // A clear-screen letter is followed directly by the next command.
    while (len > 0 && at[0] == 'C') {
        ERRLOG_report("Received order to clear screen 'C'");
        if (g_feed.order_open) {
            ERRLOG_report("End of Order");
            end_order();
        }
        at++;
        len--;
    }
    if (len <= 0)
        return;
    char record[XLT_PACKET_SIZE] = {};
    memcpy(record, at, size_t(len));
    switch (at[0]) {
    case 'E': {
        int row = row_number(record);
        if (row < 1)
            break; // names no row
        st.erased = 1;
        st.row10 = 0;
        memset(&g_feed.frame[(row > GTX_FRAME_LINES ? GTX_FRAME_LINES : row) - 1], 0, sizeof(SCREEN_ITEM));
        break;
    }
    case 'W':
        open_order();
        write_row(record, len, last);
        break;
    case '~':
        call_command(record + 1);
        break;
    default:
        ERRLOG_report("Received unknown order '%c'", at[0]);
        break;
    }
}

const XLT_COMMAND COMMANDS[] = {
    {"AT", ack_ok}, {"PS", ack_digits}, {"PV", ack_zeros}, {"DD", end_order}, {nullptr, nullptr}};

} // namespace

int GTX_amount(const char *text)
{
    while (*text == ' ')
        text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    long long whole = 0, cents = 0;
    for (; is_digit(*text); text++)
        whole = whole < 100000000000LL ? whole * 10 + (*text - '0') : whole;
    if (*text == '.') {
        text++;
        int scale = 10;
        for (int i = 0; i < 2 && is_digit(*text); i++, text++, scale /= 10)
            cents += (*text - '0') * scale;
        if (is_digit(*text) && *text >= '5')
            cents++;
    }
    long long value = whole * 100 + cents;
    return sat_int(negative ? -value : value);
}

void GTX_parse_row(const char *record, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    int len = int(strlen(record));
    char at7 = len > 7 ? record[7] : ' ';
    char at8 = len > 8 ? record[8] : ' ';
    const char *price_text = len > 23 ? record + 23 : "";
    if (at8 == ' ' && (at7 == '+' || at7 == '-' || at7 == '/')) {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        SCREEN_line_text(line, record + 7, 16);
    } else if (at8 == ' ') {
        line->kind = ZV_COD_ORDER_ITEM;
        line->qty = len > 6 ? atoi_n(record + 6, 2) : 0;
        SCREEN_line_text(line, len > 9 ? record + 9 : "", 14);
        if (strchr(price_text, '%')) {
            // A percentage off: no amount, the percentage in the descriptor.
            line->kind = ZV_COD_ORDER_DISCOUNT;
            std::string text = std::string(line->text) + " " + (len > 24 ? record + 24 : "");
            SCREEN_line_text(line, text.c_str(), SCREEN_TEXT_SIZE - 1);
            return;
        }
    } else {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        line->qty = atoi_n(record + 7, 2);
        SCREEN_line_text(line, len > 10 ? record + 10 : "", 14);
    }
    line->price = GTX_amount(price_text);
    if (line->kind == ZV_COD_ORDER_ITEM && line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    // No replace flag: the whole order is rebuilt at every total, so no line
    // is ordered twice, and two equal rows are two lines (consolidation adds
    // them up instead of keeping only the second).
}

void GTX_reset(void)
{
    SCREENFEED_init(GTX_FRAME_LINES, 100, APPLY_PLAIN);
    memset(&st, 0, sizeof st);
}

void GTX_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    // Each command begins with an STX until the block's ETX; anything else
    // (a NUL inside the block) drops the rest.
    while (pos < len && packet[pos] != ETX) {
        if (packet[pos] != STX) {
            ERRLOG_report("No Start of Packet character!");
            return;
        }
        if (!SCREEN_next_record(packet, len, &pos, &rec))
            return;
        if (rec.len == 0)
            continue;
        int last = !(pos < len && packet[pos] == STX);
        command(rec.at, rec.len, last);
    }
}

const XLT_PROGRAM PAR_ZVPARGTX = {.name = "zvpargtx",
                                  .version = "1.00",
                                  .assemble = XLT_ASSEMBLE_BASIC,
                                  .keepalive = 0,
                                  .dispatch = GTX_dispatch,
                                  .commands = COMMANDS,
                                  .loop = XLT_LOOP_BASIC,
                                  .on_start = GTX_reset,
                                  .inner_starts = 1};
