// Fasfax 8.30 packets to COD records, without an OrderScreen: every line
// record is sent as it comes, followed by the order's tax and total.
#include "translators/pos/fasfax/fasfax.h"

#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/zvwire.h"
#include "translators/framework/options.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"

namespace {

struct FASFAX_STATE {
    int order_open;
    int order_no;     // 1 .. 99, 0 before the first order
    int line_counter; // item_id of the last line sent
};
FASFAX_STATE st;

// Record bytes each command reads: a shorter record is refused whole.
int record_needs(int command)
{
    switch (command) {
    case 10:
    case 11:
        return 57; // tax and total at 43
    case 13:
        return 60; // tax and total at 46
    case 14:
        return 26; // tax and total at 12
    case 15:
        return 31; // total at 24
    case 19:
        return 1;
    default:
        return 0;
    }
}

// Every record of one order carries that order's number.
void send_tax_total(const char *t)
{
    ZV_COD cod{};
    cod.type = ZV_COD_ORDER_TAX;
    cod.order_no = st.order_no;
    cod.price = atoi_n(t, 7);
    send_cod(&cod);
    cod = ZV_COD{};
    cod.type = ZV_COD_ORDER_TOTAL;
    cod.order_no = st.order_no;
    cod.price = atoi_n(t + 7, 7);
    send_cod(&cod);
    st.order_open = 1;
}

void send_line(int kind, int qty, int price, const char *text)
{
    trace_debug("item->desc=%s\n", text);
    ZV_COD cod{};
    cod.item_id = ++st.line_counter;
    cod.type = kind;
    cod.qty = qty;
    cod.price = price;
    cod.order_no = st.order_no;
    clear_strcpy(cod.mnemonic, sizeof cod.mnemonic, text);
    send_cod(&cod);
}

// width characters at t, trailing blanks removed (and leading ones too when lead).
void field_text(char *out, const char *t, int width, bool lead)
{
    clear_strncpy(out, size_t(width) + 1, t, size_t(width));
    if (lead)
        trim(out);
    else
        rtrim(out);
}

void start_order(void)
{
    st.order_no = st.order_no >= 99 ? 1 : st.order_no + 1;
    send_order_start(st.order_no);
    st.line_counter = 0;
}

} // namespace

int FASFAX_bcd(unsigned char byte)
{
    int tens = byte >> 4, units = byte & 15;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}

void FASFAX_reset(void) { st = FASFAX_STATE{}; }

void FASFAX_dispatch(const char *packet, int len, int)
{
    if (len < 3)
        return;
    const char *r = packet + 2;
    const int record_len = len - 3; // without STX, the command byte and ETX
    dump_packet(r, 0);
    const int command = FASFAX_bcd((unsigned char)packet[1]);
    const int needs = record_needs(command);
    if (record_len < needs) {
        ERRLOG_report("Fasfax record of command %d has %d bytes, %d needed: skipped", command, record_len, needs);
        return;
    }
    char text[40];
    switch (command) {
    case 10:
        field_text(text, r + 13, 23, false);
        send_line(ZV_COD_ORDER_MODIFIER, atoi_n(r, 3), 0, text);
        send_tax_total(r + 43);
        break;
    case 11:
        if (!st.order_open)
            start_order();
        field_text(text, r + 10, 26, true);
        send_line(ZV_COD_ORDER_ITEM, atoi_n(r, 3), atoi_n(r + 3, 7), text);
        send_tax_total(r + 43);
        break;
    case 13:
        field_text(text, r + 3, 36, true);
        send_line(ZV_COD_ORDER_MODIFIER, atoi_n(r, 3), 0, text);
        send_tax_total(r + 46);
        break;
    case 14:
        // The amount's digits end where the tax begins: a 7-digit read would
        // take the tax's leading zeros as well (a hundred times the discount).
        // Discounts are negative, as in every translator.
        send_line(ZV_COD_ORDER_DISCOUNT, 0, -abs(atoi_n(r + 7, 5)), "Discount");
        send_tax_total(r + 12);
        break;
    case 15: {
        ZV_COD cod{};
        cod.type = ZV_COD_ORDER_FINISH;
        cod.price = atoi_n(r + 24, 7);
        cod.order_no = st.order_no;
        send_cod(&cod);
        st.order_open = 0;
        st.line_counter = 0;
        break;
    }
    case 16:
        // A cancelled order is over: the next item starts a new one.
        cancel_order();
        st.order_open = 0;
        st.line_counter = 0;
        break;
    case 19:
        if (FASFAX_bcd((unsigned char)r[0]) == 11) {
            ZV_COD cod{};
            cod.type = ZV_COD_CLEAR_ORDER;
            cod.order_no = st.order_no;
            send_cod(&cod);
            st.line_counter = 0;
        }
        break;
    case 12:
    case 17:
    case 18:
        break;
    default:
        trace_debug("Unknown command!: %s\n", r);
        break;
    }
}
