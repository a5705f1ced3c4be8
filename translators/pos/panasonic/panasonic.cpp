// Panasonic screen-feed parsers and the per-model tables.
#include "translators/pos/panasonic/panasonic.h"

#include "runtime/errlog.h"
#include "runtime/posnum.h"
#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/oscreen.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Read by PAN_dispatch for its handler and by dispatch_90 to tell zvpan90 from zvpan79 and
// zvpan77, which share that handler. PAN_select sets it.
const PAN_MODEL *model = &PAN_ZVPAN90;
SCREEN_ITEM prev_frame[FRAME_MAX]; // zvpan55: the Frame at the last apply
int refusal_logged_for = -1;       // the order whose refused rows have been reported

// Row texts are kept in a fixed buffer padded with blanks, so every column a
// layout reads lies inside it and a short row reads as blanks.
constexpr int ROW_TEXT = 160;

// One record without its STX: a letter, two row digits, two further characters, then text from
// offset 5. A record of five bytes or fewer has tlen 0 and an all-blank t.
struct RECORD {
    char letter;
    int row;  // the two digits after the letter
    int len;  // bytes from the letter to the record's end
    int tlen; // bytes of text from t
    char t[ROW_TEXT + 1];
};

// Cuts a packet (STX .. ETX) into its records.
std::vector<RECORD> records(const char *packet, int len)
{
    // Bytes before an STX are skipped. A record ends at the next STX, at ETX, at a NUL or at the
    // packet's end; ETX also ends the scan, while after a NUL the search for another STX goes on.
    std::vector<RECORD> out;
    int i = 0;
    while (i < len) {
        if (packet[i] != STX) {
            i++;
            continue;
        }
        int start = ++i;
        while (i < len && packet[i] != STX && packet[i] != ETX && packet[i] != '\0')
            i++;
        RECORD r{};
        r.len = i - start;
        r.letter = r.len > 0 ? packet[start] : '\0';
        // A two-byte record has one row digit, and a bare letter gets row 0, which frame_line maps
        // to no line.
        r.row = r.len >= 3 ? atoi_n(packet + start + 1, 2) : (r.len == 2 ? atoi_n(packet + start + 1, 1) : 0);
        r.tlen = r.len > 5 ? r.len - 5 : 0;
        if (r.tlen > ROW_TEXT)
            r.tlen = ROW_TEXT;
        memset(r.t, ' ', ROW_TEXT);
        memcpy(r.t, packet + start + 5, size_t(r.tlen));
        r.t[ROW_TEXT] = '\0';
        out.push_back(r);
        if (i < len && packet[i] == ETX)
            break;
    }
    return out;
}

// The number at p as atoi reads it, kept within a range that amounts in
// cents can be built from without overflowing.
long long num(const char *p)
{
    // The limit of 1000000000 units becomes 100000000000 cents, which a long long holds and fits()
    // then rejects. An oversized amount is thus refused instead of wrapping into a believable
    // price.
    long long v = POSNUM_int(p);
    return v > 1000000000LL ? 1000000000LL : v < -1000000000LL ? -1000000000LL : v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool fits(long long cents) { return cents >= INT32_MIN && cents <= INT32_MAX; }

// Amounts are read from the terminal's fixed columns. One whose digits run
// past them (its whole part fills its columns and goes on before the first,
// or a third digit of cents follows its point) would be read as another
// price, and one that does not fit in 32 bits as a saturated one: such a row
// is refused. whole: the whole part's first column (after the row's start).
bool runs_past(const char *whole, const char *point)
{
    // Starts one column before the whole part, so an amount that just fills its columns passes.
    // With three columns, 1234.50 has four digits in a row before the point and is refused, while
    // " 123.45" is not.
    for (const char *p = whole - 1; p < point; p++)
        if (!is_digit(*p))
            return false;
    return true;
}
bool long_cents(const char *point) { return is_digit(point[1]) && is_digit(point[2]) && is_digit(point[3]); }

// A refused row is dropped (its Frame line keeps what it held); reported
// once per order, since the terminal repeats its screen on every change.
void refuse_row(int row)
{
    // Keyed by order number, so a later order reports again; PAN_select resets it to -1.
    if (refusal_logged_for == g_feed.order_no)
        return;
    refusal_logged_for = g_feed.order_no;
    ERRLOG_REPORT("order %d: row %d refused: its amount runs past its columns or is too large; the row is dropped.",
                  g_feed.order_no, row);
}

bool blanks(const char *p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i] != ' ')
            return false;
    return true;
}

// Descriptor: n characters from p, trimmed.
void set_text(SCREEN_ITEM *line, const char *p, int n)
{
    // The length can arrive negative: PAN_parse_item75a passes b - desc, and the blank it found
    // may lie before the descriptor. That gives an empty text.
    if (n < 0)
        n = 0;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    memset(line->text, 0, sizeof line->text);
    memcpy(line->text, p, size_t(n));
    line->text[strnlen(line->text, size_t(n))] = '\0';
    trim(line->text);
}

// The row 11/12 amounts: 100 x (3 characters at t + 18) + (2 at t + 22).
// The old value stays when the row's amount is refused.
void amount_at(const RECORD &r, int *cents)
{
    // The point is expected at t + 21. "TOTAL" with 4.64 from column 20 gives 100 x 4 + 64 = 464;
    // 1234567.89 from column 14 has a digit at t + 17, so it is refused.
    if (runs_past(r.t + 18, r.t + 21) || long_cents(r.t + 21))
        refuse_row(r.row);
    else
        *cents = 100 * atoi_n(r.t + 18, 3) + atoi_n(r.t + 22, 2);
}

// Fills a Frame line from a row with a line parser (0 when the row is
// sound), unless the row is refused.
template <typename Parse> void take_row(const RECORD &r, SCREEN_ITEM *line, Parse parse)
{
    // Parsed into a local because the parsers clear their output before they can fail; writing
    // straight to the Frame line would lose what it held when the row is refused.
    SCREEN_ITEM fresh;
    if (parse(r, &fresh) == 0)
        *line = fresh;
    else
        refuse_row(r.row);
}

void cancel_cmd(void)
{
    g_feed.order_open = 0;
    cancel_order();
}

void start_traced(void)
{
    // A start while an order is open is ignored, so a repeated start record does not restart the
    // order in progress.
    trace_debug("Initialize Order\n");
    if (g_feed.order_open)
        return;
    start_order_cmd();
    trace_debug("Order Initialized\n");
}

void finish_traced(void)
{
    trace_debug("My Finish Order\n");
    if (!g_feed.order_open)
        return;
    finish_order_cmd();
    trace_debug("Order Finished\n");
}

void start_55(void)
{
    start_order_cmd();
    // The new order's first screen must not be compared with the last screen of the order before
    // it, or apply_55 could take it for an unchanged one.
    memset(prev_frame, 0, sizeof prev_frame);
}

// Rows count from 1. Null for row 0 and for rows past the model's Frame, so callers must test the
// result before they store a row.
SCREEN_ITEM *frame_line(int row) { return row >= 1 && row <= g_feed.frame_lines ? &g_feed.frame[row - 1] : nullptr; }

// ---- zvpan90, zvpan79, zvpan77 --------------------------------------------------------

void read_tax_total_90(const RECORD &r)
{
    // The first point in the row is the tax's, with two columns of whole part before it. In "TAX
    // 0.16", padded to TOTAL at 14 and 4.64 from 23, d is column 5, the search for the total
    // starts at 17 and finds column 24, giving tax 16 and total 464.
    const char *t = r.t;
    const char *d = strchr(t, '.');
    if (!d)
        return;
    // When the point stands within two columns of the row's start, the whole part begins at t
    // itself. runs_past is then skipped below, since it would read the column before the text.
    const char *from = d - 2 >= t ? d - 2 : t;
    const char *e = d + 12 < t + ROW_TEXT ? strchr(d + 12, '.') : nullptr;
    // Both amounts are checked before either is stored, so a refused row leaves tax and total as a
    // matching pair from before.
    if ((from > t && runs_past(from, d)) || long_cents(d) || (e && (runs_past(e - 4, e) || long_cents(e)))) {
        refuse_row(r.row);
        return;
    }
    g_feed.tax = 100 * atoi_n(from, int(d - from)) + atoi_n(d + 1, 2);
    if (e)
        g_feed.total = 100 * atoi_n(e - 4, 4) + atoi_n(e + 1, 2);
}

void dispatch_90(const char *packet, int len, int)
{
    // Looks at the packet's first record alone; PAN_main leaves inner_starts off for this handler.
    dump_packet(packet, 0);
    std::vector<RECORD> recs = records(packet, len);
    if (recs.empty())
        return;
    RECORD &r = recs.front();
    if (r.letter == '~') {
        // Skips the STX and the '~', so the command name starts at its two letters.
        call_command(packet + 2);
        return;
    }
    if (r.letter != 'W' || !g_feed.order_open)
        return;
    int tax_row = model == &PAN_ZVPAN90 ? 11 : 17;
    bool every_row = tax_row == 11; // zvpan90 applies after every row, row 11 twice
    if (r.row == tax_row) {
        read_tax_total_90(r);
        if (every_row)
            apply_frame();
    } else if (SCREEN_ITEM *line = frame_line(r.row)) {
        take_row(r, line, [](const RECORD &row, SCREEN_ITEM *l) { return PAN_parse_item90(row.t, l); });
    }
    // zvpan79 and zvpan77 gather their rows silently and apply them when row 17 arrives; zvpan90
    // gets here after each row, refused or not.
    if (every_row || r.row == tax_row)
        apply_frame();
}

// ---- zvpan75w -----------------------------------------------------------------------------

void dispatch_75w(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    // Records are walked until the first 'W' met with an order open. From there the inner loop
    // takes all the remaining records, applies the Frame once and returns, so a 'C' ahead of the
    // rows in the same packet can open their order.
    std::vector<RECORD> recs = records(packet, len);
    for (size_t i = 0; i < recs.size(); i++) {
        char letter = recs[i].letter;
        if (letter == 'C')
            start_traced();
        else if (letter == 'E')
            finish_traced();
        else if (letter == 'W' && !g_feed.order_open)
            trace_debug("Order while no order in progress\n");
        if (letter != 'W' || !g_feed.order_open)
            continue;
        trace_debug("\n\n\n\n New Screen...\n");
        for (size_t j = i; j < recs.size(); j++) {
            RECORD &r = recs[j];
            if (r.letter == 'C')
                start_traced();
            else if (r.letter == 'E')
                finish_traced();
            // Rows without a Frame line are still parsed, because PAN_parse_item75w recognises tax
            // and total by their text and stores them in g_feed itself. Skipping rows 11 and 12
            // here would lose both amounts.
            SCREEN_ITEM scratch;
            SCREEN_ITEM *line = frame_line(r.row);
            take_row(r, line ? line : &scratch,
                     [](const RECORD &row, SCREEN_ITEM *l) { return PAN_parse_item75w(row.t, row.tlen, l); });
        }
        apply_frame();
        return;
    }
}

// ---- zvpan75a and zvpan55 ---------------------------------------------------------------

void dispatch_75a(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    std::vector<RECORD> recs = records(packet, len);
    if (recs.empty())
        return;
    char letter = recs.front().letter;
    // 'C' closes the order on this model, whereas it opens one on zvpan75w and zvpan70; orders
    // open here through the EA command.
    if (letter == 'C') {
        finish_order_cmd();
    } else if (letter == '~') {
        call_command(packet + 2);
    } else if (letter == 'W' && g_feed.order_open) {
        trace_debug("\n\n\n\n\n");
        for (RECORD &r : recs) {
            if (r.row == 11)
                amount_at(r, &g_feed.tax);
            else if (r.row == 12)
                amount_at(r, &g_feed.total);
            else if (SCREEN_ITEM *line = frame_line(r.row))
                take_row(r, line,
                         [](const RECORD &row, SCREEN_ITEM *l) { return PAN_parse_item75a(row.t, l, nullptr); });
        }
        // Applied after the whole packet, so items, tax and total of one screen go out together.
        apply_frame();
    }
}

void apply_55(void)
{
    // Runs when row 12 arrives. A Frame that repeats the last one while the order list disagrees
    // with total minus tax is settled by adding or removing one price; otherwise the list is
    // rebuilt or matched from the Frame.
    COMPARE_CTX ctx = SCREENFEED_ctx();
    int validated = 0;
    if (memcmp(g_feed.frame, prev_frame, sizeof prev_frame) == 0) {
        // Summed in 64 bits, since ten large prices can pass the 32-bit range. Prices are taken as
        // line amounts and not multiplied by quantity: 198 + 250 equals total 464 less tax 16.
        long long sum = 0;
        for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++)
            sum += g_feed.list[i].price;
        // With total 464, tax 16 and a list sum of 698, diff is -250 and a price of 250 is to be
        // removed. A zero diff leaves validated at 0, so the normal path below runs.
        long long diff = ((long long)g_feed.total - g_feed.tax) - sum;
        if (diff != 0) {
            // A difference no price can make is not settled by one.
            if (fits(diff) && fits(-diff))
                validated = diff < 0 ? remove_by_price(&ctx, int(-diff)) : add_by_price(&ctx, int(diff)) > 0;
            trace_debug(validated ? "Validated Order.\n" : "Could not validate order.\n");
        }
    }
    if (!validated) {
        // A used tenth line means the screen is full and earlier items may have scrolled off, so
        // the list is matched against the Frame. With room left, the Frame shows the whole order
        // and is copied.
        if (line_used(&g_feed.frame[9]))
            CompareLists(&ctx);
        else
            copy_frame();
    }
    send_frame();
    update_order_screen();
    memcpy(prev_frame, g_feed.frame, sizeof prev_frame);
}

void dispatch_55(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    std::vector<RECORD> recs = records(packet, len);
    if (recs.empty())
        return;
    char letter = recs.front().letter;
    if (letter == 'S') {
        finish_order_cmd();
    } else if (letter == '~') {
        call_command(packet + 2);
    } else if (letter == 'W' && g_feed.order_open) {
        for (RECORD &r : recs) {
            // A record of a bare letter ends the screen; the records after it are not read.
            if (r.len == 1)
                break;
            if (r.row == 11) {
                amount_at(r, &g_feed.tax);
            } else if (r.row == 12) {
                amount_at(r, &g_feed.total);
                // The total row is what triggers the update, so rows sent without it stay in the
                // Frame until a later row 12. A refused total still applies, with the old total.
                apply_55();
            } else if (SCREEN_ITEM *line = frame_line(r.row)) {
                // Fewer than five characters of text mean an emptied row: the line is cleared, not
                // kept as a refused row would be.
                if (r.len < 10) {
                    memset(line, 0, sizeof *line);
                    continue;
                }
                take_row(r, line, [](const RECORD &row, SCREEN_ITEM *l) {
                    int desc_at = 0;
                    if (PAN_parse_item75a(row.t, l, &desc_at) != 0)
                        return -1;
                    // A '*' just before the descriptor turns the line into an order discount.
                    // desc_at stays 0 when the parser found the row blank or the descriptor starts
                    // at column 0, where no character precedes it.
                    if (desc_at > 0 && row.t[desc_at - 1] == '*' && line_used(l))
                        l->kind = ZV_COD_ORDER_DISCOUNT;
                    return 0;
                });
            }
        }
    }
}

// ---- zvpan70 -----------------------------------------------------------------------------

void dispatch_70(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    for (RECORD &r : records(packet, len)) {
        if (r.letter == 'C') {
            start_traced();
        } else if (r.letter == 'E') {
            // An 'E' record ends the order only when it carries row 12; with another row it is
            // ignored.
            if (r.row == 12)
                finish_traced();
        } else if (r.letter == 'W' && g_feed.order_open) {
            if (r.row == 11) {
                amount_at(r, &g_feed.tax);
            } else if (r.row == 12) {
                amount_at(r, &g_feed.total);
                trace_debug("Tax %ld: Total %ld\n", long(g_feed.tax), long(g_feed.total));
            } else if (SCREEN_ITEM *line = frame_line(r.row)) {
                take_row(r, line, [](const RECORD &row, SCREEN_ITEM *l) { return PAN_parse_item70(row.t, l); });
            }
        }
    }
    // One apply per packet, after its rows, so tax and total from rows 11 and 12 are already in
    // place.
    if (g_feed.order_open)
        apply_frame();
}

// Each table ends with a null name, which is where the loop in PAN_select stops.
const XLT_COMMAND COMMANDS_90[] = {{"OS", start_order_cmd}, {"OX", finish_order_cmd}, {"DD", cancel_cmd},
                                   {"AT", ack_ok},          {"PS", ack_digits},       {"PV", ack_zeros},
                                   {nullptr, nullptr}};
const XLT_COMMAND COMMANDS_77[] = {
    {"OS", start_order_cmd}, {"OX", finish_order_cmd}, {"DD", cancel_cmd}, {nullptr, nullptr}};
const XLT_COMMAND COMMANDS_75W[] = {{"EA", start_traced}, {"QI", finish_traced}, {nullptr, nullptr}};
const XLT_COMMAND COMMANDS_75A[] = {{"EA", start_order_cmd}, {"QI", finish_order_cmd}, {nullptr, nullptr}};
// There is no finish command here: a zvpan55 order ends with an 'S' record in dispatch_55.
const XLT_COMMAND COMMANDS_55[] = {{"EA", start_55}, {nullptr, nullptr}};
const XLT_COMMAND COMMANDS_NONE[] = {{nullptr, nullptr}};
} // namespace

// ---- Line parsers -------------------------------------------------------------------------

int PAN_parse_item90(const char *t, SCREEN_ITEM *line)
{
    // A row led by two blanks is a condiment, others are items with an optional quantity. A blank
    // row returns 0 with the line zeroed, which clears the Frame line.
    memset(line, 0, sizeof *line);
    const char *desc;
    if (t[0] == ' ' && t[1] == ' ') {
        if (blanks(t, 5))
            return 0;
        line->qty = 1;
        line->kind = ZV_COD_ORDER_CONDIMENT;
        desc = t + 2;
    } else {
        // A quantity has at most two digits, so its blank must fall in the first three columns. "2
        // FRIES" gives 2 and FRIES; "SHAKE" has no such blank and gets quantity 1 with its text
        // from column 0.
        const char *blank = static_cast<const char *>(memchr(t, ' ', 3));
        line->qty = blank ? POSNUM_int(t) : 0;
        if (line->qty != 0) {
            desc = blank + 1;
        } else {
            line->qty = 1;
            desc = t;
        }
        line->kind = ZV_COD_ORDER_ITEM;
    }
    set_text(line, desc, 15);
    // Searched from column 15, past the usual descriptor, so a point in an item's name is not
    // taken for the price's.
    const char *dot = strchr(t + 15, '.');
    if (!dot) {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        return 0;
    }
    // The whole part has three columns, and a minus is sought from its first column on. For 1.98
    // written at column 18 the point is at 19 and s is column 16.
    const char *s = dot - 3;
    const char *minus = strchr(s, '-');
    const char *amount = minus ? minus + 1 : s;
    const char *cents = strchr(amount, '.');
    long long value = 100 * num(amount) + (cents ? num(cents + 1) : 0);
    if ((!minus && runs_past(s, dot)) || (cents && long_cents(cents)) || !fits(value))
        return -1;
    if (minus) {
        line->price = sat_int(-value);
        line->kind = ZV_COD_ORDER_DISCOUNT;
    } else {
        line->price = sat_int(value);
    }
    return 0;
}

int PAN_parse_item75w(const char *t, int tlen, SCREEN_ITEM *line)
{
    // Columns float here: the leading digits are the quantity, and the price is the first digit,
    // point or minus at least 15 characters after them. "2 FRIES" with 1.98 at column 18 searches
    // from column 16 and yields 198.
    memset(line, 0, sizeof *line);
    const char *end = t + tlen;
    const char *p = t;
    if (isdigit(static_cast<unsigned char>(*p))) {
        line->qty = POSNUM_int(p);
        while (p < end && isdigit(static_cast<unsigned char>(*p)))
            p++;
        // Digits up to the end of the text leave nothing to describe, so the row counts as empty.
        if (p >= end) {
            memset(line, 0, sizeof *line);
            return 0;
        }
    } else {
        line->qty = 1;
    }
    const char *ps = p + 15 < end ? p + 15 : end;
    while (ps < end && !isdigit(static_cast<unsigned char>(*ps)) && *ps != '.' && *ps != '-')
        ps++;
    if (ps >= end && blanks(p, int(end - p))) {
        memset(line, 0, sizeof *line);
        return 0;
    }
    int n = int(ps - p);
    set_text(line, p, n > 51 ? 51 : n);
    if (ps < end && (*ps == '-' || isdigit(static_cast<unsigned char>(*ps)))) {
        // The sign is remembered apart because the whole part can lose it: -0.50 reads as 0 before
        // the point, and the cents must still be subtracted to give -50.
        bool negative = *ps == '-';
        long long price = 100 * num(ps);
        const char *dot = strchr(ps, '.');
        if (dot && dot + 1 < end && (dot[1] == '-' || isdigit(static_cast<unsigned char>(dot[1])))) {
            if (long_cents(dot))
                return -1;
            long long cents = llabs(num(dot + 1));
            price += negative || price < 0 ? -cents : cents;
        }
        if (!fits(price))
            return -1;
        line->price = sat_int(price);
    }
    if (line->price < 0)
        line->kind = ZV_COD_ORDER_DISCOUNT;
    else if (p[0] == ' ' && p[1] == ' ') {
        // Two blanks where the descriptor should start mark a row without its own quantity; its
        // price decides between item and condiment.
        line->qty = 0;
        line->kind = line->price > 0 ? ZV_COD_ORDER_ITEM : ZV_COD_ORDER_CONDIMENT;
    } else {
        line->kind = ZV_COD_ORDER_ITEM;
    }
    // Tax and total are told by their text, not by row number. Their amount goes to g_feed and the
    // line is cleared, so they do not show up as items. Refused rows have returned before this
    // point.
    if (strncmp(line->text, "TAX", 3) == 0) {
        g_feed.tax = line->price;
        memset(line, 0, sizeof *line);
    } else if (strncmp(line->text, "TOTAL", 5) == 0) {
        g_feed.total = line->price;
        memset(line, 0, sizeof *line);
    }
    return 0;
}

int PAN_parse_item75a(const char *t, SCREEN_ITEM *line, int *desc_at)
{
    memset(line, 0, sizeof *line);
    // Walks back from the first cents column to the blank before the amount, so the whole part may
    // have any width. With 1.98 at column 20, b stops at 19 and the value is 100 + 98. A row
    // without an amount has a blank at column 22 and gets price 0.
    const char *b = t + 22;
    while (b > t && *b != ' ')
        b--;
    // The cents take the sign from the character after the blank, since -0.50 has a whole part of
    // 0.
    long long value = 100 * num(b) + (b[1] == '-' ? -atoi_n(t + 22, 2) : atoi_n(t + 22, 2));
    if (long_cents(t + 21) || !fits(value))
        return -1;
    int price = sat_int(value);
    const char *desc;
    // The quantity's place sets the kind: columns 0-1 for an item (" 2 FRIES"), columns 2-3 for a
    // condiment ("   1 KETCHUP"). Without either, text in the first four columns means a discount,
    // and blanks there a condiment of quantity 0.
    int q = atoi_n(t, 2);
    if (q != 0) {
        line->qty = q;
        line->kind = price < 0 ? ZV_COD_ORDER_DISCOUNT : ZV_COD_ORDER_ITEM;
        desc = t + 3;
    } else if (blanks(t + 1, 10)) {
        return 0;
    } else if ((q = atoi_n(t + 2, 2)) != 0) {
        line->qty = q;
        line->kind = ZV_COD_ORDER_CONDIMENT;
        desc = t + 5;
    } else if (!blanks(t, 4)) {
        line->kind = ZV_COD_ORDER_DISCOUNT;
        desc = t;
    } else {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        desc = t + 5;
    }
    line->price = price;
    set_text(line, desc, int(b - desc));
    if (desc_at)
        *desc_at = int(desc - t);
    return 0;
}

int PAN_parse_item70(const char *t, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    int qty = POSNUM_int(t);
    int price;
    bool discount = false;
    // A minus in columns 19 to 22 marks a discount, whose amount starts right after the sign
    // instead of at a fixed column.
    if (const char *m = static_cast<const char *>(memchr(t + 19, '-', 4))) {
        const char *dot = static_cast<const char *>(memchr(m + 1, '.', 4));
        long long value = 100 * num(m + 1) + (dot ? num(dot + 1) : 0);
        if ((dot && long_cents(dot)) || !fits(value))
            return -1;
        price = sat_int(-value);
        discount = true;
    } else {
        if (runs_past(t + 19, t + 21) || long_cents(t + 21))
            return -1;
        // Four characters are read but the number stops at the point in column 21: 12.34 at column
        // 19 gives 100 x 12 + 34 = 1234.
        price = 100 * atoi_n(t + 19, 4) + atoi_n(t + 22, 2);
    }
    if (t[0] == ' ' && t[1] == ' ') {
        if (blanks(t, 10))
            return 0;
        line->kind = ZV_COD_ORDER_CONDIMENT;
        // A condiment keeps the quantity as read, 0 when none is given, while an item without one
        // gets 1 below.
        line->qty = qty;
        line->price = price;
        set_text(line, t + 2, 15);
        return 0;
    }
    const char *desc = t;
    if (qty != 0) {
        const char *blank = static_cast<const char *>(memchr(t, ' ', 3));
        desc = blank ? blank : t;
    } else {
        qty = 1;
    }
    line->qty = qty;
    line->price = price;
    line->kind = discount ? ZV_COD_ORDER_DISCOUNT : ZV_COD_ORDER_ITEM;
    // The descriptor ends before column 17 wherever it starts, so a quantity shortens it rather
    // than pushing it towards the amount.
    set_text(line, desc, int(t + 17 - desc));
    return 0;
}

// ---- Models -----------------------------------------------------------------------------

const PAN_MODEL PAN_ZVPAN90 = {"zvpan90", "1.00", 16, 100, APPLY_16LINE, 0, dispatch_90, COMMANDS_90};
// Same settings as zvpan90, yet not interchangeable: dispatch_90 compares the model's address and
// gives this one tax row 17 and a single apply per screen.
const PAN_MODEL PAN_ZVPAN79 = {"zvpan79", "1.00", 16, 100, APPLY_16LINE, 0, dispatch_90, COMMANDS_90};
const PAN_MODEL PAN_ZVPAN77 = {"zvpan77", "1.00", 16, 100, APPLY_16LINE, 0, dispatch_90, COMMANDS_77};
const PAN_MODEL PAN_ZVPAN75W = {"zvpan75w", "1.00", 10, 100, APPLY_UNCHANGED, 0, dispatch_75w, COMMANDS_75W};
// zvpan75a and zvpan55 read a command, or their order's end, only as a
// packet's first record: a start byte followed by one begins a packet.
const PAN_MODEL PAN_ZVPAN75A = {"zvpan75a", "1.00", 10, 100, APPLY_PLAIN, 0, dispatch_75a, COMMANDS_75A, "~C"};
// Must keep ten Frame lines: apply_55 takes the tenth as the sign of a full screen.
const PAN_MODEL PAN_ZVPAN55 = {"zvpan55", "1.2-PXB-PROD-QK.100520", 10, 100, APPLY_PLAIN, 1, dispatch_55, COMMANDS_55,
                               "~S"};
const PAN_MODEL PAN_ZVPAN70 = {"zvpan70", "1.00", 10, 1000, APPLY_UNCHANGED, 0, dispatch_70, COMMANDS_NONE};

void PAN_select(const PAN_MODEL *m, int attach)
{
    // Clears what the previous model left: the remembered zvpan55 Frame and the reported order,
    // along with the screen state.
    model = m;
    SCREENFEED_init(m->frame_lines, m->order_wrap, m->form);
    memset(prev_frame, 0, sizeof prev_frame);
    refusal_logged_for = -1;
    if (attach) {
        // Emptied first, so commands of a model selected earlier do not stay callable.
        clear_commands();
        for (const XLT_COMMAND *c = m->commands; c->name; c++)
            attach_command(c->name, c->handler);
    }
}

void PAN_dispatch(const char *packet, int len) { model->dispatch(packet, len, 0); }

int PAN_main(const PAN_MODEL *m, int argc, char **argv)
{
    // Must come before translator_main: the framework is handed the dispatch function directly,
    // and dispatch_90 still reads model. Commands are not attached here because the program table
    // carries them.
    PAN_select(m, 0);
    XLT_PROGRAM prog = {m->name, m->version, XLT_ASSEMBLE_BASIC, m->keepalive, m->dispatch, m->commands};
    prog.loop_trace_named = 1;
    // Past the zvpan90 form, a packet holds several rows, each opened by STX.
    prog.inner_starts = m->dispatch != dispatch_90;
    prog.opening_letters = m->opening_letters;
    return translator_main(&prog, argc, argv);
}
