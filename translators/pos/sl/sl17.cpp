// SL 17 receipt lines to the OrderScreen.
#include "translators/pos/sl/sl17.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "translators/framework/frame.h"
#include "translators/framework/options.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"
#include "translators/framework/textutil.h"

namespace {

// Columns of a receipt line, counted from its first byte.
constexpr int QTY_COL = 1, QTY_WIDTH = 2;
constexpr int CONDIMENT_COL = 4;
constexpr int DESC_COL = 4, DESC_WIDTH = 13;
constexpr int AMOUNT_COL = 17, AMOUNT_WIDTH = 7;
constexpr int MINUS_COL = 24;
constexpr int LINE_COLS = MINUS_COL + 1;

constexpr std::string_view END_MARKER = "zentrova order end";
constexpr std::string_view TOTAL_MARKER = "TOTAL + TAX";
constexpr int END_MARKER_REACH = 9;  // bytes after the DC3
constexpr int TOTAL_MARKER_LAST = 9; // last column it may begin at

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The line's first LINE_COLS columns; those past its end are NUL.
struct COLS {
    char c[LINE_COLS + 1];
};
COLS columns(const char *line, int n)
{
    COLS cols{};
    memcpy(cols.c, line, size_t(n < LINE_COLS ? n : LINE_COLS));
    return cols;
}

void read_line(const char *line, int n)
{
    const COLS cols = columns(line, n);
    SCREEN_ITEM item{};
    item.qty = atoi_n(cols.c + QTY_COL, QTY_WIDTH);
    item.kind = cols.c[CONDIMENT_COL] == ' ' ? 6 : 1;
    clear_strncpy(item.text, sizeof item.text, cols.c + DESC_COL, DESC_WIDTH);
    trim(item.text);
    quote_to_star(item.text);
    item.price = SL17_amount(line, n);
    if (item.price < 0)
        item.kind = 9;
    if (item.kind == 6) {
        item_condiment(&item);
    } else if (item.kind == 1) {
        if (item.qty == 0)
            item.qty = 1;
        order_item(&item);
    } else {
        item_discount(&item);
    }
}

// Reads the packet's lines into the OrderScreen, up to a total line.
void read_lines(const char *packet, int len)
{
    const char *end = packet + len;
    const char *line = packet + 1; // the first line starts right after the DC3
    while (line < end) {
        const char *cr = static_cast<const char *>(memchr(line, '\r', size_t(end - line)));
        const char *stop = cr ? cr : static_cast<const char *>(memchr(line, 0x11, size_t(end - line)));
        if (!stop)
            return;
        const int n = int(stop - line);
        if (n > 1) {
            const std::string_view text(line, size_t(n));
            const size_t total_at = text.find(TOTAL_MARKER);
            if (total_at != std::string_view::npos && total_at >= 1 && total_at <= TOTAL_MARKER_LAST) {
                g_feed.total = SL17_amount(line, n);
                order_total(g_feed.total);
                return;
            }
            read_line(line, n);
        }
        line = static_cast<const char *>(memchr(line + 1, '\n', size_t(end - line - 1)));
        if (!line)
            return;
    }
}

} // namespace

int SL17_amount(const char *line, int n)
{
    const COLS cols = columns(line, n);
    char a[AMOUNT_WIDTH + 1] = {};
    for (int i = 0; i < AMOUNT_WIDTH; i++) {
        char c = cols.c[AMOUNT_COL + i];
        a[i] = c == 'o' || c == 'O' ? '0' : c;
    }
    const char *point = static_cast<const char *>(memchr(a, '.', AMOUNT_WIDTH));
    const long long whole = llabs(atoll(a)) * 100;
    if (!point)
        return int(whole);
    // Cents are the first two digits after the point ("4.5" is 450).
    long long cents = 0;
    int scale = 10;
    for (const char *p = point + 1; p < a + AMOUNT_WIDTH && is_digit(*p) && scale > 0; p++, scale /= 10)
        cents += (*p - '0') * scale;
    // The sign stands before the whole digits ("-0.50" too).
    const char *sign = a + strspn(a, " ");
    const bool negative = (sign < point && *sign == '-') || cols.c[MINUS_COL] == '-';
    const long long v = whole + cents;
    return int(negative ? -v : v);
}

void SL17_reset(void)
{
    SCREENFEED_init(0, 100, APPLY_PLAIN);
    clear_order();
}

void SL17_dispatch(const char *packet, int len, int more)
{
    dump_packet(packet, 0);
    len = int(strnlen(packet, size_t(len))); // a NUL ends what is seen
    if (g_feed.order_open) {
        const size_t end_at = std::string_view(packet, size_t(len)).find(END_MARKER);
        if (end_at != std::string_view::npos && end_at <= size_t(END_MARKER_REACH)) {
            trace_debug("Entering Order End Block\n");
            finish_order_cmd();
            return;
        }
        clear_order();
    } else {
        start_order_cmd();
    }
    read_lines(packet, len);
    SCREENFEED_send_screen(more, update_order_screen);
}
