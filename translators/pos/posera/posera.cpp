// POSERA 3.2 record translator. Line records carry the row they change, so
// the order is kept as the OrderList, row r in line r - 1, and sent whole
// after every line record with the running tax and total it carries.
#include "translators/pos/posera/posera.h"

#include <cctype>
#include <cstring>
#include <string>
#include <time.h>

#include "runtime/errlog.h"
#include "translators/framework/command.h"
#include "translators/framework/frame.h"
#include "translators/framework/hublink.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/textutil.h"

namespace {

constexpr int RECORD_SEEN = 75; // only the first 75 characters of a record count
constexpr int KIND_DELETED = 99;

// Where the fields of a line record start: at column 0 for an item record
// (second letter I), at column 2 for any other.
struct Layout {
    int row, qty, price, tax, total, desc;
    int qty_w, price_w, tax_w, total_w;
};
Layout layout_of(const char *rec)
{
    int at = rec[1] == 'I' ? 0 : 2;
    return {2 + at, 4 + at, 8 + at, 16 + at, 24 + at, 32 + at, 4, 8, 8, 8};
}

// The field at [col, col + width) of a record n bytes long, as a number.
int number_at(const char *rec, int n, int col, int width)
{
    if (col >= n)
        return 0;
    return atoi_n(rec + col, width < n - col ? width : n - col);
}

std::string printable(const char *text, int n)
{
    std::string s;
    for (int i = 0; i < n && text[i]; i++)
        s += isprint((unsigned char)text[i]) ? text[i] : '.';
    return s;
}

// A damaged feed repeats its malformed records: each kind (its first
// letter) is logged once a minute at most.
bool first_this_minute(char kind)
{
    static long long last[256];
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long at = now.tv_sec + 1; // 0: never logged
    long long &seen = last[(unsigned char)kind];
    if (seen && at - seen < 60)
        return false;
    seen = at;
    return true;
}

void handle_record(const char *rec, int n)
{
    if (n >= 2 && rec[0] == 'S' && rec[1] == 'O') {
        start_order_cmd();
        return;
    }
    if (n >= 2 && ((rec[0] == 'E' && rec[1] == 'O') || (rec[0] == 'C' && rec[1] == 'O' && g_feed.order_open))) {
        finish_order_cmd();
        return;
    }
    if (n >= 1 && rec[0] == '~') {
        call_command(std::string(rec + 1, size_t(n - 1)).c_str());
        return;
    }
    if (!g_feed.order_open)
        return;
    if (n < 2 || (rec[0] != 'D' && rec[1] != 'I' && rec[1] != 'M')) {
        // A record this program does not know changes nothing; the rows stay.
        if (first_this_minute(rec[0]))
            ERRLOG_report("unknown POSERA record skipped: %s", printable(rec, n).c_str());
        return;
    }
    posera_store_record(rec, n);
    Layout f = layout_of(rec);
    g_feed.tax = number_at(rec, n, f.tax, f.tax_w);
    g_feed.total = number_at(rec, n, f.total, f.total_w);
    send_frame();
    update_order_screen();
}

const XLT_COMMAND COMMANDS[] = {
    {"AT", ack_ok}, {"OS", start_order_cmd}, {"DD", finish_order_cmd}, {"CC", finish_order_cmd}, {nullptr, nullptr}};

} // namespace

int posera_store_record(const char *rec, int n)
{
    if (n > RECORD_SEEN)
        n = RECORD_SEEN;
    if (n < 2)
        return -1;
    Layout f = layout_of(rec);
    int row = -1;
    if (f.row + 2 <= n && isdigit((unsigned char)rec[f.row]) && isdigit((unsigned char)rec[f.row + 1]))
        row = (rec[f.row] - '0') * 10 + (rec[f.row + 1] - '0');
    if (row < 1 || row > 99) {
        trace_debug("record row outside 1 to 99: nothing stored\n");
        return -1;
    }
    trace_debug("getStorageRow()\n");
    trace_debug("getOrderItem()\n");
    SCREEN_ITEM *line = &g_feed.list[row - 1];
    if (rec[0] == 'D') {
        memset(line, 0, sizeof *line);
        line->kind = KIND_DELETED;
        return 0;
    }
    int kind = rec[1] == 'I' ? 1 : rec[1] == 'M' ? 6 : 0;
    if (!kind)
        return -1;
    line->qty = number_at(rec, n, f.qty, f.qty_w);
    line->price = number_at(rec, n, f.price, f.price_w);
    line->kind = kind;
    if (rec[0] == 'A') {
        char text[SCREEN_TEXT_SIZE] = {};
        if (f.desc < n)
            clear_strncpy(text, sizeof text, rec + f.desc, size_t((n < 61 ? n : 61) - f.desc));
        trim(text);
        memcpy(line->text, text, sizeof line->text);
    }
    trace_debug("item quantity = %i, item price = %i, item type = %i\n", line->qty, line->price, line->kind);
    return 0;
}

void POSERA_reset(void) { SCREENFEED_init(FRAME_MAX, 100, APPLY_PLAIN); }

void posera_handle_packet(const char *packet, int len, int)
{
    dump_packet(packet, unsigned(len));
    if (len > 0 && packet[len - 1] == EOT)
        send_ack("\x06");
    static const char starts[] = {STX, SOH, 0};
    const char *end = len > 0 ? packet + len - 1 : packet; // the end character
    for (const char *p = packet; p < end;) {
        const char *rec = p + 1;
        const char *next = rec < end ? XLT_find_any(rec, size_t(end - rec), starts) : nullptr;
        const char *rec_end = next ? next : end;
        handle_record(rec, int(strnlen(rec, size_t(rec_end - rec))));
        if (!next)
            break;
        p = next;
    }
}

// A frame may hold several records, each opened by SOH.
const XLT_PROGRAM POSERA_PROGRAM = {.name = "zvposera_v32",
                                    .version = "3.2",
                                    .assemble = XLT_ASSEMBLE_EITHER,
                                    .keepalive = 0,
                                    .dispatch = posera_handle_packet,
                                    .commands = COMMANDS,
                                    .reg_name = "zvposera",
                                    .on_read = nullptr,
                                    .hub_address = 1,
                                    .inner_starts = 1};
