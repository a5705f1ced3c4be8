// The PAR card frames: lexer, record scan, decoder and tax.
#include "translators/pos/par2/par2.h"

#include <cstdio>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/strutil.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int
#include "translators/pos/par2/partable.h"

// Cuts the received bytes into frames and turns the new records of each order frame into order
// lines, tax and totals for the order-list engine. state_machine finds a frame and checks its CRC,
// then par_decode_frame passes a download to the table store or walks the order's records, one
// par_next_record call at a time. A line goes to the engine before its totals are worked out,
// because sum and tax are read back from the engine's records. The lexer, the order and the scan
// bounds are file-level state, so the code can follow just one byte stream at a time.
const PAR2_BUILD par2_gen = {.name_len = 8,
                             .text_files = 1,
                             .hwks_lines = 0,
                             .suggest_finishes = 0,
                             .table_low_inclusive = 0,
                             .stored_rounding = 0,
                             .debug_always = 0,
                             .lexer_traces = 0,
                             .dump_input = 0};
const PAR2_BUILD par2_hwks = {.name_len = 6,
                              .text_files = 0,
                              .hwks_lines = 1,
                              .suggest_finishes = 1,
                              .table_low_inclusive = 1,
                              .stored_rounding = 1,
                              .debug_always = 1,
                              .lexer_traces = 1,
                              .dump_input = 1};
// The generic build stands until par2_main, or a test, points this elsewhere. It is read at each
// decision, so it must be set before the first bytes are decoded.
const PAR2_BUILD *par2_build = &par2_gen;

long par2_bad_frames, par2_frames;

namespace {

// Kept between calls, so a frame may arrive split over several reads. Before each byte len is
// below PAR2_BUF, and it is 0 whenever the state is PAR2_IDLE; the end of state_machine's loop
// restores both.
struct Lexer {
    int state = PAR2_IDLE;
    int len = 0;
    unsigned char buf[PAR2_BUF];
};

// What must outlive a frame for the next one to be read from where this one stopped. pad, ord and
// c6 tell whether a frame continues the order; copy holds the bytes already scanned, to compare
// with their repetition.
struct Order {
    bool open = false;     // a frame has started an order
    int pad = -1, ord = 0; // of the last order frame taken
    int c6 = 0;            // the order's 0xC6 value
    int resume = 7;        // where the next record scan starts
    int fld = 0;           // records counted in this order
    int first_item = 0;    // offset of the order's first 0xC3 record
    int item_line = 0;     // fld of the last item record
    int saved = 0;         // bytes in copy
    unsigned char copy[PAR2_BUF];
};

Lexer L;
Order O;
const unsigned char *scan_frame; // the frame par_next_record walks
int scan_n;

int bcd(unsigned char b) { return bcd_to_int(b); }

// Record lengths, the code byte included.
int record_len(unsigned char code)
{
    // The length only sets where the next scan starts. take_item also reads the byte after its
    // three, and a quantity below 0xC0 left there is stepped over by the scan.
    switch (code) {
    case 0xC2:
    case 0xEB:
    case 0xF2:
        return 1;
    case 0xC3:
    case 0xC7:
        return 3;
    case 0xC5:
        return 8;
    default:
        return 2;
    }
}

// The markers of an order frame: pad (DC p, p <= 4), order (C7 x y) and
// the C6 value. false when one is missing.
bool markers(const unsigned char *f, int n, int *pad, int *ord, int *c6)
{
    // The first match of each marker wins. A DC followed by a byte above 4 is passed over and the
    // search goes on. The outputs may be partly written even when the result is false, so callers
    // must test it first.
    bool has_pad = false, has_ord = false, has_c6 = false;
    for (int i = 0; i < n; i++) {
        if (!has_pad && f[i] == 0xDC && i + 1 < n && f[i + 1] <= 4) {
            *pad = f[i + 1];
            has_pad = true;
        } else if (!has_ord && f[i] == 0xC7 && i + 2 < n) {
            *ord = bcd(f[i + 2]);
            has_ord = true;
        } else if (!has_c6 && f[i] == 0xC6 && i + 1 < n) {
            *c6 = f[i + 1];
            has_c6 = true;
        }
    }
    return has_pad && has_ord && has_c6;
}

const unsigned char *par_next_order_record(const unsigned char *f, int n, OldOrderItem *rec)
{
    // Resumes at O.resume and returns one record a call, null when the frame holds no more. O
    // moves forward with each record returned, so a record is handed out once even though later
    // frames carry it again.
    int pad = 0, ord = 0, c6 = 0;
    if ((f[8] != 1 && f[8] != 2) || !markers(f, n, &pad, &ord, &c6))
        return nullptr;
    // With pad 1 and order 42 open, a frame for pad 2 and order 42 resets the scan but sends no
    // new start; order 43 does both.
    if (!O.open || pad != O.pad || ord != O.ord) {
        // Any change of number is a new order (the POS may start again at
        // any number); another pad with the same number rescans into it.
        if (!O.open || ord != O.ord)
            pos_start_order(ord);
        O.open = true;
        O.pad = pad;
        O.ord = ord;
        O.c6 = c6;
        O.resume = 7;
        O.fld = 0;
        O.first_item = 0;
        O.saved = 0;
    }
    // Same pad and order but another C6 value: the frame is passed over and O stays as it was.
    if (c6 != O.c6)
        return nullptr;
    // rec->fld is still 0 only on a frame's first call, which is why par_decode_frame must not
    // clear it between records. A difference is logged and the scan still goes on from O.resume.
    if (O.resume > 7 && f == scan_frame && rec->fld == 0) {
        // Once per frame: what it repeats must be what came before.
        int from = O.first_item, to = O.resume < O.saved ? O.resume : O.saved;
        if (n < to || memcmp(f + from, O.copy + from, size_t(to > from ? to - from : 0)) != 0)
            ERRLOG_report("discrenpency found in par order pkt");
    }
    // The last four bytes are the CRC and ED FF, never records. For a new order the scan starts at
    // offset 7, so the kind byte 0xC0 counts as the first record; par_decode_frame ignores it, and
    // real records have higher fld values.
    for (int pos = O.resume; pos < n - 4; pos++) {
        unsigned char code = f[pos];
        if (code < 0xC0)
            continue;
        if (code == 0xC3 && O.first_item == 0)
            O.first_item = pos;
        rec->pad = pad;
        rec->ord = ord;
        rec->fld = ++O.fld;
        // A C3 found at offset 20 makes the next scan start at 23. O.saved is cut to n because a
        // record near the end may claim more bytes than the frame has.
        O.resume = pos + record_len(code);
        O.saved = O.resume < n ? O.resume : n;
        memcpy(O.copy, f, size_t(O.saved));
        return f + pos;
    }
    return nullptr;
}

// Byte k of a record, 0 past the frame.
unsigned char at(const unsigned char *r, int k) { return r + k < scan_frame + scan_n ? r[k] : 0; }

// Guards every use of a frame's index on the tables: four BCD digits come from the line and may
// exceed the table.
bool in_table(int index, const char *what)
{
    if (index >= 0 && index < PAR_ENTRIES)
        return true;
    ERRLOG_report("par %s index %d names no entry", what, index);
    return false;
}

// The single way a decoded line reaches the engine.
void to_engine(OldOrderItem *rec)
{
    if (!par2_build->hwks_lines)
        OLD_trace("Consolidate\n");
    pos_handle_item(rec);
}

// Sum and tax are added in 64 bits and clamped only when stored in the 32-bit price.
void send_total(int32_t kind)
{
    int64_t sum = par_order_sum();
    int32_t tax = par_compute_tax();
    ZV_COD cod = {};
    cod.price = sat_int(sum + tax);
    pos_send_cod(&cod, kind);
}

void take_item(const unsigned char *r, int index, OldOrderItem *rec)
{
    if (!in_table(index, "item"))
        return;
    // A quantity byte missing from the frame reads as 0, not as stale buffer content.
    int qty = bcd(at(r, 3));
    uint16_t price = par_tables.prices[index];
    ZV_COD &c = rec->cod;
    c.type = ZV_COD_ORDER_ITEM;
    c.qty = qty;
    c.order_no = rec->ord;
    c.uprice = float(price);
    snprintf(c.mnemonic, sizeof c.mnemonic, "%.31s", par_tables.names[index]);
    // Stored with the line because par_compute_tax later decides from it whether the line is
    // exempt.
    rec->extra[0] = par_tables.options[index];
    OLD_trace("Order Item: id %i\n", index);
    // The two builds identify a line differently: by its table index, with the price left at 0, or
    // by its record number, with the price filled in. Price 250 and quantity 2 give 500 in the
    // second case.
    if (par2_build->hwks_lines) {
        rec->ndx = index;
    } else {
        c.item_id = index;
        c.price = sat_int(int64_t(price) * qty);
        rec->ndx = rec->fld;
        // Modifiers that follow use this to name the item they belong to, even when they arrive in
        // a later frame.
        O.item_line = rec->fld;
    }
    to_engine(rec);
    par_send_tax_total();
}

// extra[0] is not set here, so it keeps the tax option of the last item decoded in the same frame.
void take_modifier(const unsigned char *r, int index, OldOrderItem *rec)
{
    if (!in_table(index, "modifier"))
        return;
    ZV_COD &c = rec->cod;
    c.type = ZV_COD_ORDER_MODIFIER;
    c.order_no = rec->ord;
    c.uprice = float(par_tables.prices[index]);
    snprintf(c.mnemonic, sizeof c.mnemonic, "%.31s", par_tables.names[index]);
    if (par2_build->hwks_lines) {
        rec->ndx = index;
        to_engine(rec);
        return;
    }
    c.qty = 1;
    c.item_id = index;
    rec->ndx = O.item_line;
    // These three indexes go out with quantity 1 and price 0, without a condiment lookup. The sum
    // does not change, so no totals follow.
    if (index >= 8 && index <= 10) {
        to_engine(rec);
        return;
    }
    // The condiment has its own index in bytes 3 and 4, read like the main one: 01 25 gives 125.
    // One outside the table is logged and priced 0, and the modifier is still sent.
    int cond = bcd(at(r, 3)) * 100 + bcd(at(r, 4));
    OLD_trace("This modifiers index is - %d from ModCondIndex\n", cond);
    uint16_t price = in_table(cond, "condiment") ? par_tables.prices[cond] : 0;
    OLD_trace("prices[ModCondIndex] = %d?\n", price);
    c.uprice = float(price);
    c.price = price;
    to_engine(rec);
    par_send_tax_total();
}

// A line the engine takes by the POS's index: removal, promotion, grill.
void take_indexed(const unsigned char *r, int index, int32_t type, OldOrderItem *rec)
{
    ZV_COD &c = rec->cod;
    c.type = type;
    c.qty = bcd(at(r, 3));
    // Grill lines carry no order number and are not followed by totals; removals and promotions
    // have both.
    if (type != ZV_COD_ORDER_GRILL)
        c.order_no = rec->ord;
    rec->ndx = index;
    to_engine(rec);
    if (type != ZV_COD_ORDER_GRILL)
        par_send_tax_total();
}

// The first content byte names the table. end lies before the CRC, so the store is not given the
// frame's last four bytes; other codes are ignored.
void download(const unsigned char *r, const unsigned char *end)
{
    switch (r[0]) {
    case 0x82:
        OLD_trace("reloading par prices\n");
        par_download_prices(r, end);
        break;
    case 0x80:
        OLD_trace("reloading par names\n");
        par_download_names(r, end);
        break;
    case 0x55:
        OLD_trace("reloading par taxes\n");
        par_download_taxes(r, end);
        break;
    case 0x84:
        OLD_trace("reloading tax options\n");
        par_download_tax_options(r, end);
        break;
    default:
        break;
    }
}

// Bit 3 set and bit 2 clear: 0x08 is exempt, 0x0C and 0x04 are not.
bool exempt(int32_t option) { return (option & 0x0C) == 0x08; }

} // namespace

uint16_t par_crc(const unsigned char *bytes, int n)
{
    // Bits are taken low end first, hence the right shifts and the reversed polynomial 0x8408;
    // nothing is inverted at the end.
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; i++) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

int par_crc16(const unsigned char *frame, int n)
{
    if (n <= 5)
        return -1;
    // In a 21-byte frame the CRC is at offsets 17 and 18 and covers the 15 bytes from 2 to 16. The
    // length check above keeps the count from going negative.
    uint16_t want = uint16_t(frame[n - 4] | frame[n - 3] << 8);
    return par_crc(frame + 2, n - 6) == want ? 0 : 1;
}

// Reads offset 7 without a length check, so the caller must have made sure of the frame's size.
int par_frame_kind(const unsigned char *frame) { return frame[7] == 0xC0 ? 1 : frame[7] == 0x09 ? 2 : 0; }

const unsigned char *par_next_record(const unsigned char *frame, int n, OldOrderItem *rec)
{
    if (n < PAR2_MIN_FRAME)
        return nullptr;
    switch (par_frame_kind(frame)) {
    case 1:
        return par_next_order_record(frame, n, rec);
    case 2:
        // A download has one record, right after the kind byte; a nonzero fld ends the walk.
        return rec->fld == 0 ? frame + 8 : nullptr;
    default:
        return nullptr;
    }
}

void par_decode_frame(const unsigned char *frame, int n)
{
    if (n < PAR2_MIN_FRAME)
        return;
    par2_frames++;
    // Set before the first record is asked for: at() bounds its reads with these, and the
    // repetition check runs only on this frame.
    scan_frame = frame;
    scan_n = n;
    OldOrderItem rec = {}; // fields a record does not set keep the last record's
    if (par_frame_kind(frame) == 2) {
        if (const unsigned char *r = par_next_record(frame, n, &rec))
            download(r, frame + n - 4);
        return;
    }
    while (const unsigned char *r = par_next_record(frame, n, &rec)) {
        // Two BCD bytes make one index: 12 34 gives 1234. It is worked out for every record, also
        // those that do not use it.
        int index = bcd(at(r, 1)) * 100 + bcd(at(r, 2));
        OLD_trace("Packet ndx from bcd2bin = %i\n", index);
        rec.used = 0;
        rec.st = OLD_ST_ACTIVE;
        rec.ndx = index;
        rec.pos_consolidates = 0;
        rec.next = rec.prev = nullptr;
        rec.cod = ZV_COD{};
        switch (r[0]) {
        case 0xC3:
            take_item(r, index, &rec);
            break;
        case 0xC4:
            take_modifier(r, index, &rec);
            break;
        case 0xC5:
            if (at(r, 1) == 2)
                par_finish_order();
            break;
        case 0xD2:
            take_indexed(r, index, ZV_COD_ORDER_CLEAR, &rec);
            break;
        case 0xD9:
            if (par2_build->suggest_finishes)
                par_finish_order();
            else
                send_total(ZV_COD_SUGGESTIVE_SELL);
            break;
        case 0xDD:
            take_indexed(r, index, ZV_COD_ITEM_DISCOUNT, &rec);
            break;
        case 0xEA:
            take_indexed(r, index, ZV_COD_ORDER_GRILL, &rec);
            break;
        case 0xEC:
            par_finish_order();
            break;
        default:
            break;
        }
    }
    scan_frame = nullptr;
}

// Counts active records only, so a line the engine has marked otherwise drops out without a
// correction here.
int64_t par_order_sum(void)
{
    int64_t sum = 0;
    for (LIST_NODE *n = pos_records(); n; n = n->next) {
        const OldOrderItem *r = static_cast<const OldOrderItem *>(n->data);
        if (r->st == OLD_ST_ACTIVE)
            sum += r->cod.price;
    }
    return sum;
}

int32_t par_compute_tax(void)
{
    int64_t taxable = 0;
    for (LIST_NODE *n = pos_records(); n; n = n->next) {
        const OldOrderItem *r = static_cast<const OldOrderItem *>(n->data);
        if (r->st != OLD_ST_ACTIVE || exempt(r->extra[0]))
            continue;
        taxable += r->cod.price;
        OLD_trace("Adding up item: %s \n", r->cod.mnemonic);
        OLD_trace("The running total is %lld \n", static_cast<long long>(taxable));
    }
    int64_t tax = 0;
    const PAR_TAX_ROW *t = par_tables.taxes;
    // With rows at 100 and 200, a taxable amount of 100 falls in the first row when the low end is
    // inclusive, while 200 does so when it is not. The last row only closes the range before it.
    // If several rows match, the last one wins.
    for (int i = 0; i + 1 < PAR_TAX_ROWS; i++) {
        bool in = par2_build->table_low_inclusive ? t[i].amount <= taxable && taxable < t[i + 1].amount
                                                  : t[i].amount < taxable && taxable <= t[i + 1].amount;
        if (in)
            tax = t[i].tax;
    }
    // A matching row whose tax is 0 comes here too, not just an amount outside the table.
    if (tax == 0) {
        OLD_trace("We didn't find the tax in the tax table so\n");
        int64_t product = taxable * int64_t(par_tables.rate);
        // A zero or negative taxable amount gives no tax. For 999 at a rate of 82500 the product
        // is 82417500: 82 with a rest of 417500, which stays 82 half up and becomes 83 with
        // rounding 1. Any other rounding value cuts the rest off.
        if (product > 0) {
            tax = product / 1000000;
            int64_t rest = product % 1000000;
            int rounding = par2_build->stored_rounding ? par_tables.rounding : 0;
            if ((rounding == 0 && rest * 2 >= 1000000) || (rounding == 1 && rest > 0))
                tax++;
        }
    }
    OLD_trace("After calculations, tax is %lld\n", static_cast<long long>(tax));
    return sat_int(tax);
}

void par_send_tax_total(void)
{
    int64_t sum = par_order_sum();
    int32_t tax = par_compute_tax();
    ZV_COD cod = {};
    cod.price = tax;
    pos_send_cod(&cod, ZV_COD_ORDER_TAX);
    cod = ZV_COD{};
    cod.price = sat_int(sum + tax);
    pos_send_cod(&cod, ZV_COD_ORDER_TOTAL);
}

void par_finish_order(void) { send_total(ZV_COD_ORDER_FINISH); }

void state_machine(const unsigned char *bytes, int count)
{
    bool traces = par2_build->lexer_traces && debug_level;
    for (int i = 0; i < count; i++) {
        unsigned char b = bytes[i];
        // Stored before the state is looked at, so L.len already counts this byte in each case
        // below.
        L.buf[L.len++] = b;
        switch (L.state) {
        case PAR2_IDLE:
            if (traces)
                OLD_trace("Func %s:IDLE Lex \n", "state_machine");
            if (b == 0xFF)
                L.state = PAR2_HEAD0;
            break;
        case PAR2_HEAD0:
            if (traces)
                OLD_trace("Func %s:HEAD0  Lex \n", "state_machine");
            if (b == 0x2A) {
                L.state = PAR2_ACTIVE;
            } else if (b == 0xFF) {
                L.buf[0] = 0xFF; // the frame starts again at this byte
                L.len = 1;
            } else {
                L.state = PAR2_IDLE;
            }
            break;
        case PAR2_ACTIVE:
            if (traces)
                OLD_trace("Func %s:active  Lex \n", "state_machine");
            if (b == 0xED)
                L.state = PAR2_TRAIL;
            break;
        default:
            if (traces)
                OLD_trace("Func %s:trail  Lex \n", "state_machine");
            // An ED followed by something other than FF was content, so the frame goes on.
            if (b != 0xFF) {
                L.state = PAR2_ACTIVE;
                break;
            }
            if (traces)
                OLD_trace("par pkt len = %d\n", L.len);
            // Shorter frames are dropped without a log line and without counting as bad.
            if (L.len >= PAR2_MIN_FRAME) {
                if (par_crc16(L.buf, L.len) == 0) {
                    par_decode_frame(L.buf, L.len);
                } else {
                    par2_bad_frames++;
                    ERRLOG_report("invalid crc for par pkt");
                }
            }
            L.state = PAR2_IDLE;
        }
        // Clears bytes outside a frame, a finished frame, and one that filled the buffer without
        // ending. It runs after decoding, so a frame ending exactly on the last buffer byte is
        // still taken.
        if (L.state == PAR2_IDLE || L.len >= PAR2_BUF) {
            L.len = 0;
            L.state = PAR2_IDLE;
        }
    }
}

// Leaves the build choice, the table store and the engine's records as they are.
void par2_reset(void)
{
    L.state = PAR2_IDLE;
    L.len = 0;
    O = Order{};
    par2_bad_frames = par2_frames = 0;
}
