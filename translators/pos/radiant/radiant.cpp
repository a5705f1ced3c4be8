// Radiant screen-feed parsers and commands.
#include "translators/pos/radiant/radiant.h"

#include <cstring>

#include "runtime/errlog.h"
#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

// Turns one screen packet into changes of the shared g_feed: a dispatcher takes the packet's first
// record, and its letter decides whether a row is stored or a command is run. Rows are stored
// while an order is open; lines go through RAD_parse_line into g_feed.frame, and the totals row
// sets tax and total. Storing sends nothing by itself: apply_frame does that later, at a moment
// that differs between the serial and the TCP dispatcher. RAD_reset sizes the frame, so it has to
// run before the first packet.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Row 12: the tax at the record's first '.', the total at the next one; an
// amount that is missing keeps what was stored.
void totals_row(const char *record)
{
    const char *first = strchr(record, '.');
    if (!first)
        return;
    // The tax is stored before the second point is looked for, so a row with one amount updates
    // the tax and leaves the total alone.
    g_feed.tax = parsePointAmount(record, first);
    if (const char *second = strchr(first + 1, '.'))
        g_feed.total = parsePointAmount(record, second);
}

// A 'W' record; returns 1 when it wrote a row the order is applied after
// (rows 1 to 11 and the totals row), else 0.
int write_row(const SCREEN_RECORD *rec, int *row_out)
{
    int row = SCREEN_record_row(rec);
    *row_out = row;
    char record[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 0, record, sizeof record);
    if (row == RAD_TOTALS_ROW) {
        totals_row(record);
        return 1;
    }
    if (row < 1 || row > RAD_FRAME_LINES)
        return 0;
    // The letter, two row digits and two column digits take positions 0 to 4, so a record of five
    // bytes or fewer has no text and is parsed as an empty string. Row 1 goes to frame[0] and row
    // 11 to frame[10].
    RAD_parse_line(rec->len > 5 ? record + 5 : "", &g_feed.frame[row - 1]);
    return 1;
}

// ~CNnnnnnn: the POS's check number becomes the order number.
void check_number(const char *command)
{
    if (strncmp(command, "CN", 2) != 0)
        return;
    // Six digits at most are copied into seven zeroed bytes, so the string stays terminated:
    // "CN12345678" gives "123456".
    char digits[7] = {};
    memcpy(digits, command + 2, strnlen(command + 2, 6));
    ERRLOG_report("check_number = %s", digits);
    int cn = atoi_n(digits, 6);
    ERRLOG_report("cn = %i", cn);
    ERRLOG_report("setCheckNumber(%i) called...", cn);
    g_feed.order_no = cn;
    send_order_start(cn);
}

const XLT_COMMAND COMMANDS_SER[] = {
    {"OS", start_order_cmd}, {"DD", finish_order_cmd}, {"OX", finish_order_cmd}, {nullptr, nullptr}};
// There is no OX entry here; besides DD, the TCP feed ends an order through the 'C' record in
// RAD_dispatch_tcp.
const XLT_COMMAND COMMANDS_TCP[] = {{"OS", start_order_cmd}, {"DD", finish_order_cmd}, {nullptr, nullptr}};

// Each read is logged before it goes to the reassembly.
void trace_read(const char *, int) { ERRLOG_report("AssemblePacket(buf)"); }

// The first record of the packet, or 0.
int first_record(const char *packet, int len, SCREEN_RECORD *rec)
{
    dump_packet(packet, 0);
    int pos = 0;
    // The length test lets both dispatchers read at[0] without checking for an empty record.
    return SCREEN_next_record(packet, len, &pos, rec) && rec->len > 0;
}

} // namespace

// The first two columns are the quantity, the price ends the text, and the description is what
// lies between. In "2 BURGER  4.50" the quantity is 2, the walk back from the point stops at the 4
// in column 10, and the description gets the 7 characters from column 2.
void RAD_parse_line(const char *text, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    if (SCREEN_blank_start(text, 10))
        return;
    int len = int(strlen(text));
    line->qty = len >= 2 ? atoi_n(text, 2) : 0;
    const char *desc = len > 2 ? text + 2 : text + len;
    // The last point is taken, so one inside the description is not mistaken for the price.
    const char *point = strrchr(text, '.');
    if (point) {
        line->price = parsePointAmount(text, point);
        if (line->price < 0)
            ERRLOG_report("Found a negative sign ");
        // Up to the blank or sign in front of the price's digits.
        const char *digits = point;
        while (digits > text && is_digit(digits[-1]))
            digits--;
        SCREEN_line_text(line, desc, int(digits - desc) - 1);
    } else {
        SCREEN_line_text(line, desc, 15);
    }
    // The sign is tested first, so a negative line is a discount even when it has a quantity.
    // Otherwise a quantity of 0 marks a condiment.
    line->kind = line->price < 0 ? ZV_COD_ORDER_DISCOUNT : line->qty ? ZV_COD_ORDER_ITEM : ZV_COD_ORDER_CONDIMENT;
}

void RAD_reset(void)
{
    SCREENFEED_init(RAD_FRAME_LINES, 100, APPLY_PLAIN);
    g_feed.discount_note = "ZV_COD_ORDER_DISCOUNT ";
}

void RAD_dispatch_ser(const char *packet, int len, int)
{
    SCREEN_RECORD rec;
    if (!first_record(packet, len, &rec))
        return;
    switch (rec.at[0]) {
    case 'W': {
        int row;
        // The totals row also returns 1, hence the extra test for row 11. A tax and total from row
        // 12 are therefore just stored and wait for the next write of row 11.
        if (g_feed.order_open && write_row(&rec, &row) && row == RAD_FRAME_LINES)
            apply_frame();
        break;
    }
    case '~': {
        char command[XLT_PACKET_SIZE];
        // Starting at 1 skips the '~', so the text begins with the two letters that check_number
        // compares.
        SCREEN_record_text(&rec, 1, command, sizeof command);
        check_number(command);
        call_command(command);
        break;
    }
    default:
        break;
    }
}

void RAD_dispatch_tcp(const char *packet, int len, int more)
{
    SCREEN_RECORD rec;
    if (!first_record(packet, len, &rec))
        return;
    switch (rec.at[0]) {
    case 'C':
        finish_order_cmd();
        break;
    case 'W': {
        int row;
        // Any stored row, totals included, asks for a send here, and more tells whether the read
        // still holds another packet.
        if (g_feed.order_open && write_row(&rec, &row))
            SCREENFEED_send_screen(more, apply_frame);
        break;
    }
    case '~': {
        SCREEN_record_command(&rec);
        break;
    }
    default:
        break;
    }
}

const XLT_PROGRAM RAD_ZVRAD_LH_SER = {.name = "zvrad_lh_ser",
                                      .version = "1.00",
                                      .assemble = XLT_ASSEMBLE_NEXT,
                                      .keepalive = 0,
                                      .dispatch = RAD_dispatch_ser,
                                      .commands = COMMANDS_SER,
                                      .on_read = trace_read,
                                      .loop = XLT_LOOP_BASIC,
                                      .on_start = RAD_reset,
                                      .loop_trace_named = 1,
                                      .inner_starts = 1,
                                      // Only a packet's first record is read.
                                      .opening_letters = "~"};
const XLT_PROGRAM RAD_ZVRAD_RPOS_TCP = {.name = "zvrad_rpos_tcp",
                                        .version = "1.00",
                                        .assemble = XLT_ASSEMBLE_NEXT,
                                        .keepalive = 0,
                                        .dispatch = RAD_dispatch_tcp,
                                        .commands = COMMANDS_TCP,
                                        .on_read = trace_read,
                                        .loop = XLT_LOOP_BASIC,
                                        .on_start = RAD_reset,
                                        .loop_trace_named = 1,
                                        .inner_starts = 1,
                                        // Only a packet's first record is read.
                                        .opening_letters = "~C"};
