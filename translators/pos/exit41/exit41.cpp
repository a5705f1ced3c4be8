// exit41 3.0 screen-feed parser.
#include "translators/pos/exit41/exit41.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/screenline.h"

namespace {

// Applies the first record of each packet to the current order: 'C' starts it, 'W' writes a row
// and '~' runs a command from COMMANDS. A written row is laid out in this table by place_text()
// and read by EXIT41_parse_row(), which yields an order line for g_feed.frame or takes the tax or
// total into g_feed. A total with an amount makes parse_w() call apply_frame(). Rows count only
// while an order is open, so a start must come first.
char rows[EXIT41_ROWS + 1][EXIT41_ROW_TEXT + 1]; // index 0 unused

void start_cmd(void)
{
    // A start repeated inside an open order keeps the row texts.
    if (!g_feed.order_open)
        memset(rows, 0, sizeof rows);
    start_order_cmd();
}

// The amount at the first '.' from row offset 20 on; 0 and the value set,
// or -1 when there is none.
int amount_from_20(const char *row, int *value)
{
    // The length is tested first because row + 20 would otherwise point past the end of a short
    // text.
    if (strlen(row) <= 20)
        return -1;
    const char *point = strchr(row + 20, '.');
    if (!point)
        return -1;
    *value = parseAmount(row, point);
    return 0;
}

// Writes the text at column (from 1) of a blank row; text past the row's
// end is cut.
void place_text(char *row, int column, const char *text)
{
    // A write replaces the whole row: text at column 10 leaves columns 1 to 9 blank, whatever
    // stood there before.
    memset(row, ' ', EXIT41_ROW_TEXT);
    row[EXIT41_ROW_TEXT] = '\0';
    // Column 20 leaves 29 - 19 = 10 characters. The range check in parse_w() keeps this from going
    // below 1.
    size_t room = size_t(EXIT41_ROW_TEXT - (column - 1));
    size_t n = strnlen(text, room);
    memcpy(row + column - 1, text, n);
}

void parse_w(const SCREEN_RECORD *rec)
{
    int row = SCREEN_record_row(rec);
    int column = SCREEN_record_column(rec);
    if (row < 1 || row > EXIT41_ROWS || column < 1 || column > EXIT41_ROW_TEXT) {
        trace_debug("row %d column %d is off the screen\n", row, column);
        return;
    }
    char text[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 5, text, sizeof text);
    // Cleared before parsing, so a row that turns into a separator or a total leaves no old order
    // line behind.
    if (row <= EXIT41_FRAME_LINES)
        memset(&g_feed.frame[row - 1], 0, sizeof(SCREEN_ITEM));
    place_text(rows[row], column, text);
    SCREEN_ITEM line;
    int total_row = 0;
    if (EXIT41_parse_row(rows[row], &line, &total_row)) {
        if (total_row)
            apply_frame();
        return;
    }
    if (row <= EXIT41_FRAME_LINES)
        g_feed.frame[row - 1] = line;
}

const XLT_COMMAND COMMANDS[] = {{"AT", ack_ok}, {"OS", start_cmd}, {"DD", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

int EXIT41_parse_row(char *row, SCREEN_ITEM *line, int *total_row)
{
    memset(line, 0, sizeof *line);
    *total_row = 0;
    // A row the POS blanked holds no order line.
    if (row[strspn(row, " ")] == '\0')
        return 1;
    // The subtotal test has to come before the search for "Total" below, which "Sub Total" would
    // also match.
    if (isSeparatorLine(row) || isSubTotalLine(row) || isBlankPrice(row))
        return 1;
    // Tested before "Total", so a row with both words is a tax row. Without an amount g_feed.tax
    // keeps its value.
    if (strstr(row, "Tax")) {
        amount_from_20(row, &g_feed.tax);
        return 1;
    }
    if (strstr(row, "Total")) {
        *total_row = amount_from_20(row, &g_feed.total) == 0;
        return 1;
    }
    line->qty = parseQuantity(row);
    line->price = parsePrice(row);
    parseDescriptor(row, line);
    // The sign decides first, then a missing price or quantity: quantity 2 at price 0 is a
    // condiment, quantity 1 at 79 an item.
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    else if (line->price == 0 || line->qty == 0)
        line->kind = ZV_COD_ORDER_CONDIMENT;
    else
        line->kind = ZV_COD_ORDER_ITEM;
    // A discount row without a quantity counts as one.
    if (line->kind == ZV_COD_ORDER_DISCOUNT && line->qty == 0)
        line->qty = 1;
    return 0;
}

void EXIT41_reset(void)
{
    SCREENFEED_init(EXIT41_FRAME_LINES, 100, APPLY_PLAIN);
    memset(rows, 0, sizeof rows);
}

void EXIT41_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    if (!SCREEN_next_record(packet, len, &pos, &rec) || rec.len == 0)
        return;
    switch (rec.at[0]) {
    case 'C':
        start_cmd();
        break;
    case 'W':
        if (g_feed.order_open)
            parse_w(&rec);
        break;
    case '~':
        SCREEN_record_command(&rec);
        break;
    default:
        break;
    }
}

const XLT_PROGRAM EXIT41_PROGRAM = {.name = "zvexit41_v30",
                                    .version = "1.00",
                                    .assemble = XLT_ASSEMBLE_NEXT,
                                    .keepalive = 0,
                                    .dispatch = EXIT41_dispatch,
                                    .commands = COMMANDS,
                                    .loop = XLT_LOOP_BASIC,
                                    .on_start = EXIT41_reset,
                                    .inner_starts = 1};
