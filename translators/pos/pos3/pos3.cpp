// The ENQ/ETX screen-message parser of zvpos3ev.
#include "translators/pos/pos3/pos3.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "translators/framework/hublink.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int

namespace {

// Collects incoming bytes into one message buffer and turns finished messages into order-list
// calls or COD records. pos3_input splits the stream at ENQ and ETX and hands the text to parse,
// which picks a handler by the second character. The handlers share S: one reused item, the row of
// the last item, the index stored for each row, and the running tax and total.
constexpr unsigned char ENQ = 0x05, ETX = 0x03, ACK = 0x06;
// Text past this length is dropped, yet ENQ and ETX are still recognised, so an overlong message
// ends normally.
constexpr size_t MESSAGE_MAX = 1023;
constexpr int ROWS = 10;

struct State {
    std::string msg;
    OldOrderItem item;
    int order_counter = 1;
    int last_item_row = 0;
    int32_t row_ids[ROWS] = {};
    int32_t tax = 0, total = 0;
};

State S;

void ack(void)
{
    if (xlt_hub)
        ZVCLIENT_send(xlt_hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, nullptr, &ACK, 1);
}

// Reading past the end gives NUL, so the fields of a short message fail the digit test instead of
// reaching outside the buffer.
char at(size_t i) { return i < S.msg.size() ? S.msg[i] : '\0'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Two decimal digits at i; -1 when they are not digits.
int two_digits(size_t i)
{
    char a = at(i), b = at(i + 1);
    return digit(a) && digit(b) ? (a - '0') * 10 + (b - '0') : -1;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ')
        p++;
    return p;
}

// The line text at offset 7: quantity, description, price.
void read_line(int row, int col)
{
    OldOrderItem &r = S.item;
    r.ndx = row;
    const char *p = skip_blanks(S.msg.c_str() + (S.msg.size() > 7 ? 7 : S.msg.size()));
    int64_t qty = 0;
    // Digits stop adding up once the value reaches INT32_MAX but are still consumed, so the
    // description starts after them and the 64-bit sum cannot overflow.
    for (; digit(*p); p++)
        if (qty < INT32_MAX)
            qty = qty * 10 + (*p - '0');
    r.cod.qty = sat_int(qty);
    p = skip_blanks(p);
    std::string text;
    // The first eight characters may include digits, so a name such as 7UP survives; after them
    // the first digit starts the price. "2 COKE      1.50" gives quantity 2, "COKE" and 150.
    for (int n = 0; n < 8 && *p && *p != '\t'; n++)
        text += *p++;
    for (; *p && !digit(*p); p++)
        if (*p != '\t')
            text += *p;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    snprintf(r.cod.mnemonic, sizeof r.cod.mnemonic, "%s", text.c_str());
    r.cod.price = pos3_amount(p, &p);
    OLD_trace("First Price Calucaltion in Finish Order is: %i \n", r.cod.price);
    if (col == 1)
        S.last_item_row = row;
    if (r.cod.price == 0) {
        OLD_trace("No Price\n");
        const char *free_at = strstr(r.cod.mnemonic, "FREE");
        if (free_at) {
            r.cod.type = ZV_COD_ITEM_DISCOUNT;
            snprintf(r.cod.mnemonic, sizeof r.cod.mnemonic, "Promotion");
            // A text that begins with FREE is tied to the last column 1 row; FREE further in keeps
            // the line's own row.
            r.ndx = free_at == r.cod.mnemonic ? S.last_item_row : row;
        }
    }
    // Runs after the promotion test, so a FREE line without a price stays a discount even in
    // column 3.
    if (col == 3 && r.cod.type == ZV_COD_ORDER_ITEM) {
        r.cod.type = ZV_COD_ORDER_MODIFIER;
        r.ndx = S.last_item_row;
    }
}

// Tax at offset 8, total after the next ':'.
void read_totals(void)
{
    const char *p = skip_blanks(S.msg.c_str() + (S.msg.size() > 8 ? 8 : S.msg.size()));
    S.tax = pos3_amount(p, &p);
    // The search starts where the tax amount ended; without a ':' the total becomes 0.
    const char *colon = strchr(p, ':');
    S.total = colon ? pos3_amount(skip_blanks(colon + 1), &p) : 0;
}

void row_line(int row, int col)
{
    if (row == 10 && col == 24) {
        read_totals();
        ZV_COD cod = {};
        cod.price = S.tax;
        pos_send_cod(&cod, ZV_COD_ORDER_TAX);
        cod.price = S.total;
        pos_send_cod(&cod, ZV_COD_ORDER_TOTAL);
        return;
    }
    S.item.cod.type = ZV_COD_ORDER_ITEM;
    read_line(row, col);
    if (S.item.cod.type == ZV_COD_ORDER_ITEM) {
        // An item line for a row already held clears that record's chains before it is handled;
        // modifier and promotion lines leave them alone.
        if (OldOrderItem *old = pos_find_item(OLD_FIND_NDX, OLD_ST_ACTIVE, &S.item.ndx)) {
            OLD_trace("Clear Modifiers on %s (item #: %i)\n", old->cod.mnemonic, old->ndx);
            pos_clear_chains(old);
        }
    }
    pos_handle_item(&S.item);
    // For a modifier read_line has set ndx to the last item's row, not its own. Row 10 and the -1
    // of unreadable digits fall outside the table.
    if (row >= 0 && row < ROWS)
        S.row_ids[row] = S.item.ndx;
}

void finish(int row, int col)
{
    if (row == 10 && col == 24) {
        read_totals();
        S.item.cod.price = S.total;
        OLD_trace("Finish Order Sending Total of: %li \n", long(S.total));
    } else {
        read_line(row, col);
        OLD_trace("Else - Finish Order Sending Total of: %i \n", S.item.cod.price);
    }
    pos_send_cod(&S.item.cod, ZV_COD_ORDER_FINISH);
}

void erase(void)
{
    int r = two_digits(2);
    if (r < 1 || r > ROWS)
        return;
    // The number counts from the far end of the table: 10 gives row 0 and 3 gives row 7. The check
    // above also rejects -1.
    int32_t row = ROWS - r;
    int32_t id = S.row_ids[row];
    OLD_trace("Removing item %i on Row: %i\n", id, row);
    OldOrderItem *x = pos_find_item(OLD_FIND_NDX, OLD_ST_ACTIVE, &id);
    if (!x)
        return;
    OLD_trace("Item found.  Deleting %s\n", x->cod.mnemonic);
    pos_delete_item(x, x->cod.qty);
    for (LIST_NODE *n = pos_records(); n; n = n->next) {
        OldOrderItem *rec = static_cast<OldOrderItem *>(n->data);
        // With row 4, a record at 6 moves to 5 and one at 3 stays.
        if (rec->ndx >= row)
            rec->ndx--;
    }
}

void parse(void)
{
    // Only cod is cleared, so no type, price or text leaks in from the previous message, while the
    // fields pos3_input set once remain.
    S.item.cod = ZV_COD{};
    int row = two_digits(2), col = two_digits(4);
    switch (at(1)) {
    case 'B':
        OLD_trace("Finish Order *\n");
        finish(row, col);
        break;
    case 'C':
        OLD_trace("Start New Order\n");
        pos_start_order(S.order_counter);
        // Order numbers run from 1 to 99 and then start again at 1.
        if (++S.order_counter >= 100)
            S.order_counter = 1;
        S.tax = S.total = 0;
        break;
    case 'M':
        OLD_trace("Rotate\an");
        break;
    case 'S':
        OLD_trace("System Check or Erase Item\n");
        if (at(2) != 'T')
            erase();
        break;
    case 'V':
        OLD_trace("Version\n");
        break;
    case 'W':
        OLD_trace("Item, Tax or Total\n");
        row_line(row, col);
        break;
    default:
        OLD_trace("Unknown %c\n", at(1));
        break;
    }
}

} // namespace

int pos3_amount(const char *text, const char **end)
{
    const char *p = text;
    int64_t whole = 0;
    for (; digit(*p); p++)
        if (whole < INT32_MAX)
            whole = whole * 10 + (*p - '0');
    int64_t cents = 0;
    bool point = *p == '.';
    if (point) {
        p++;
        if (digit(*p)) {
            cents = (*p++ - '0') * 10;
            if (digit(*p))
                cents += *p++ - '0';
            while (digit(*p)) // beyond cents: not counted
                p++;
        }
    }
    if (end)
        *end = p;
    // Without a point the digits are already cents: "15" is 15, but "7." is 700.
    return sat_int(point ? whole * 100 + cents : whole);
}

void pos3_reset(void) { S = State{}; }

void pos3_input(const unsigned char *bytes, int n)
{
    if (S.item.used == 0) {
        S.item.used = 1;
        S.item.st = OLD_ST_ACTIVE;
        S.item.pos_consolidates = 1;
    }
    // S.msg outlives the call, so a message may arrive split over several reads; an ENQ drops
    // whatever was collected before it.
    for (int i = 0; i < n; i++) {
        unsigned char c = bytes[i];
        if (c == ENQ) {
            S.msg.clear();
            ack();
        } else if (c == ETX) {
            OLD_trace("Received: %s\n", S.msg.c_str());
            ack();
            parse();
        } else if (S.msg.size() < MESSAGE_MAX) {
            S.msg += char(c);
        }
    }
}
