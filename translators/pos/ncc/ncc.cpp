// zvncc's text calls.
#include "translators/pos/ncc/ncc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/framer.h"
#include "runtime/errlog.h"
#include "translators/framework/old/debug_hooks.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int

namespace {

// Turns framed text calls into COD records. Bytes given to ncc_input go to the framer, which hands
// frames to deliver; there the text between STX and ETX is copied out and passed to ncc_call,
// which picks the command and reads its arguments in turn. The total is kept between calls,
// because FinishOrder reads no arguments and sends the last total seen. ncc_start has to run
// first: without a framer, input is dropped.
const char *const names[] = {"CancelOrder",  "ClearItem",     "ClearOrder",    "FinishOrder", "ItemCondiment",
                             "ItemDiscount", "ItemModifier",  "OrderDiscount", "OrderItem",   "OrderTax",
                             "OrderTotal",   "StartNewOrder", "VoidItem"};

FRAMER *framer;
int32_t tax, total;

// The call's fields in turn: the command word, then the arguments; empty
// once the text is used up.
struct Fields {
    const char *p;
    std::string next(void)
    {
        size_t n = strcspn(p, ",()");
        std::string field(p, n);
        p += n;
        // At the terminating NUL p stays put, so further calls return empty strings instead of
        // reading past the text.
        if (*p)
            p++;
        return field;
    }
    // atoi's reading (blanks, a sign, digits), saturated instead of wrapped.
    int32_t number(void)
    {
        std::string f = next();
        const char *s = f.c_str();
        while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
            s++;
        bool minus = *s == '-';
        if (*s == '-' || *s == '+')
            s++;
        int64_t v = 0;
        // Digits stop counting once v passes INT32_MAX, so v stays below 21474836480 and cannot
        // overflow 64 bits, however long the number is.
        for (; *s >= '0' && *s <= '9'; s++)
            if (v <= INT32_MAX)
                v = v * 10 + (*s - '0');
        return sat_int(minus ? -v : v);
    }
    void text(char *mnemonic) { snprintf(mnemonic, ZV_COD_MNEMONIC_SIZE, "%s", next().c_str()); }
};

void deliver(const unsigned char *frame, int len)
{
    // STX, text, ETX, LRC: the text runs from after the STX to the ETX.
    const void *etx = len > 1 ? memchr(frame + 1, 0x03, size_t(len - 1)) : nullptr;
    if (!etx) {
        ERRLOG_report("no ETX found in message");
        return;
    }
    // n is at most len - 2, so the copy and its NUL fit as long as a frame has no more than
    // NCC_FRAME_MAX + 2 bytes.
    char text[NCC_FRAME_MAX + 1];
    size_t n = size_t(static_cast<const unsigned char *>(etx) - (frame + 1));
    memcpy(text, frame + 1, n);
    text[n] = '\0';
    debug_hook3(text, int(n));
    ncc_call(text);
}

} // namespace

NCC_COMMAND ncc_command(const char *word)
{
    size_t n = strlen(word);
    // strncmp over zero characters matches anything, so without this test an empty word would be
    // CancelOrder.
    if (n == 0)
        return NCC_NONE;
    // The table must keep the order of NCC_COMMAND, as entry i stands for value i + 1. The first
    // match wins: "OrderT" is OrderTax, not OrderTotal.
    for (int i = 0; i < int(sizeof names / sizeof names[0]); i++)
        if (!strncmp(names[i], word, n))
            return NCC_COMMAND(i + 1);
    return NCC_NONE;
}

void ncc_call(const char *text)
{
    OLD_trace("received this packet %s\n", text);
    Fields f = {text};
    OldOrderItem r = {};
    r.used = 1;
    r.st = OLD_ST_ACTIVE;
    ZV_COD &cod = r.cod;
    switch (ncc_command(f.next().c_str())) {
    case NCC_NONE:
        break;
    case NCC_CANCEL_ORDER:
        OLD_trace("Cancel Order\n");
        pos_cancel_order();
        break;
    case NCC_CLEAR_ITEM:
        OLD_trace("Clear Item\n");
        break;
    case NCC_CLEAR_ORDER:
        OLD_trace("Clear Order\n");
        pos_clear_order();
        pos_send_cod(&cod, ZV_COD_CLEAR_ORDER);
        break;
    case NCC_FINISH_ORDER:
        OLD_trace("Finish Order\n");
        cod.price = total;
        pos_send_cod(&cod, ZV_COD_ORDER_FINISH);
        break;
    case NCC_ITEM_CONDIMENT:
        OLD_trace("Item Condiment\n");
        // The first argument is skipped, here and in the other calls that read arguments.
        f.next();
        cod.qty = f.number();
        // A condiment's quantity of 1 goes out as 0; other quantities go out as read.
        if (cod.qty == 1)
            cod.qty = 0;
        cod.price = f.number();
        f.text(cod.mnemonic);
        cod.type = ZV_COD_ORDER_MODIFIER;
        pos_send_cod(&cod, ZV_COD_ORDER_MODIFIER);
        break;
    case NCC_ITEM_DISCOUNT:
        OLD_trace("Item Discount\n");
        break;
    case NCC_ITEM_MODIFIER:
        OLD_trace("Item Modifier\n");
        break;
    case NCC_ORDER_DISCOUNT:
        OLD_trace("Order Discount\n");
        f.next();
        cod.price = OLD_discount_price(f.number());
        f.text(cod.mnemonic);
        cod.type = ZV_COD_ORDER_DISCOUNT;
        pos_send_cod(&cod, ZV_COD_ORDER_DISCOUNT);
        break;
    case NCC_ORDER_ITEM:
        OLD_trace("Order Item: \n");
        f.next();
        cod.qty = f.number();
        cod.price = f.number();
        f.text(cod.mnemonic);
        // The price read is that of the whole row: "OrderItem(1,2,350,Fries)" has quantity 2 and
        // price 350, so the unit price is 175.
        cod.uprice = cod.qty > 0 ? float(double(cod.price) / cod.qty) : float(cod.price);
        cod.type = ZV_COD_ORDER_ITEM;
        pos_send_cod(&cod, ZV_COD_ORDER_ITEM);
        break;
    case NCC_ORDER_TAX:
        OLD_trace("Order Tax\n");
        f.next();
        tax = f.number();
        cod.price = tax;
        pos_send_cod(&cod, ZV_COD_ORDER_TAX);
        break;
    case NCC_ORDER_TOTAL:
        OLD_trace("Order Total\n");
        f.next();
        total = f.number();
        cod.price = total;
        pos_send_cod(&cod, ZV_COD_ORDER_TOTAL);
        break;
    case NCC_START_NEW_ORDER:
        OLD_trace("Start New Order\n");
        pos_new_order();
        // Without this, a finish before any OrderTotal would send the previous order's total.
        tax = total = 0;
        break;
    case NCC_VOID_ITEM:
        OLD_trace("Void Item\n");
        break;
    }
}

int ncc_start(void)
{
    framer = OLD_text_call_framer(NCC_FRAME_MAX, deliver);
    if (!framer)
        return -1;
    tax = total = 0;
    return 0;
}

void ncc_input(const unsigned char *bytes, int n)
{
    if (framer)
        FRAMER_feed(framer, bytes, n);
}

void ncc_reset(void)
{
    if (framer)
        FRAMER_destructor(framer);
    // Null turns later input into a no-op and keeps a second reset from destroying the framer
    // twice.
    framer = nullptr;
    tax = total = 0;
}
