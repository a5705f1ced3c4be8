// Micros 3700 screen-feed parsers and commands.
#include "translators/pos/micros3700/micros_screen.h"

#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/posnum.h"
#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/screenline.h"

namespace {

constexpr int TOTALS_ROW = 15;
constexpr char FS = 0x1C;
// Shared by both layouts: the parsers take their row limit from here, so it must match the
// dispatcher in use.
const MIC_BUILD *build = &MIC_V40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number at p as atoi reads it, within 32 bits.
int number_at(const char *p) { return POSNUM_int(p); }

// Copies [from, to), cut to leave room for the NUL that the memset supplies. An end at or before
// the start gives an empty text, which the row parsers rely on when a price stands where the text
// should be. Double quotes become stars: "BIG" MAC is stored as *BIG* MAC.
void set_text(SCREEN_ITEM *line, const char *from, const char *to)
{
    int n = to > from ? int(to - from) : 0;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    memset(line->text, 0, sizeof line->text);
    memcpy(line->text, from, size_t(n));
    trim(line->text);
    quote_to_star(line->text);
}

// Row 15: the tax at the record's first '.', the total at its last.
void totals_row(const char *record)
{
    // "Tax:   0.10 Total:   1.39" gives tax 10 and total 139. With a single point both searches
    // find it and both fields get that amount; without one, or with nothing after it, the amount
    // is 0.
    const char *first = strchr(record, '.');
    const char *last = strrchr(record, '.');
    g_feed.tax = first && first[1] ? parsePointAmount(record, first) : 0;
    g_feed.total = last && last[1] ? parsePointAmount(record, last) : 0;
}

// ---- 4.0 / 3.2 ------------------------------------------------------------------------

void parse_screen_line(const char *record)
{
    int row = atoi_n(record + 1, 2);
    if (row == TOTALS_ROW) {
        totals_row(record);
        apply_frame();
        return;
    }
    // Row numbers count from 1 and come from the feed, so this check keeps the index row - 1
    // inside the frame.
    if (row < 1 || row > build->frame_lines)
        return;
    MIC_parse_row40(record, &g_feed.frame[row - 1]);
}

const XLT_COMMAND COMMANDS_40[] = {{"OS", start_order_cmd}, {"OX", finish_order_cmd}, {"AT", ack_ok_bare},
                                   {"SF", ack_okokokok},    {"SF2", ack_okokokok},    {"BD", ack_okok},
                                   {"BD2", ack_okok},       {"EB", ack_ok_bare},      {"BL", ack_ok_bare},
                                   {"DM", ack_ok_bare},     {"PI", ack_ok_bare},      {"FS", ack_ok_bare},
                                   {"QI", ack_ok_bare},     {"DD", finish_order_cmd}, {nullptr, nullptr}};

// ---- 3.1 --------------------------------------------------------------------------------

void finish31(void)
{
    ERRLOG_report("Got finish order command DD ");
    if (!g_feed.order_open)
        return;
    ERRLOG_report("Got finish order command DD1 ");
    finish_order_cmd();
}

void apply31(void)
{
    // An item followed by a condiment of negative quantity was taken back.
    // Made negative, not flipped: the same screen applied twice stays so.
    SCREEN_ITEM *f = g_feed.frame;
    // A 3.1 condiment gets its negative quantity from a negative price in MIC_parse_row31. An item
    // of 2 above such a line becomes -2, and the test for a quantity above 0 leaves it at -2 on
    // the next pass. Stopping at i + 1 keeps the look-ahead inside the frame.
    for (int i = 0; i + 1 < g_feed.frame_lines; i++)
        if (f[i].kind == ZV_COD_ORDER_ITEM && f[i + 1].kind == ZV_COD_ORDER_CONDIMENT && f[i + 1].qty < 0 &&
            f[i].qty > 0)
            f[i].qty = -f[i].qty;
    apply_frame();
}

// The first ten characters (as far as the text goes) are blanks.
bool blank10(const char *text)
{
    for (int i = 0; i < 10 && text[i]; i++)
        if (text[i] != ' ')
            return false;
    return true;
}

// One record may fill several rows: the first goes to the row it names, each FS-continued line to
// the next one down. The four characters after an FS are skipped unread, so a row number there has
// no effect. A blank line clears its row and asks for the screen to be sent, just as the totals
// row does.
void parse_row31(const char *record, int more)
{
    int row = atoi_n(record + 1, 2);
    if (row == TOTALS_ROW) {
        totals_row(record);
        SCREENFEED_send_screen(more, apply31);
        return;
    }
    if (row < 1 || row > build->frame_lines)
        return;
    const char *text = strlen(record) > 5 ? record + 5 : "";
    for (int line = row;; line++) {
        SCREEN_ITEM *l = &g_feed.frame[line - 1];
        MIC_parse_row31(text, l);
        if (!l->kind) {
            SCREENFEED_send_screen(more, apply31);
            return;
        }
        // Checked before moving on: the row limit keeps the next slot inside the frame, and the
        // four-character test keeps text from passing the record's NUL.
        const char *fs = strchr(text, FS);
        // A continued line is four characters, then its text.
        if (!fs || line == build->frame_lines || strnlen(fs + 1, 4) < 4)
            return;
        text = fs + 1 + 4;
    }
}

const XLT_COMMAND COMMANDS_31[] = {
    {"SF", start_order_cmd}, {"DD", finish31}, {"OX", finish31}, {"AT", ack_okokokok}, {nullptr, nullptr}};

} // namespace

void MIC_parse_row40(const char *record, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    size_t len = strlen(record);
    if (len <= 5)
        return;
    line->qty = number_at(record + 5);
    // Past the quantity digit and its blank; a row without one keeps its text.
    const char *desc = record + (is_digit(record[5]) ? 7 : 5);
    // A row that ends at its quantity, such as "W04011", has length 6 while the text would start
    // at 7.
    if (desc > record + len)
        desc = record + len;
    while (*desc == ' ')
        desc++;
    const char *end = record + len;
    // Steps back from the point over the price's digits and one more character, the blank or the
    // minus sign. "COUPON         -1.00" thus ends before the '-', and trimming leaves "COUPON".
    if (const char *point = decimalPosition(record)) {
        const char *digits = point;
        while (digits > record && is_digit(digits[-1]))
            digits--;
        end = digits > record ? digits - 1 : digits;
        line->price = parsePointAmount(record, point);
    }
    // The kind follows from price and quantity, but the column test below comes last and overrides
    // it: "EXTRA CHEESE 0.30" with quantity 1 would be an item, yet its text at position 12 makes
    // it a condiment.
    set_text(line, desc, end);
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    else if (line->price == 0 || line->qty == 0)
        line->kind = ZV_COD_ORDER_CONDIMENT;
    else
        line->kind = ZV_COD_ORDER_ITEM;
    // A modifier: indented four columns further than an item.
    if (desc - record == 12)
        line->kind = ZV_COD_ORDER_CONDIMENT;
}

void MIC_parse_row31(const char *text, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    const char *fs = strchr(text, FS);
    const char *end = fs ? fs : text + strlen(text);
    // Leaves kind at 0, which parse_row31 takes as the sign of an empty line.
    if (blank10(text))
        return;
    const char *point = nullptr;
    // Searches only up to the FS, so a line without a price can't pick up the point of a continued
    // line.
    for (const char *p = text; p < end; p++)
        if (*p == '.')
            point = p;
    int field = 0;
    line->kind = ZV_COD_ORDER_ITEM;
    line->qty = end - text >= 2 ? atoi_n(text, 2) : 0;
    // Items have their quantity in columns 0-1 and text from 4; condiments are shifted by two. "
    // 02  ONION RING" reads 0 first, then 2, with its text from column 6.
    if (line->qty == 0) {
        field = 2;
        line->qty = end - text >= 4 ? atoi_n(text + 2, 2) : 0;
        line->kind = ZV_COD_ORDER_CONDIMENT;
    }
    if (point && point + 1 < end)
        line->price = parsePointAmount(text, point);
    if (line->price < 0 && line->qty > 0)
        line->qty = -line->qty;
    // The descriptor runs up to the blank in front of the price's digits, or
    // to the line's end without a price.
    const char *desc_end = end;
    if (point) {
        desc_end = point;
        while (desc_end > text && is_digit(desc_end[-1]))
            desc_end--;
        if (desc_end > text)
            desc_end--;
    }
    const char *desc = text + field + 4 < end ? text + field + 4 : end;
    set_text(line, desc, desc_end);
}

void MIC_reset(const MIC_BUILD *b)
{
    build = b;
    SCREENFEED_init(b->frame_lines, 100, APPLY_PLAIN);
}

void MIC_dispatch40(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    char record[XLT_PACKET_SIZE];
    while (SCREEN_next_record(packet, len, &pos, &rec)) {
        SCREEN_record_text(&rec, 0, record, sizeof record);
        switch (record[0]) {
        case 'W':
            if (g_feed.order_open)
                parse_screen_line(record);
            break;
        case '~':
            call_command(record + 1);
            break;
        // Clears only the frame's slot, whether or not an order is open; the order itself is not
        // touched until the frame is next applied.
        case 'E': {
            int row = SCREEN_record_row(&rec);
            if (row >= 1 && row <= build->frame_lines)
                memset(&g_feed.frame[row - 1], 0, sizeof(SCREEN_ITEM));
            break;
        }
        default:
            break;
        }
    }
}

// Handles the packet's first record only. more is passed down to the row parser, so a totals row
// with further packets behind it in the same read does not send a half-repainted screen.
void MIC_dispatch31(const char *packet, int len, int more)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    if (!SCREEN_next_record(packet, len, &pos, &rec))
        return;
    char record[XLT_PACKET_SIZE];
    SCREEN_record_text(&rec, 0, record, sizeof record);
    switch (record[0]) {
    case 'C':
        if (strncmp(record + 1, "~DD", 3) == 0)
            finish31();
        break;
    case 'W':
        if (g_feed.order_open)
            parse_row31(record, more);
        break;
    case '~':
        call_command(record + 1);
        break;
    default:
        break;
    }
}

const MIC_BUILD MIC_V40 = {13, 0, MIC_dispatch40, COMMANDS_40};
// Row 15 is taken as totals before it can be stored, so the fifteenth slot is filled only by a
// line continued from row 14 or above.
const MIC_BUILD MIC_V31 = {15, 1, MIC_dispatch31, COMMANDS_31};

// ---- Programs ---------------------------------------------------------------------------

namespace {
void start_v40(void) { MIC_reset(&MIC_V40); }
void start_v32(void)
{
    MIC_reset(&MIC_V40);
    trace_debug("Translator zvmic37_v32_ser Initialized\n");
}
void start_v31(void) { MIC_reset(&MIC_V31); }
} // namespace

const XLT_PROGRAM MIC_ZVMIC37_V40_SER = {.name = "zvmic37_v40_ser",
                                         .version = "1.00",
                                         .assemble = XLT_ASSEMBLE_NEXT,
                                         .keepalive = 0,
                                         .dispatch = MIC_dispatch40,
                                         .commands = COMMANDS_40,
                                         .loop = XLT_LOOP_ESCAPE,
                                         .on_start = start_v40,
                                         .inner_starts = 1};
const XLT_PROGRAM MIC_ZVMIC37_V32_SER = {.name = "zvmic37_v32_ser",
                                         .version = "1.00",
                                         .assemble = XLT_ASSEMBLE_NEXT,
                                         .keepalive = 0,
                                         .dispatch = MIC_dispatch40,
                                         .commands = COMMANDS_40,
                                         .loop = XLT_LOOP_ESCAPE,
                                         .on_start = start_v32,
                                         .inner_starts = 1};
const XLT_PROGRAM MIC_ZVMIC37_V31_TCP = {.name = "zvmic37_v31_tcp",
                                         .version = "1.00",
                                         .assemble = XLT_ASSEMBLE_NEXT,
                                         .keepalive = 0,
                                         .dispatch = MIC_dispatch31,
                                         .commands = COMMANDS_31,
                                         .loop = XLT_LOOP_BASIC,
                                         .on_start = start_v31,
                                         .inner_starts = 1};
