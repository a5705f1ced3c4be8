// Aloha 5.25 screen-feed parser.
#include "translators/pos/aloha/aloha.h"

#include <cstdlib>
#include <cstring>

#include "runtime/zvwire.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/screenline.h"

namespace {

constexpr int LINES = ALOHA_FRAME_LINES;
constexpr int DESCRIPTOR_MAX = 30;

// Kept between packets, since a packet may rewrite only some rows. Row r of the screen is index r
// - 1 in both arrays, as in g_feed.frame.
struct ALOHA_STATE {
    SCREEN_ITEM shadow[LINES];    // the lines as the descriptors wrote them
    SCREEN_ITEM last_sent[LINES]; // the Frame at the last send
    int lines_in_use;             // the last row a record of this packet named
    int last_item_price;          // kept from order to order
    int sent_tax, sent_total;
} st;

void start_cmd(void)
{
    trace_debug("Start New Order\n");
    g_feed.order_open = 0; // a start always opens a new order
    memset(st.shadow, 0, sizeof st.shadow);
    // Emptied so that the new order's first screen is compared with blank rows; an order with the
    // same lines and totals as the one before would otherwise count as already sent.
    memset(st.last_sent, 0, sizeof st.last_sent);
    start_order_cmd();
}

void finish_cmd(void)
{
    trace_debug("Got finish order command DD \n");
    if (g_feed.order_open)
        trace_debug("Got finish order command DD1 \n");
    finish_order_cmd();
}

// The number from the second character after sign up to the next '.', and
// the two digits after that '.'; null when there is no point.
const char *sign_amount(const char *sign, int *cents)
{
    const char *point = strchr(sign, '.');
    if (!point)
        return nullptr;
    long long whole = 0;
    // For "+x12.34" the point is at offset 4, so two digits are read from offset 2 and the result
    // is 12 * 100 + 34 = 1234. With the point before offset 3 the whole part stays 0.
    if (point - sign > 2)
        whole = atoi_n(sign + 2, int(point - sign - 2));
    *cents = sat_int(whole * 100 + atoi_n(point + 1, 2));
    return point;
}

// Writes a column 1 text into its row. The price comes in a record of its own, so an item carries
// the last item price until price() replaces it.
void descriptor(int row, const char *text)
{
    SCREEN_ITEM *line = &g_feed.frame[row - 1];
    char trimmed[DESCRIPTOR_MAX + 1] = {};
    memcpy(trimmed, text, strnlen(text, DESCRIPTOR_MAX));
    trim(trimmed);
    if (!trimmed[0]) {
        memset(line, 0, sizeof *line);
        line->price = st.last_item_price;
        return;
    }
    memset(line->text, 0, sizeof line->text);
    memcpy(line->text, trimmed, strlen(trimmed));
    // Tested on the untrimmed text, because the indent tells the two apart: three leading blanks
    // make a condiment, which starts at price 0.
    if (strncmp(text, "   ", 3) != 0) {
        line->kind = ZV_COD_ORDER_ITEM;
        line->price = st.last_item_price;
    } else {
        line->kind = ZV_COD_ORDER_CONDIMENT;
        line->price = 0;
    }
    line->qty = 1;
    st.shadow[row - 1] = *line;
    st.lines_in_use = row;
    if (strncmp(trimmed, "Zentrova E", 10) == 0) {
        trace_debug("End of Order\n");
        finish_order_cmd();
    }
}

// Sets the price of a row whose kind came from its descriptor. Frame and shadow are written
// together, since apply() copies the shadow over the rows in use and would undo a change made to
// the frame alone.
void price(int row, const char *text, int followed)
{
    SCREEN_ITEM *line = &g_feed.frame[row - 1];
    int amount = 0;
    if (followed && strchr(text, '.')) {
        amount = ALOHA_price(text);
        if (strchr(text, '-')) {
            // ALOHA_price loses the sign of amounts under a dollar: " -0.50" comes back as 50.
            // Taking -abs gives -50 here, and still -150 for " -1.50".
            line->price = st.shadow[row - 1].price = -abs(amount);
            line->kind = st.shadow[row - 1].kind = ZV_COD_ORDER_DISCOUNT;
        } else {
            line->price = st.shadow[row - 1].price = amount;
        }
        st.lines_in_use = row;
    }
    // A row just turned into a discount is no longer an item, so its amount does not become the
    // price that later items start with.
    if (line->kind == ZV_COD_ORDER_ITEM)
        st.last_item_price = amount;
}

// Parses one record; 0, or -1 when the rest of the packet is not to be read.
int parse_record(const SCREEN_RECORD *rec, int followed)
{
    if (rec->len == 0 || rec->at[0] != 'W')
        return 0;
    int row = SCREEN_record_row(rec);
    int column = SCREEN_record_column(rec);
    char text[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 5, text, sizeof text);
    if (row == ALOHA_TOTALS_ROW)
        return ALOHA_totals(text, &g_feed.tax, &g_feed.total);
    // These two columns index the frame with row - 1, so they need the range check: row 0 or 16
    // would land outside its 14 lines.
    if ((column == 1 || column == 37) && (row < 1 || row > LINES)) {
        trace_debug("row %d is off the screen\n", row);
        return 0;
    }
    if (column == 1)
        descriptor(row, text);
    else if (column == 37)
        price(row, text, followed);
    else if (row == 8 && column == 15)
        finish_order_cmd();
    return 0;
}

// Reconciles the order list with the total the POS shows. With total 1080, tax 80 and lines adding
// up to 1250, diff is -250 and remove_by_price gets 250; a positive diff goes to add_by_price.
void compare(void)
{
    COMPARE_CTX ctx = SCREENFEED_ctx();
    CompareLists(&ctx);
    long long diff = (long long)g_feed.total - g_feed.tax;
    for (int i = 0; i < ORDERLIST_SIZE && line_used(&g_feed.list[i]); i++)
        diff -= g_feed.list[i].price;
    if (diff == 0) {
        trace_debug("No difference.\n");
        return;
    }
    // The lower bound leaves out INT32_MIN, whose negation would not fit the int passed below.
    if (diff < -INT32_MAX || diff > INT32_MAX) {
        trace_debug("Could not validate order.\n");
        return;
    }
    int matched = diff < 0 ? remove_by_price(&ctx, int(-diff)) : add_by_price(&ctx, int(diff));
    trace_debug(matched ? "Validated Order.\n" : "Could not validate order.\n");
}

void apply(void)
{
    // Taken before the shadow is copied over the frame, which may change the last row.
    int full = line_used(&g_feed.frame[LINES - 1]);
    if (memcmp(g_feed.frame, st.last_sent, sizeof st.last_sent) == 0 && g_feed.tax == st.sent_tax &&
        g_feed.total == st.sent_total)
        return;
    // Only the rows up to the last one this packet named are matched to the shadow; those below
    // stay as the frame has them.
    size_t in_use = sizeof(SCREEN_ITEM) * size_t(st.lines_in_use);
    if (memcmp(g_feed.frame, st.shadow, in_use) != 0)
        memcpy(g_feed.frame, st.shadow, in_use);
    memcpy(st.last_sent, g_feed.frame, sizeof st.last_sent);
    if (full)
        compare();
    else
        copy_frame();
    send_frame();
    update_order_screen();
    st.sent_tax = g_feed.tax;
    st.sent_total = g_feed.total;
}

const XLT_COMMAND COMMANDS[] = {{"DD", finish_cmd}, {"OS", start_cmd}, {nullptr, nullptr}};

} // namespace

// The '=' is searched for only from the tax's point on, so an earlier one is not taken for the
// total's sign. "+x1.25=x12.50" gives tax 125 and total 1250.
int ALOHA_totals(const char *text, int *tax, int *total)
{
    const char *plus = strchr(text, '+');
    const char *point = plus ? sign_amount(plus, tax) : nullptr;
    const char *equals = point ? strchr(point, '=') : nullptr;
    if (!equals || !sign_amount(equals, total))
        return -1;
    return 0;
}

int ALOHA_price(const char *text)
{
    int whole = atoi_n(text, 3);
    // The cents are read only when the first four characters exist, so a shorter text has none. "
    // 5.25" gives 5 and 25, so 525.
    int cents = strnlen(text, 4) == 4 ? atoi_n(text + 4, 2) : 0;
    return whole < 0 ? whole * 100 - cents : whole * 100 + cents;
}

void ALOHA_reset(void)
{
    SCREENFEED_init(LINES, 100, APPLY_PLAIN);
    memset(&st, 0, sizeof st);
}

void ALOHA_dispatch(const char *packet, int len, int)
{
    dump_packet(packet, 0);
    SCREEN_RECORD rec;
    int pos = 0;
    if (!SCREEN_next_record(packet, len, &pos, &rec) || rec.len == 0)
        return;
    if (rec.at[0] == '~') {
        // The commands attached for the POS reach their handlers as in the
        // other screen feeds.
        char command[XLT_PACKET_SIZE];
        SCREEN_record_text(&rec, 1, command, sizeof command);
        call_command(command);
        return;
    }
    if (rec.at[0] != 'W')
        return;
    // A screen packet that finds no order open opens one itself, so no OS command has to come
    // first.
    if (!g_feed.order_open)
        start_cmd();
    trace_debug("\n\n\n");
    st.lines_in_use = 0;
    // A price record is read only when another record follows it.
    SCREEN_RECORD next;
    // Reading one record ahead tells parse_record whether another follows. The last record is
    // still parsed, with more 0, and then the loop ends; a nonzero return, as from a totals row
    // without its signs, ends it early.
    int more = SCREEN_next_record(packet, len, &pos, &next);
    while (parse_record(&rec, more) == 0 && more) {
        rec = next;
        more = SCREEN_next_record(packet, len, &pos, &next);
    }
    if (g_feed.order_open)
        apply();
}

const XLT_PROGRAM ALOHA_PROGRAM = {.name = "zvaloha_v525",
                                   .version = "1.00",
                                   .assemble = XLT_ASSEMBLE_BASIC,
                                   .keepalive = 0,
                                   .dispatch = ALOHA_dispatch,
                                   .commands = COMMANDS,
                                   .loop = XLT_LOOP_BASIC,
                                   .on_start = ALOHA_reset,
                                   .inner_starts = 1,
                                   // A command is read only as a packet's first record.
                                   .opening_letters = "~"};
