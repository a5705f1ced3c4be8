// CRS 4000 screen-feed parser.
#include "translators/pos/crs4000/crs4000.h"

#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/screenline.h"

namespace {

// Row texts outlive a packet, so a later record can change a row written earlier. The extra column
// holds the terminator.
char rows[CRS_ROWS + 1][CRS_ROW_TEXT + 1]; // index 0 unused

// Opens an order (when none is open) with every row text cleared.
void start_cmd(void)
{
    // Tested before start_order_cmd opens the order; a repeated start leaves the rows of an open
    // order alone.
    if (!g_feed.order_open)
        memset(rows, 0, sizeof rows);
    start_order_cmd();
}

void parse_w(const SCREEN_RECORD *rec, int row)
{
    // The row number comes from the packet and is used as an index, so it is checked first.
    if (row < 1 || row > CRS_ROWS)
        return;
    char *text = rows[row];
    SCREEN_record_text(rec, 5, text, CRS_ROW_TEXT + 1);
    SCREEN_ITEM line;
    int total_row = 0;
    // Nonzero means the row holds no order line and its frame slot stays as it was. Only a total
    // row applies the frame.
    if (CRS_parse_row(text, &line, &total_row)) {
        if (total_row)
            apply_frame();
        return;
    }
    // Rows below the frame keep their text but have no slot; row 1 goes to slot 0.
    if (row <= CRS_FRAME_LINES)
        g_feed.frame[row - 1] = line;
}

const XLT_COMMAND COMMANDS[] = {{"AT", ack_ok}, {"OS", start_cmd}, {"OX", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

int CRS_row_amount(const char *row)
{
    const char *point = decimalPosition(row);
    return point ? parsePointAmount(row, point) : 0;
}

int CRS_parse_row(char *row, SCREEN_ITEM *line, int *total_row)
{
    memset(line, 0, sizeof *line);
    *total_row = 0;
    // Stands before the TOTAL search, which "SUBTOTAL" would match too.
    if (isSeparatorLine(row) || isSubTotalLine(row) || isBlankPrice(row))
        return 1;
    if (strstr(row, "TAX")) {
        g_feed.tax = CRS_row_amount(row);
        return 1;
    }
    if (strstr(row, "TOTAL")) {
        g_feed.total = CRS_row_amount(row);
        *total_row = 1;
        return 1;
    }
    line->qty = parseQuantity(row);
    line->price = CRS_row_amount(row);
    // A negative price decides first: -56 without a quantity is a discount, not a condiment, and
    // gets quantity 1 below.
    line->kind = line->price < 0 ? ZV_COD_ORDER_DISCOUNT : line->qty == 0 ? ZV_COD_ORDER_CONDIMENT : ZV_COD_ORDER_ITEM;
    parseDescriptor(row, line);
    if (line->kind == ZV_COD_ORDER_DISCOUNT && line->qty == 0)
        line->qty = 1;
    return 0;
}

void CRS_reset(void)
{
    SCREENFEED_init(CRS_FRAME_LINES, 100, APPLY_PLAIN);
    memset(rows, 0, sizeof rows);
}

void CRS_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        // An empty record has no type byte to switch on.
        if (rec.len == 0)
            continue;
        int row = SCREEN_record_row(&rec);
        switch (rec.at[0]) {
        case 'C':
            start_cmd();
            break;
        case 'E':
            if (row >= 1 && row <= CRS_ROWS)
                memset(rows[row], 0, sizeof rows[row]);
            if (row >= 1 && row <= CRS_FRAME_LINES)
                memset(&g_feed.frame[row - 1], 0, sizeof(SCREEN_ITEM));
            break;
        case 'W':
            // A write may come without a clear. The order is opened before the row is parsed, or
            // the clearing would wipe the new text.
            if (!g_feed.order_open)
                start_cmd();
            parse_w(&rec, row);
            break;
        case '~':
            SCREEN_record_command(&rec);
            break;
        default:
            break;
        }
    }
}

const XLT_PROGRAM CRS_PROGRAM = {.name = "zvcrs4000",
                                 .version = "1.00",
                                 .assemble = XLT_ASSEMBLE_NEXT,
                                 .keepalive = 0,
                                 .dispatch = CRS_dispatch,
                                 .commands = COMMANDS,
                                 .loop = XLT_LOOP_BASIC,
                                 .on_start = CRS_reset,
                                 .inner_starts = 1};
