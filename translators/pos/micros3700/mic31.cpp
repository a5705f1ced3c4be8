// Micros 3700 3.1 record feed: a packet holds one W record (order events in
// fixed columns) or one '~' command. The order is kept as a table of lines
// and sent whole after every record but the finish.
#include <cctype>
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "translators/framework/hublink.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"
#include "translators/pos/micros3700/micros.h"

namespace {

struct MIC31_STATE {
    SCREEN_ITEM lines[MIC31_LINES];
    int count; // slot the next line goes to, from 1
    int open;
    int finished; // the finish of the current order was sent
    int order_no;
    int tax;
    int total;
};
MIC31_STATE st = {{}, 1, 0, 0, 0, 0, 0};

// A record from its 'W' (position 0) to the packet's ETX.
struct Record {
    const char *p;
    int n;
    char at(int i) const { return i < n ? p[i] : '\0'; }
    int amount(int i) const { return i < n ? MIC_amount(p + i, n - i) : 0; }
};

void clear_table(void) { memset(st.lines, 0, sizeof st.lines); }

void send_order(void)
{
    clear_order();
    if (st.lines[0].kind) {
        for (int i = 0; i < MIC31_LINES && st.lines[i].kind; i++)
            if (st.lines[i].kind == 9) {
                SCREEN_ITEM line = st.lines[i];
                item_discount(&line);
            }
        for (int i = 0; i < MIC31_LINES && st.lines[i].kind; i++)
            if (st.lines[i].kind == 1)
                order_item(&st.lines[i]);
            else if (st.lines[i].kind == 6)
                item_condiment(&st.lines[i]);
    }
    order_tax(st.tax);
    order_total(st.total);
    update_order_screen();
}

// A parsed line goes into the slot of the line count; it keeps the slot
// when it has a quantity or a price. The last slot takes every further line.
void add_line(const Record &r, int at, int kind)
{
    if (at >= r.n)
        at = r.n;
    SCREEN_ITEM *line = &st.lines[st.count - 1];
    MIC31_parse_line(r.p + at, r.n - at, kind, line);
    int counted = line->qty != 0 || line->price != 0;
    if (line->kind == 6)
        line->qty = 0;
    if (counted && st.count < MIC31_LINES)
        st.count++;
}

// The order's line of an 'O' record with 'I' at position 7.
void order_line(const Record &r)
{
    if (r.at(11) != 'C') {
        add_line(r, 11, 1);
        return;
    }
    switch (r.at(16)) {
    case 'P':
        add_line(r, 22, 1);
        break;
    case 'M':
    case 'S':
        add_line(r, 20, 6);
        break;
    case 'C':
        add_line(r, 25, 6);
        break;
    default:
        break;
    }
}

// Returns 1 when the order is to be sent after the record.
int parse_record(const Record &r)
{
    switch (r.at(2)) {
    case 'C':
        clear_order();
        st.count = 1;
        return 1;
    case 'S':
        clear_table();
        st.order_no = r.n > 15 ? atoi_n(r.p + 15, r.n - 15) : 0;
        if (st.order_no < 0)
            st.order_no = 0;
        st.finished = 0;
        start_new_order(st.order_no);
        st.count = 1;
        return 1;
    case 'O':
        if (r.at(7) == 'I')
            order_line(r);
        else if (r.at(7) == 'T' && r.at(8) == 'a')
            st.tax = r.amount(12);
        else if (r.at(7) == 'T' && r.at(8) == 'o')
            st.total = r.amount(12);
        return 1;
    case 'I':
        add_line(r, r.at(15) == 'C' ? 20 : 15, 6);
        return 1;
    case 'F':
        // The POS's own finish: the OX closing the order sends no second one.
        st.total = r.amount(26);
        finish_order(st.total);
        st.finished = 1;
        return 0;
    default:
        return 1;
    }
}

void start_order(void)
{
    clear_table();
    st.open = 1;
    st.finished = 0;
    st.tax = st.total = 0;
    st.order_no = st.order_no >= 99 ? 1 : st.order_no + 1;
    trace_debug("Start New Order\n");
    start_new_order(st.order_no);
}

void end_order(void)
{
    if (!st.open)
        return;
    st.open = 0;
    trace_debug("End of Order\n");
    if (!st.finished)
        finish_order(st.total);
    st.finished = 1;
    clear_table();
}

void command(char a, char b, const char *packet, int len)
{
    if (a == 'A' && b == 'T')
        send_ack("OK");
    else if (a == 'S' && b == 'F')
        send_ack("OKOKOKOK");
    else if ((a == 'D' && b == 'O') || (a == 'O' && b == 'P') || (a == 'T' && b == 'C') || (a == 'M' && b == 'C'))
        return;
    else if (a == 'O' && b == 'S')
        start_order();
    else if (a == 'O' && b == 'X')
        end_order();
    else {
        std::string shown;
        for (int i = 0; i < len && packet[i]; i++)
            shown += isprint((unsigned char)packet[i]) ? packet[i] : '.';
        ERRLOG_report("Unknown command '~%c' in packet %s", isprint((unsigned char)a) ? a : '.', shown.c_str());
        send_ack("OK");
    }
}

} // namespace

void MIC31_parse_line(const char *text, int n, int kind, SCREEN_ITEM *line)
{
    memset(line, 0, sizeof *line);
    int i = 0;
    if (n > 0 && text[0] == ':')
        i = 1;
    else {
        const char *colon = static_cast<const char *>(memchr(text, ':', size_t(n)));
        i = colon ? int(colon - text) + 1 : n;
    }
    while (i < n && text[i] == ' ')
        i++;
    int qty_end = i;
    while (qty_end < n && isdigit((unsigned char)text[qty_end]))
        qty_end++;
    line->qty = atoi_n(text + i, qty_end - i);
    i = qty_end;
    while (i < n && text[i] == ' ')
        i++;
    const int desc = i;
    clear_strncpy(line->text, sizeof line->text, text + desc, size_t(n - desc < 25 ? n - desc : 25));
    rtrim(line->text);
    int at = desc + 25;
    if (at < n) {
        int read = read_amount(text + at, n - at, &line->price, nullptr);
        // A '-' at the amount's place or right after its digits marks a discount.
        if (text[at] == '-' || line->price < 0 || (at + read < n && text[at + read] == '-')) {
            line->price = discount_price(line->price);
            kind = 9;
        }
    }
    line->kind = kind;
}

void MIC31_reset(void)
{
    st = {};
    st.count = 1;
}

void MIC31_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, unsigned(len));
    const char *end = packet + len;
    const char *etx = static_cast<const char *>(memchr(packet, ETX, size_t(len)));
    const char *rec_end = etx ? etx : end;
    for (const char *p = packet; p < end && *p != ETX && memchr(p, STX, size_t(end - p));) {
        if (p + 1 < end && p[1] == 'W') {
            const char *stop = static_cast<const char *>(memchr(p + 1, ETX, size_t(end - p - 1)));
            Record r = {p + 1, int((stop ? stop : rec_end) - (p + 1))};
            if (parse_record(r)) {
                send_order();
                return;
            }
            p++;
        } else if (p + 1 < end && p[1] == '~') {
            command(p + 2 < end ? p[2] : '\0', p + 3 < end ? p[3] : '\0', packet, len);
            p += 4;
        } else
            p++;
    }
}

const XLT_PROGRAM MIC31_PROGRAM = {"zvmic37_v31_ser", "3.1", XLT_ASSEMBLE_BASIC, 0, MIC31_dispatch, nullptr};
