// zvmic24's screen feed.
#include "translators/pos/mic24/mic24.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "runtime/kwz.h" // str_escape_c
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int
#include "translators/framework/textutil.h"

namespace {

// Works out an order's line changes from a feed that only rewrites screen rows. assemble_packets()
// collects bytes from STX to ETX, ProcessPacket() cuts them into records, and write_row() fills
// S.current. The total row triggers compare_screens(), which starts an order or finds the line
// that came or went since S.previous and passes it to add_row() or remove_row(). The current
// screen then becomes the previous one, and tax and total follow. A 'C' record finishes the order
// and empties both screens and the line list. All state lives in S between calls.
constexpr char STX = 0x02, ETX = 0x03;
constexpr int TAX_ROW = 11, TOTAL_ROW = 12;
constexpr int DESC_LEN = 15, CONDIMENT_LEN = 22;

// The program's own list of the order's lines, in the order they first
// appeared; current is the item condiments attach to.
struct ScreenNode {
    // The line's index in the engine's records; condiments are sent under the id of their item.
    int32_t id;
    ScreenRow row;
    ScreenNode *prev, *next;
};

struct State {
    ScreenRow current[MIC24_ROWS];
    // The screen as it stood at the last total row.
    ScreenRow previous[MIC24_ROWS];
    // Index from 0 of the row written last, blank or not; compare_screens() looks no further down
    // than this.
    int last_row = 0;
    ScreenNode *head = nullptr, *tail = nullptr, *cur = nullptr;
    int nodes = 0;
    int order_active = 0;
    int order_no = 0;
    int next_id = 1;
    int32_t tax = 0, total = 0;
    std::string collected; // from a packet's first STX
    bool oversize_logged = false;
    bool full_logged = false;
};

State S;

// POS text for a log line: control bytes escaped.
std::string escaped(const char *text)
{
    char out[4 * sizeof(ScreenRow::desc) + 1];
    size_t n = str_escape_c(out, text, sizeof out - 1);
    out[n] = '\0';
    return out;
}

bool row_empty(const ScreenRow &r) { return r.kind == MIC24_EMPTY; }

// Empty rows among rows last down to 1 of a screen (row 0 is not counted).
int blanks(const ScreenRow *screen, int last)
{
    int n = 0;
    for (int i = last; i >= 1; i--)
        if (row_empty(screen[i]))
            n++;
    return n;
}

void free_nodes(void)
{
    for (ScreenNode *n = S.head; n;) {
        ScreenNode *next = n->next;
        free(n);
        n = next;
    }
    S.head = S.tail = S.cur = nullptr;
    S.nodes = 0;
}

// The description alone identifies a line, so rows with equal text but different prices share one
// node.
ScreenNode *find_node(const char *desc)
{
    for (ScreenNode *n = S.head; n; n = n->next)
        if (!strcmp(n->row.desc, desc))
            return n;
    return nullptr;
}

void unlink_node(ScreenNode *n)
{
    (n->prev ? n->prev->next : S.head) = n->next;
    (n->next ? n->next->prev : S.tail) = n->prev;
    // The current item must not point at freed memory; condiments are ignored until another item
    // is added.
    if (S.cur == n)
        S.cur = nullptr;
    free(n);
    S.nodes--;
}

// An item, modifier or removal record for the engine.
void send_line(int32_t kind, int32_t id, const ScreenRow &row, const char *verb, const char *noun)
{
    OldOrderItem r = {};
    r.used = 1;
    r.st = OLD_ST_ACTIVE;
    r.ndx = id;
    r.cod.type = kind;
    r.cod.order_no = S.order_no;
    r.cod.display_id = 1;
    r.cod.qty = row.qty;
    r.cod.price = row.price;
    // The division is done in whole numbers: a price of 500 for 3 gives 166. A quantity of 0 gives
    // 0 instead of dividing by it.
    r.cod.uprice = row.qty > 0 ? float(row.price / row.qty) : 0.0f;
    snprintf(r.cod.mnemonic, sizeof r.cod.mnemonic, "%.22s", row.desc);
    OLD_trace("INDEX = %d: %s %d %s %s for %d : \n\n\n", id, verb, row.qty, noun, r.cod.mnemonic, row.price);
    pos_handle_item(&r);
}

void add_row(const ScreenRow &row)
{
    if (row.kind == MIC24_ITEM) {
        ScreenNode *n = find_node(row.desc);
        if (n) {
            // The node keeps the running sum while the record carries only this row: a second row
            // of 1 at 199 makes the node 2 at 398 but sends 1 at 199 under the same id.
            n->row.qty = sat_int(int64_t(n->row.qty) + row.qty);
            n->row.price = sat_int(int64_t(n->row.price) + row.price);
        } else {
            // The limit applies to new descriptions only; a row whose text is already listed is
            // still added to its node.
            if (S.nodes >= OLD_ORDER_MAX) {
                if (!S.full_logged)
                    ERRLOG_report("order of %d lines is full: new lines dropped", S.nodes);
                S.full_logged = true;
                return;
            }
            n = static_cast<ScreenNode *>(calloc(1, sizeof *n));
            if (!n) {
                ERRLOG_report("Not enough memory for this operation!");
                exit(255);
            }
            n->id = S.next_id++;
            n->row = row;
            n->prev = S.tail;
            (S.tail ? S.tail->next : S.head) = n;
            S.tail = n;
            S.nodes++;
        }
        S.cur = n;
        send_line(ZV_COD_ORDER_ITEM, n->id, row, "Add", "OrderItem");
    } else if (row.kind == MIC24_CONDIMENT) {
        if (S.cur)
            send_line(ZV_COD_ORDER_MODIFIER, S.cur->id, row, "Add", "Condiment");
        else
            OLD_trace("condiment %s before any item ignored\n", row.desc);
    }
}

void remove_row(const ScreenRow &row)
{
    ScreenNode *n = find_node(row.desc);
    if (!n) {
        ERRLOG_report("Error: could not delete item\n qty  : %d\n desc : %s\n price: %d", row.qty,
                      escaped(row.desc).c_str(), row.price);
        return;
    }
    // Taken before the node may be freed below, since the record sent afterwards needs it.
    int32_t id = n->id;
    n->row.qty = sat_int(int64_t(n->row.qty) - row.qty);
    n->row.price = sat_int(int64_t(n->row.price) - row.price);
    // The engine clears its line once nothing is left of it: so does the list.
    if (n->row.qty <= 0)
        unlink_node(n);
    send_line(ZV_COD_ORDER_CLEAR, id, row, "Remove", "OrderItem");
}

void start_order(void)
{
    S.order_active = 1;
    // Numbers run from 1 to 100 and then begin again at 1.
    S.order_no = S.order_no >= 100 ? 1 : S.order_no + 1;
    S.next_id = 1;
    S.full_logged = false;
    pos_start_order(S.order_no);
    OLD_trace("Starting New Order # %d.\n\n", S.order_no);
    // From the top down, so each item becomes S.cur before the condiments below it. add_row()
    // ignores empty rows.
    for (const ScreenRow &row : S.current)
        add_row(row);
}

// The one line a total row adds or removes, from the current screen against
// the previous one.
void compare_screens(void)
{
    if (!S.order_active) {
        start_order();
        return;
    }
    // This compares every byte, also those behind a description's end, which is why write_row()
    // zeroes a description before filling it.
    if (!memcmp(S.current, S.previous, sizeof S.current)) {
        OLD_trace("Lists are identical--do nothing\n\n\n");
        return;
    }
    const ScreenRow *cur = S.current, *prev = S.previous;
    int R = S.last_row;
    // With the blank rows at the bottom, R minus the count is the index of the last filled row: R
    // = 5 with 2 blanks gives row 3.
    int b_cur = blanks(cur, R), b_prev = blanks(prev, R);
    if (b_cur > b_prev) { // a line went away
        // Walks up both screens from their last filled rows while the texts agree. With R = 2,
        // COLA, FRIES, PIE becoming COLA, PIE gives c = 1 and p = 2; PIE matches, then COLA
        // differs from FRIES, so row 1 of the previous screen is removed. p starts below c on the
        // screen, so it stays in range while c does.
        int c = R - b_cur, p = R - b_prev;
        while (c >= 0 && !strcmp(cur[c].desc, prev[p].desc)) {
            c--;
            p--;
        }
        // The first row that differs, or the top row when none does: its
        // item (or the item above its condiments) went away.
        int k = c >= 0 ? p : 0;
        // A condiment leads up to the item above it. When no row differed, only the top row is
        // considered, and nothing is removed if that is no item.
        while (k >= 0 && prev[k].kind != MIC24_ITEM)
            k = c >= 0 ? k - 1 : -1;
        if (k >= 0)
            remove_row(prev[k]);
    } else if (b_cur == 0 && b_prev == 0) { // a full screen that scrolled
        // A change to the top row also ends here when R is 0, because blanks() does not count row
        // 0.
        add_row(cur[R]);
    } else if (b_cur == b_prev) {
        // With equal counts above 0, the row above the last written one is tried first, then the
        // top row. Text on the current screen means an added line; text only on the previous one
        // means a removed line.
        if (R >= 1 && !row_empty(cur[R - 1]))
            add_row(cur[R - 1]);
        else if (R >= 1 && !row_empty(prev[R - 1]))
            remove_row(prev[R - 1]);
        else if (!row_empty(prev[0]))
            remove_row(prev[0]);
        else if (!row_empty(cur[0]))
            add_row(cur[0]);
        else
            OLD_trace("Unsure what to do\n");
    } else { // a line appeared
        // The first row below the old lines: with R = 5 and 3 blanks before, rows 0 to 2 were
        // filled and the new line is in row 3.
        add_row(cur[R - b_prev + 1]);
    }
}

void send_total(int32_t price, int32_t kind)
{
    ZV_COD cod = {};
    cod.order_no = S.order_no;
    cod.price = price;
    pos_send_cod(&cod, kind);
}

bool blank_from(const char *rec, int from)
{
    for (int i = from; i < MIC24_ROW_LEN; i++)
        if (rec[i] != ' ')
            return false;
    return true;
}

void write_row(const char *rec, int len)
{
    // The fixed offsets below rely on a record of full length, so one of another length is dropped
    // whole.
    if (len != MIC24_ROW_LEN)
        return;
    int r = atoi_n(rec + 2, 2);
    if (r == TAX_ROW) {
        // Only kept here; it is sent with the next total row.
        S.tax = mic24_amount(rec + 25, 5);
    } else if (r == TOTAL_ROW) {
        S.total = mic24_amount(rec + 25, 5);
        // Must run before the copy below, which overwrites the screen it compares against.
        compare_screens();
        memcpy(S.previous, S.current, sizeof S.current);
        // Rows not written again before the next total row count as empty.
        memset(S.current, 0, sizeof S.current);
        send_total(S.tax, ZV_COD_ORDER_TAX);
        OLD_trace("TAX   = %d\n", S.tax);
        send_total(S.total, ZV_COD_ORDER_TOTAL);
        OLD_trace("TOTAL = %d\n\n\n", S.total);
    } else if (r >= 1 && r <= MIC24_ROWS) {
        S.last_row = r - 1;
        ScreenRow &row = S.current[r - 1];
        if (blank_from(rec, 6)) {
            row = ScreenRow{};
        } else if (rec[9] == ' ' && rec[10] == ' ') {
            // Two blanks where an item's description begins mark a condiment, whose text starts
            // one byte earlier than an item's.
            memset(row.desc, 0, sizeof row.desc);
            memcpy(row.desc, rec + 8, CONDIMENT_LEN);
            row.kind = MIC24_CONDIMENT;
        } else {
            // A price of 10.00 or more begins one byte earlier.
            int from = rec[25] >= '0' && rec[25] <= '9' ? 25 : 26;
            row.price = mic24_amount(rec + from, MIC24_ROW_LEN - from);
            row.qty = atoi_n(rec + 6, 2);
            memset(row.desc, 0, sizeof row.desc);
            memcpy(row.desc, rec + 9, DESC_LEN);
            rtrim(row.desc);
            // A single blank keeps an item without text different from an empty row when
            // compare_screens() compares descriptions.
            if (!row.desc[0])
                row.desc[0] = ' ';
            row.kind = MIC24_ITEM;
        }
    }
}

void finish_order(void)
{
    // A 'C' with no active order changes nothing, so a repeated one sends no second finish.
    if (!S.order_active)
        return;
    send_total(S.total, ZV_COD_ORDER_FINISH);
    OLD_trace("FinishOrder!\n\n\n");
    S.order_active = 0;
    memset(S.current, 0, sizeof S.current);
    memset(S.previous, 0, sizeof S.previous);
    free_nodes();
}

void trace_packet(const char *packet, int n)
{
    if (!debug_level)
        return;
    std::string text;
    char hex[8];
    for (int i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(packet[i]);
        if (c >= 0x20 && c <= 0x7e) {
            text += char(c);
        } else {
            snprintf(hex, sizeof hex, "(%02x)", c);
            text += hex;
        }
    }
    OLD_trace("%s\n", text.c_str());
}

} // namespace

int32_t mic24_amount(const char *field, int width)
{
    // With a point the value is already in cents; 12 read without one becomes 1200. The product is
    // formed in 64 bits and then limited by sat_int().
    int cents = 0, point = 0;
    read_amount(field, width, &cents, &point);
    return point ? cents : sat_int(int64_t(cents) * 100); // whole currency units
}

void ProcessPacket(const char *packet, int n)
{
    trace_packet(packet, n);
    int unknown = 0;
    for (int i = 0; i < n && packet[i] != ETX;) {
        // Starting one byte on skips the record's own STX and makes every pass advance, even on an
        // empty record.
        int end = i + 1;
        while (end < n && packet[end] != STX && packet[end] != ETX)
            end++;
        int len = end - i;
        char letter = i + 1 < n ? packet[i + 1] : '\0';
        switch (letter) {
        case 'W':
            write_row(packet + i, len);
            break;
        case 'E':
            OLD_trace("ERASE COMMAND RECEIVED!\n");
            break;
        case 'C':
            finish_order();
            break;
        default:
            OLD_trace("st[1] = %02x.\n", static_cast<unsigned char>(letter));
            // Counted over the whole packet, not in a row; at the limit the rest of the packet is
            // dropped.
            if (++unknown >= MIC24_UNKNOWN_MAX) {
                ERRLOG_report("ERROR: Endless loop in ProcessPacket aborted.");
                return;
            }
            break;
        }
        i = end; // the next record begins at its STX
    }
}

void assemble_packets(const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; i++) {
        char c = char(bytes[i]);
        if (c == '\0')
            continue; // the feed is text
        if (S.collected.empty() && c != STX)
            continue; // between packets
        S.collected += c;
        if (c == ETX) {
            ProcessPacket(S.collected.data(), int(S.collected.size()));
            S.collected.clear();
            S.oversize_logged = false;
        } else if (S.collected.size() >= size_t(MIC24_PACKET_MAX)) {
            // No room left for the ETX: it was lost. Go on from the next record.
            if (!S.oversize_logged)
                ERRLOG_report("packet longer than %d bytes: records dropped up to the next STX", MIC24_PACKET_MAX);
            S.oversize_logged = true;
            // The search skips the STX at position 0, so at least one byte goes and the buffer
            // falls below the limit. Without another STX it is emptied, and collecting waits for
            // the next one.
            size_t next = S.collected.find(STX, 1);
            S.collected.erase(0, next == std::string::npos ? S.collected.size() : next);
        }
    }
}

int mic24_order_no(void) { return S.order_no; }

int mic24_collected(void) { return int(S.collected.size()); }

void mic24_reset(void)
{
    // The nodes are freed first, because the assignment below overwrites the only pointers to
    // them.
    free_nodes();
    S = State{};
}
