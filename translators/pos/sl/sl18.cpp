// SL 18 receipt text to the OrderScreen.
#include "translators/pos/sl/sl18.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/errlog.h"
#include "translators/framework/options.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"

namespace {

// Rebuilds an order from printed receipt text and sends it on, keeping its state in st between
// packets. SL18_dispatch strips the framing, notes an order number, then looks for marker texts
// that start, finish or serve the order or report its subtotal. Other text counts only while an
// order is in progress: parse_lines fills st.lines through SL18_parse_line, and then either the
// order is finished or send_lines sends it whole. The first entry of kind 0 ends the list, so
// every writer of st.lines must keep that mark.
struct SL18_STATE {
    SCREEN_ITEM lines[SL18_LINES];
    int in_progress;
    int order_no; // the number last read after "ORD#"
    int tax, total;
    int end; // a separator or change line in the current packet
};
SL18_STATE st;

bool has(std::string_view text, const char *what) { return text.find(what) != std::string_view::npos; }
bool begins(const char *text, const char *what) { return strncmp(text, what, strlen(what)) == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whole digits and sign at p (below end); the position after them in *after.
// -1 when the number has more digits than an amount can hold.
int read_int(const char *p, const char *end, long long *value, bool *negative, const char **after)
{
    *negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        *negative = *p == '-';
        p++;
    }
    // Having no digits is not an error: ".50" gives 0 here and read_amount goes on at the point,
    // for 50 cents.
    long long v = 0;
    int digits = 0;
    for (; p < end && is_digit(*p); p++, digits++) {
        // Nine digits at most, so the later multiplication by 100 stays far inside a long long.
        if (digits >= 9)
            return -1;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    *after = p;
    return 0;
}

// The amount that starts at p: sign and digits, in cents when a point and
// the cents follow; a minus after it makes it negative. -1 when it does not fit.
int read_amount(const char *p, const char *end, int *cents, bool *trailing_minus)
{
    long long whole;
    bool negative;
    if (read_int(p, end, &whole, &negative, &p) != 0)
        return -1;
    // Without a point the digits are kept unscaled: "350" stays 350.
    long long v = whole;
    if (p < end && *p == '.') {
        p++;
        v = whole * 100;
        // Cents are the first two digits after the point ("3.5" is 350).
        int scale = 10;
        // For "3.999" v goes 300, 390, 399; then scale is 0 and the last 9 is passed over without
        // rounding.
        for (; p < end && is_digit(*p); p++) {
            if (scale > 0)
                v += (*p - '0') * scale;
            scale /= 10;
        }
    }
    while (p < end && (is_digit(*p) || *p == '.'))
        p++;
    *trailing_minus = p < end && *p == '-';
    // Two minus signs negate once, so "-1.00-" is -100.
    if (negative || *trailing_minus)
        v = -v;
    // 21474836.47 is the largest amount that fits; the lower limit is its exact negative.
    if (v > INT32_MAX || v < -INT32_MAX)
        return -1;
    *cents = int(v);
    return 0;
}

struct NAME_FIX {
    const char *prefix, *name;
};
// The blank belongs to each prefix, so a product such as "MANGO" does not match "MA ".
const NAME_FIX DISCOUNT_NAMES[] = {
    {"MA ", "Manager Discount"}, {"SE ", "Senior Discount"}, {"PO ", "Police Discount"}, {"EM ", "Employee Discount"}};

void start_order(void)
{
    // A repeated BEGIN must not wipe the lines of the order in progress.
    if (st.in_progress)
        return;
    memset(st.lines, 0, sizeof st.lines);
    st.in_progress = 1;
    start_new_order(st.order_no);
}

void finish(void)
{
    if (!st.in_progress)
        return;
    // The total has to go out before it is cleared. The order number is kept, because an "ORDER
    // SERVED" packet may still need it.
    finish_order(st.total);
    st.end = st.total = st.tax = 0;
    st.in_progress = 0;
}

void parse_lines(const char *text, int n)
{
    // The tax must come from this packet, while st.total keeps its value until another TOTAL line
    // or finish().
    st.tax = 0;
    int at = 0;
    const char *end = text + n;
    for (const char *line = text; line < end && at < SL18_LINES;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', size_t(end - line)));
        const char *line_end = nl ? nl : end;
        SL18_LINE_INFO info{};
        SL18_parse_line(line, int(line_end - line), &st.lines[at], &info);
        if (info.end)
            st.end = 1;
        if (info.has_tax)
            st.tax = info.tax;
        if (info.has_total) {
            // Order within the packet matters: a TOTAL counts as tendered when a separator or
            // change line came before it.
            if (st.end && st.in_progress)
                tender_order(st.order_no, info.total);
            st.total = info.total;
        }
        // A line that left kind 0 does not use up its slot; the next line is parsed into the same
        // one.
        if (st.lines[at].kind)
            at++;
        if (!nl)
            break;
        line = nl + 1;
    }
    // Lines an earlier, longer receipt left behind are not this order's.
    if (at < SL18_LINES)
        memset(&st.lines[at], 0, sizeof st.lines[at]);
}

void send_lines(void)
{
    clear_order();
    // Discounts are sent in a first pass, ahead of all items and condiments. Each goes out as a
    // copy, so the stored line stays as it was parsed.
    for (SCREEN_ITEM &l : st.lines) {
        if (!l.kind)
            break;
        if (l.kind == 9) {
            SCREEN_ITEM d = l;
            item_discount(&d);
        }
    }
    for (SCREEN_ITEM &l : st.lines) {
        if (!l.kind)
            break;
        if (l.kind == 1)
            order_item(&l);
        else if (l.kind == 6)
            item_condiment(&l);
    }
    order_tax(st.tax);
    order_total(st.total);
}

} // namespace

void SL18_parse_line(const char *text, int n, SCREEN_ITEM *line, SL18_LINE_INFO *info)
{
    memset(line, 0, sizeof *line);
    const std::string_view view(text, size_t(n));
    if (has(view, "ORD#"))
        return;
    const char *end = text + n;
    // The quantity has the first three columns, or fewer when the line is shorter.
    line->qty = atoi_n(text, n < 3 ? n : 3);
    const char *p = text + (n < 3 ? n : 3);
    const char *desc_from = p;
    while (p < end && *p == ' ')
        p++;
    // A blank in the fourth column marks a condiment: "    ADD CHEESE" is indented by four, while
    // "1  BIG BURGER" has its name there.
    if (p > desc_from)
        line->kind = 6;
    if (p < end && !line->kind && *p != '\r')
        line->kind = 1;
    // The description: at least 14 characters, then on to an amount or the line's end.
    const char *d = p + 14 < end ? p + 14 : end;
    // Skipping 14 characters first keeps digits in a name from being read as the price: "2 PC MEAL
    // 4 U   5.00" stops at the 5.
    while (d < end && !is_digit(*d) && *d != '-' && *d != '.' && *d != '\r')
        d++;
    std::string desc(desc_from, size_t(d - desc_from));
    // The skip may have jumped over a carriage return, so the text is cut there afterwards.
    size_t cr = desc.find('\r');
    if (cr != std::string::npos)
        desc.resize(cr);
    char t[SCREEN_TEXT_SIZE] = {};
    clear_strcpy(t, sizeof t, desc.c_str());
    trim(t);
    if (d < end && (is_digit(*d) || *d == '-' || *d == '.')) {
        bool minus = false;
        if (read_amount(d, end, &line->price, &minus) != 0) {
            ERRLOG_report("receipt line with an amount out of range skipped");
            // Zeroing drops the whole line, since parse_lines treats kind 0 as no line.
            memset(line, 0, sizeof *line);
            return;
        }
        // Just the minus after the amount makes a discount; "-0.50" gives a price of -50 and keeps
        // its kind.
        if (minus)
            line->kind = 9;
    }
    for (const NAME_FIX &f : DISCOUNT_NAMES)
        if (begins(t, f.prefix))
            clear_strcpy(t, sizeof t, f.name);
    memcpy(line->text, t, sizeof t);
    if (line->kind == 1 && line->qty == 0)
        line->qty = 1;
    if (begins(t, "=====") || begins(t, "-----") || begins(t, "CHANGE"))
        info->end = 1;
    if (begins(t, "TAX")) {
        info->has_tax = 1;
        // The amount must be saved before the line is zeroed, as it was parsed into line->price.
        info->tax = line->price;
        memset(line, 0, sizeof *line);
    } else if (begins(t, "*****") || !t[0]) {
        memset(line, 0, sizeof *line);
    } else if (begins(t, "TOTAL")) {
        info->has_total = 1;
        info->total = line->price;
        memset(line, 0, sizeof *line);
    }
}

void SL18_reset(void) { st = SL18_STATE{}; }

void SL18_finish_cmd(void) { finish(); }

void SL18_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    trace_debug("\n\n\n\n");
    trace_debug("Tax: %i  Total: %i  Change: %i  Progress: %i\n", st.tax, st.total, st.end, st.in_progress);
    // Three bytes are the start, the byte after it and the end, so len - 3 below cannot go
    // negative.
    if (len < 3)
        return;
    // The text runs from the byte after the one that follows DC3 up to DC1;
    // a NUL ends it.
    const char *text = packet + 2;
    const int n = int(strnlen(text, size_t(len - 3)));
    const std::string_view view(text, size_t(n));
    // The number is read before the markers are tested, so a BEGIN in the same packet starts the
    // order under it.
    size_t ord = view.find("ORD#");
    if (ord != std::string_view::npos) {
        long long number;
        bool negative;
        const char *p = text + ord + 4;
        while (p < text + n && *p == ' ')
            p++;
        // A number of more than nine digits is refused and the previous one stays.
        if (read_int(p, text + n, &number, &negative, &p) == 0)
            st.order_no = int(negative ? -number : number);
    }
    // A packet with asterisks goes no further than this branch, even when it holds neither word,
    // so its lines do not reach the order.
    if (has(view, "*****")) {
        if (has(view, "BEGIN"))
            start_order();
        else if (has(view, "SUBTOTAL"))
            suggestive_sell(st.total);
    } else if (has(view, "SIGN ORDER END")) {
        finish();
    } else if (has(view, "ORDER SERVED")) {
        serve_order(st.order_no);
    } else if (st.in_progress) {
        // Cleared for each packet, so parse_lines sees just the separators of this one.
        st.end = 0;
        parse_lines(text, n);
        if (st.end) {
            finish();
        } else {
            send_lines();
            update_order_screen();
        }
    }
}
