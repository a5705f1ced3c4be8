// Micros 3700 v4.0 over TCP: each STX .. ETX packet holds one command, named
// at its start, with its fields in fixed columns after the name. Lines go to
// the order model as they come; RefreshOrder sends the whole order.
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"
#include "translators/pos/micros3700/micros.h"

namespace {

struct MIC40_STATE {
    int open;
    int order_no;
    int tax;
    int total;
};
MIC40_STATE st;

// The command text: from the byte after the STX up to the ETX.
struct Text {
    const char *p;
    int n;
    // The field at columns [col, col + width), cut at the end of the text.
    int amount(int col, int width) const
    {
        return col < n ? MIC_amount(p + col, width < n - col ? width : n - col) : 0;
    }
    int number(int col, int width) const { return col < n ? atoi_n(p + col, width < n - col ? width : n - col) : 0; }
};

void start(const Text &)
{
    if (st.open)
        return;
    st.order_no = st.order_no >= 99 ? 1 : st.order_no + 1;
    st.open = 1;
    start_new_order(st.order_no);
    st.tax = st.total = 0;
}

void finish(const Text &t)
{
    if (!st.open)
        return;
    st.total = t.amount(15, 10);
    finish_order(st.total);
    st.open = 0;
}

// Ends an open order with a total of 0; without one there is nothing to cancel.
void cancel(const Text &)
{
    if (!st.open) {
        trace_debug("CancelOrder with no order open\n");
        return;
    }
    st.tax = st.total = 0;
    finish_order(0);
    st.open = 0;
}

void refresh(const Text &t)
{
    st.tax = t.amount(15, 10);
    st.total = t.amount(25, 10);
    order_tax(st.tax);
    order_total(st.total);
    update_order_screen();
}

SCREEN_ITEM item_line(const Text &t, int kind)
{
    SCREEN_ITEM line = {};
    line.qty = t.number(21, 3);
    if (t.n > 24)
        clear_strncpy(line.text, sizeof line.text, t.p + 24, size_t(t.n - 24 < 30 ? t.n - 24 : 30));
    line.price = t.amount(54, 10);
    line.kind = kind;
    return line;
}

void item(const Text &t)
{
    SCREEN_ITEM line = item_line(t, 1);
    order_item(&line);
}

void modifier(const Text &t)
{
    SCREEN_ITEM line = item_line(t, 6);
    item_condiment(&line);
}

void discount(const Text &t)
{
    SCREEN_ITEM line = item_line(t, 9);
    line.price = discount_price(line.price);
    item_discount(&line);
}

void clear(const Text &) { clear_order(); }

const struct {
    const char *name;
    void (*run)(const Text &);
} COMMANDS[] = {
    {"StartOrder", start}, {"FinishOrder", finish},    {"CancelOrder", cancel},     {"RefreshOrder", refresh},
    {"OrderItem", item},   {"ItemModifier", modifier}, {"OrderDiscount", discount}, {"ClearOrder", clear},
};

} // namespace

void MIC40_reset(void) { st = {}; }

void MIC40_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, unsigned(len));
    const char *etx = static_cast<const char *>(memchr(packet + 1, ETX, size_t(len - 1)));
    Text t = {packet + 1, int((etx ? etx : packet + len) - (packet + 1))};
    t.n = int(strnlen(t.p, size_t(t.n)));
    for (auto &c : COMMANDS) {
        size_t name_len = strlen(c.name);
        if (size_t(t.n) >= name_len && memcmp(t.p, c.name, name_len) == 0) {
            c.run(t);
            return;
        }
    }
    ERRLOG_report("Unrecognized command in packet: %s", std::string(t.p, size_t(t.n)).c_str());
}

const XLT_PROGRAM MIC40_PROGRAM = {"zvmic37_v40_tcp", "4.0", XLT_ASSEMBLE_BASIC, 0, MIC40_dispatch, nullptr};
