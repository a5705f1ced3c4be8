// The PAR register network: frames to orders.
#include "translators/pos/par/partc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/errlog.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/old/pos.h"
#include "translators/framework/screen_item.h" // sat_int
#include "translators/pos/par/partc_tables.h"

namespace {

// Record codes.
enum : uint8_t {
    REC_ITEM = 0xBD,
    REC_ITEM_PRICED_1 = 0xC3,
    REC_ITEM_PRICED_2 = 0xCE,
    REC_ITEM_PRICED_3 = 0xD4,
    REC_MARKUP_ITEM = 0xD5,
    REC_MODIFIER = 0xBC,
    REC_UPCHARGE = 0xBF,
    REC_PARTS_END = 0xBE,
    REC_COMBO = 0xC4,
    REC_PERCENT_1 = 0xCF,
    REC_PERCENT_2 = 0xE3,
    REC_AMOUNT_1 = 0xD0,
    REC_AMOUNT_2 = 0xE4,
    REC_DELETE = 0xD2,
    REC_PROMO = 0xDD,
    REC_MARKUP_PERCENT = 0xE5,
    REC_LIMITED_1 = 0xF2,
    REC_LIMITED_2 = 0xF3,
    // Found by a search in partc_scan_items for the screen number behind it; record() has no case
    // for it and steps over one byte.
    REC_SCREEN = 0xDC,
};

// What a later deletion or promotion needs to know of a record. unit is cents for items and
// amounts, but a percentage for the percent codes, so the code decides how it may be used. part
// lists the menu indexes of a combo record and ends at the first PARTC_NO_ENTRY.
struct Line {
    int index = PARTC_NO_ENTRY;
    int64_t unit = 0;
    int code = 0;
    int part[PARTC_LINE_PARTS];
};

// The one order being followed. net, mark and taxable are cents that the records add to and take
// from. The three percentages are kept as plain sums and turned into money when the total is
// worked out, so their effect follows net as it changes. tax and gross hold the results of the
// last log_sums.
struct Order {
    bool open = false;
    int sender = 0, addressee = 0, order_no = 0;
    int64_t net = 0, mark = 0, taxable = 0;
    int64_t discount_pct = 0, limited_pct = 0, markup_pct = 0;
    int markup_item = PARTC_NO_ENTRY, limited_item = PARTC_NO_ENTRY;
    int not_taxing = 0;
    Line line[PARTC_LINES];
    int lines = 0; // records counted in this order (may pass the table)
    int last_item_index = 0, last_item_qty = 0, current_qty = 0;
    int last_screen = 0;
    // Byte position in the frame where the next scan goes on; 20 means from the start.
    int resume = 20;
    // Set while an order is read again in full: send_line then sends nothing, but the sums are
    // still built.
    bool quiet = false;
    int64_t gross = 0, tax = 0;
    bool full_logged = false;
};

PARTC_CONFIG C;
Order O;

// Stands in for a menu index that has no entry, so callers need no null test. It has price 0 and
// tax option 0, and taxable() therefore counts such an item as taxed.
const PARTC_MENU_ENTRY NO_ENTRY = {};

const PARTC_MENU_ENTRY &menu(int index)
{
    const PARTC_MENU_ENTRY *m = partc_menu(index);
    return m ? *m : NO_ENTRY;
}

bool taxable(int index)
{
    // Option 0 is taxed in every case, option 1 unless the register has set not_taxing, and other
    // options are not taxed.
    int option = menu(index).tax_option;
    return (option == 1 && !O.not_taxing) || option == 0;
}

int64_t div0(int64_t a, int64_t b) { return b ? a / b : 0; }

// The menu name as it goes out: blanks at both ends cut, "-UNKNOWN-" when
// nothing is left.
void menu_name(int index, char *out, size_t size)
{
    char name[PARTC_NAME_SIZE];
    // The trimming works on a copy with a forced terminator, so a name that fills its whole field
    // cannot run on.
    memcpy(name, menu(index).name, sizeof name);
    name[PARTC_NAME_SIZE - 1] = 0;
    const char *s = name;
    while (*s == ' ' || *s == '\t')
        s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    if (n == 0) {
        snprintf(out, size, "-UNKNOWN-");
        return;
    }
    snprintf(out, size, "%.*s", int(n), s);
}

std::string logged_name(int index) { return partc_printable(menu(index).name); }

// ---- Lines out --------------------------------------------------------------------------

void send_line(int32_t type, int ndx, int name_index, int64_t qty, int64_t price, int64_t uprice)
{
    if (O.quiet)
        return;
    // price carries the amount of the whole line and uprice that of one unit. Sums are 64 bits
    // wide here and are brought into int range on the way out.
    OldOrderItem r = {};
    r.used = 1;
    r.st = OLD_ST_ACTIVE;
    r.ndx = ndx;
    r.cod.type = type;
    r.cod.order_no = O.order_no;
    r.cod.display_id = 1;
    r.cod.qty = sat_int(qty);
    r.cod.price = sat_int(price);
    r.cod.uprice = float(sat_int(uprice));
    menu_name(name_index, r.cod.mnemonic, sizeof r.cod.mnemonic);
    pos_handle_item(&r);
}

// Does not look at quiet, so tax, total and finish go out even while the lines are held back.
void send_sum(int32_t type, int64_t price)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = O.order_no;
    c.price = sat_int(price);
    pos_send_cod(&c, type);
}

// ---- Line table -------------------------------------------------------------------------

// The line this record is; null past the table (the order is then too long
// to keep its lines, logged once).
Line *new_line(int code)
{
    // Line numbers start at 1 and line[0] stays unused. The count goes on past the table, so
    // records keep their right numbers after the table is full.
    O.lines++;
    if (O.lines >= PARTC_LINES) {
        if (!O.full_logged)
            ERRLOG_report("Order %d has more than %d lines; later lines cannot be deleted", O.order_no,
                          PARTC_LINES - 1);
        O.full_logged = true;
        return nullptr;
    }
    Line *l = &O.line[O.lines];
    l->code = code;
    return l;
}

void set_line(Line *l, int index, int64_t unit)
{
    // Past the table there is no line to fill, and the sums go on without it.
    if (l) {
        l->index = index;
        l->unit = unit;
    }
}

bool is_item_code(int code)
{
    return code == REC_ITEM || code == REC_ITEM_PRICED_1 || code == REC_ITEM_PRICED_2 || code == REC_ITEM_PRICED_3;
}

// The menu index of the nearest line before number coded 0xBC, 0xBF, 0xC3,
// 0xCE or 0xD4; 0 when none.
int owner_index(int number)
{
    // The start is held inside the table, so a number beyond it begins at the last stored line.
    for (int i = std::min(number, PARTC_LINES) - 1; i >= 1; i--) {
        int c = O.line[i].code;
        if (c == REC_MODIFIER || c == REC_UPCHARGE || c == REC_ITEM_PRICED_1 || c == REC_ITEM_PRICED_2 ||
            c == REC_ITEM_PRICED_3)
            return O.line[i].index;
    }
    return 0;
}

// ---- Records ----------------------------------------------------------------------------

struct Scan {
    // The frame, and the position one past the last byte that may be read.
    const uint8_t *f;
    int end;
};

// Bytes up to 0x9F are data and higher ones start a new record. The byte after index and quantity
// thus tells whether a price belongs to this record or the next record begins.
bool price_follows(const Scan &s, int pos) { return pos + 4 < s.end && s.f[pos + 4] <= 0x9F; }

// How a combo part is priced, by its menu type.
enum Pricing { REDUCE, FREE, ADD, NONE };

Pricing pricing(int type)
{
    switch (type) {
    case 236:
    case 252:
        return REDUCE;
    case 237:
    case 251:
        return FREE;
    case 239:
    case 253:
        return ADD;
    default:
        return NONE;
    }
}

// Adds quantity times unit price to net and, for a taxed item, to taxable: 2 at 350 adds 700. The
// quantity is kept for the modifiers and combo parts that follow, which are counted per item.
void record_item(int code, int index, int qty, int64_t unit, Line *l)
{
    int64_t total = int64_t(qty) * unit;
    O.net += total;
    if (taxable(index))
        O.taxable += total;
    set_line(l, index, unit);
    // A priced item leaves last_item_index alone, so later upcharges are still looked up under the
    // last 0xBD item.
    if (code == REC_ITEM)
        O.last_item_index = index;
    O.last_item_qty = qty;
    O.current_qty = qty;
    ERRLOG_report("%d,\t%s,\t%f", qty, logged_name(index).c_str(), double(total) / 100);
    send_line(ZV_COD_ORDER_ITEM, index, index, qty, total, unit);
}

void record_modifier(const Scan &s, int pos, int code, int index, int qty, Line *l)
{
    // Two items with one modifier each make two modifiers. Combo parts that follow use this
    // product as their quantity.
    O.current_qty = O.last_item_qty * qty;
    set_line(l, index, 0);
    ERRLOG_report("%d,\t   %s)", qty, logged_name(index).c_str());
    int64_t unit = 0;
    if (code == REC_UPCHARGE) {
        // The byte at pos + 4 is the combo slot. The caller has checked that it lies inside the
        // packet.
        int64_t up = partc_upcharge(O.last_item_index, O.last_item_qty, s.f[pos + 4], index);
        O.net += up;
        if (taxable(index))
            O.taxable += up;
        // The line keeps the upcharge per item, since a deletion multiplies it by the number of
        // items deleted. For 2 items and an upcharge of 100, line_unit is 50; with one modifier
        // per item the line goes out as 2 at 50. The divisions drop fractions of a cent, and a
        // zero quantity gives 0.
        int64_t line_unit = div0(up, O.last_item_qty);
        set_line(l, index, line_unit);
        unit = div0(line_unit, qty);
        ERRLOG_report("\tUpcharge = %lld cents.", (long long)up);
    }
    send_line(ZV_COD_ORDER_MODIFIER, O.last_item_index, index, O.current_qty, int64_t(O.current_qty) * unit, unit);
}

// A 0xC4 record at pos: returns the position after its parts.
int record_combo(const Scan &s, int pos, Line *l, int number)
{
    int parts = 0;
    Pricing mode = NONE;
    int owner = owner_index(number);
    int p = pos + 1;
    // The parts have no count in front: two bytes each, up to a byte above 0x9F or the packet's
    // end.
    while (p + 1 < s.end) {
        int index = partc_bcd4(s.f + p);
        p += 2;
        // Parts beyond the table are still read, so the returned position is right for the next
        // record. The equality test makes the message appear once.
        if (parts >= PARTC_LINE_PARTS) {
            if (parts == PARTC_LINE_PARTS)
                ERRLOG_report("Combo with more than %d parts; the rest is left out", PARTC_LINE_PARTS);
        } else {
            if (l)
                l->part[parts] = index;
            const PARTC_MENU_ENTRY &m = menu(index);
            // A part whose type has no pricing of its own takes the mode of the part before it;
            // the first one starts without a price.
            if (pricing(m.type) != NONE)
                mode = pricing(m.type);
            // With a quantity of 2 and a menu price of 40, a reducing part takes 80 off net and an
            // adding part puts 80 on. A free part goes out with price 0.
            int64_t qty = O.current_qty, amount = qty * m.price, price = 0;
            bool tax = taxable(index);
            if (!O.quiet)
                ERRLOG_report("\t%s", logged_name(index).c_str());
            if (mode == REDUCE) {
                O.net -= amount;
                O.taxable -= tax ? amount : 0;
                price = -amount;
                ERRLOG_report("\t  %s, Total Reduced by %lld.", logged_name(index).c_str(), (long long)amount);
            } else if (mode == FREE) {
                ERRLOG_report("No Upcharge for %s!", logged_name(index).c_str());
            } else if (mode == ADD) {
                O.net += amount;
                O.taxable += tax ? amount : 0;
                price = amount;
                ERRLOG_report("\t  %s, upcharge: %lld.", logged_name(index).c_str(), (long long)amount);
            }
            send_line(ZV_COD_ORDER_MODIFIER, owner, index, qty, price, div0(price, qty));
        }
        parts++;
        if (p >= s.end || s.f[p] > 0x9F)
            break;
    }
    return p;
}

// Takes the sums of a combo line's parts back (a deleted 0xC4 line).
void delete_combo_line(const Line &l, int64_t qty)
{
    // Stops at the first PARTC_NO_ENTRY, so it depends on record() filling the list with that mark
    // before the parts are stored. The signs are the reverse of those in record_combo.
    for (int k = 0; k < PARTC_LINE_PARTS && l.part[k] != PARTC_NO_ENTRY; k++) {
        const PARTC_MENU_ENTRY &m = menu(l.part[k]);
        int64_t amount = qty * m.price;
        bool tax = taxable(l.part[k]);
        switch (pricing(m.type)) {
        case REDUCE:
            O.net += amount;
            O.taxable += tax ? amount : 0;
            ERRLOG_report("DELETED: Modifer: %s, Total Reduced by %lld.", logged_name(l.part[k]).c_str(),
                          (long long)amount);
            break;
        case FREE:
            ERRLOG_report("No Upcharge for %s!", logged_name(l.part[k]).c_str());
            break;
        case ADD:
            O.net -= amount;
            O.taxable -= tax ? amount : 0;
            ERRLOG_report("DELETED: Modifer: %s, upcharge: %lld.", logged_name(l.part[k]).c_str(), (long long)amount);
            break;
        case NONE:
            break;
        }
    }
}

void send_clear(int ndx, int name_index, int64_t qty, int64_t price, int64_t uprice)
{
    // Goes through send_line, so clears are held back by quiet like the lines themselves.
    send_line(ZV_COD_ORDER_CLEAR, ndx, name_index, qty, price, uprice);
}

// The combo parts of a deleted 0xBD item: the lines after it up to a 0xBE
// line or the next item.
void delete_item_parts(int number, const Line &item, int64_t qty)
{
    // Without a combo entry for the item, slot_qty gives each slot a quantity of 1.
    const PARTC_COMBO *combo = partc_combo_for(item.index);
    auto slot_qty = [&](int k) -> int64_t {
        return combo && k >= 0 && k < PARTC_COMBO_PARTS ? combo->part[k].quantity : 1;
    };
    bool item_taxable = taxable(item.index);
    int slot = 0;
    // O.lines may pass the table, so the walk ends at the last line that was stored.
    int limit = std::min(O.lines, PARTC_LINES - 1);
    for (int i = number + 1; i <= limit; i++) {
        const Line &part = O.line[i];
        // The item's parts end where the next item of either kind begins, or at the mark that
        // closes the parts.
        if (part.code == REC_PARTS_END || is_item_code(part.code) || part.code == REC_MARKUP_ITEM)
            break;
        if (part.code == REC_UPCHARGE) {
            int64_t amount = qty * part.unit;
            O.net -= amount;
            O.taxable -= item_taxable ? amount : 0;
            ERRLOG_report("Deleted %lld %s's\t", (long long)(qty * slot_qty(slot)), logged_name(part.index).c_str());
            ERRLOG_report("Total reduced by %lld", (long long)amount);
            slot++;
        } else if (part.code == REC_MODIFIER) {
            send_clear(item.index, part.index, qty * slot_qty(slot), 0, 0);
            slot++;
        } else if (part.code == REC_COMBO) {
            // A combo record belongs to the slot counted just before it, hence slot - 1; ahead of
            // the first slot the quantity is 1.
            delete_combo_line(part, qty * (slot > 0 ? slot_qty(slot - 1) : 1));
        }
    }
}

// 1 done, 0 not possible.
int partc_delete_line(int number, int64_t qty)
{
    // The delete record itself is the newest line; it names an earlier one.
    if (number < 1 || number >= std::min(O.lines, PARTC_LINES))
        return 0;
    Line &l = O.line[number];
    // The quantity comes from the delete record and not from the line, so part of a line can be
    // deleted: 1 taken from a line of 3 at 200 lowers the sum by 200.
    int64_t amount = qty * l.unit;
    switch (l.code) {
    case REC_ITEM:
    case REC_ITEM_PRICED_1:
    case REC_ITEM_PRICED_2:
    case REC_ITEM_PRICED_3:
        O.net -= amount;
        O.taxable -= taxable(l.index) ? amount : 0;
        ERRLOG_report("Deleted  %lld %s\t", (long long)qty, logged_name(l.index).c_str());
        ERRLOG_report("Total reduced by %lld", (long long)amount);
        send_clear(l.index, l.index, qty, amount, 0);
        // A 0xBD item takes the modifiers, upcharges and combo parts behind it along; for the
        // priced item codes just the line itself is taken back.
        if (l.code == REC_ITEM)
            delete_item_parts(number, l, qty);
        return 1;
    case REC_COMBO:
        delete_combo_line(l, qty);
        return 1;
    case REC_PERCENT_1:
    case REC_PERCENT_2:
        // Percent lines never changed net, so taking the percentage out of its sum is enough; the
        // money follows at the next log_sums.
        O.discount_pct -= qty * l.unit;
        send_clear(l.index, l.index, 0, 0, 0);
        return 1;
    case REC_MARKUP_PERCENT:
        O.markup_pct -= qty * l.unit;
        send_clear(l.index, l.index, 0, 0, 0);
        return 1;
    case REC_LIMITED_1:
    case REC_LIMITED_2:
        O.limited_pct -= qty * l.unit;
        send_clear(l.index, l.index, 0, 0, 0);
        return 1;
    case REC_AMOUNT_1:
    case REC_AMOUNT_2:
        // The amount had lowered net when it was recorded, so deleting it raises net again.
        O.net += amount;
        send_clear(l.index, l.index, qty, amount, l.unit);
        return 1;
    case REC_MARKUP_ITEM:
        O.mark -= amount;
        O.taxable -= taxable(l.index) ? amount : 0;
        ERRLOG_report("Deleted  %lld %s", (long long)qty, logged_name(l.index).c_str());
        ERRLOG_report("Total reduced by %lld", (long long)amount);
        send_clear(l.index, l.index, qty, amount, 0);
        return 1;
    case REC_PROMO:
        O.net += amount;
        ERRLOG_report("Deleted a Promo'd Item--%lld added to total...", (long long)amount);
        send_clear(l.index, l.index, qty, amount, l.unit);
        return 1;
    default:
        return 0;
    }
}

// One record at pos (its code is s.f[pos]); returns the position after it,
// or -1 when the packet ends inside it.
int record(const Scan &s, int pos)
{
    int code = s.f[pos];
    // Taken before new_line raises the count, so it is this record's own line number, and it is
    // right even when l is null.
    int number = O.lines + 1;
    // A line is used up before the code is looked at, so skipped and unknown codes count as well.
    // Moving this into the cases would shift the numbers that delete and promotion records refer
    // to.
    Line *l = new_line(code);
    auto fits = [&](int bytes) { return pos + bytes <= s.end; };
    // index, quantity and an optional six-digit price or value
    int index = 0, qty = 0;
    int64_t value = 0;
    int next = pos + 4;
    // Reads the four bytes common to most records and sets the menu price as the value. next
    // already points behind them.
    auto head = [&]() {
        if (!fits(4))
            return false;
        index = partc_bcd4(s.f + pos + 1);
        qty = partc_bcd(s.f[pos + 3]);
        value = menu(index).price;
        return true;
    };
    auto head_priced = [&]() {
        if (!head())
            return false;
        // A price in the record replaces the menu price. It takes three more bytes, so the record
        // is seven long and not four.
        if (price_follows(s, pos)) {
            if (!fits(7))
                return false;
            value = partc_bcd6(s.f + pos + 4);
            next = pos + 7;
        }
        return true;
    };
    switch (code) {
    case REC_ITEM:
        if (!head())
            return -1;
        record_item(code, index, qty, value, l);
        return next;
    case REC_ITEM_PRICED_1:
    case REC_ITEM_PRICED_2:
    case REC_ITEM_PRICED_3:
        if (!head_priced())
            return -1;
        record_item(code, index, qty, value, l);
        return next;
    case REC_MARKUP_ITEM: {
        if (!head_priced())
            return -1;
        int64_t total = qty * value;
        // Kept apart from net, so the percentage discounts and markup, which are worked out from
        // net, leave this item out.
        O.mark += total;
        O.taxable += total;
        set_line(l, index, value);
        O.last_item_qty = O.current_qty = qty;
        send_line(ZV_COD_ORDER_ITEM, index, index, qty, total, value);
        return next;
    }
    case REC_MODIFIER:
        if (!head())
            return -1;
        record_modifier(s, pos, code, index, qty, l);
        return next;
    case REC_UPCHARGE:
        // The slot behind the quantity is a fifth byte that record_modifier reads without a check
        // of its own.
        if (!head() || !fits(5))
            return -1;
        record_modifier(s, pos, code, index, qty, l);
        return pos + 5;
    case REC_COMBO:
        if (!fits(3))
            return -1;
        // delete_combo_line needs the end mark behind the last part, so the list is filled before
        // record_combo stores into it.
        if (l)
            std::fill(std::begin(l->part), std::end(l->part), PARTC_NO_ENTRY);
        return record_combo(s, pos, l, number);
    case REC_PERCENT_1:
    case REC_PERCENT_2:
        if (!head_priced())
            return -1;
        // Two records of 10 and 5 percent, quantity 1 each, add up to 15 percent of net. No line
        // is sent for them; the effect shows in the total.
        O.discount_pct += qty * value;
        set_line(l, index, value);
        return next;
    case REC_AMOUNT_1:
    case REC_AMOUNT_2:
        if (!head_priced())
            return -1;
        // The amount is quantity times value and comes off net; taxable stays as it is.
        O.net -= qty * value;
        ERRLOG_report("%lld taken from Net Total", (long long)(qty * value));
        set_line(l, index, value);
        send_line(ZV_COD_ORDER_DISCOUNT, index, index, qty, qty * value, value);
        return next;
    case REC_DELETE: {
        if (!head())
            return -1;
        int line_no = index; // the four digits are a line number here
        if (!partc_delete_line(line_no, qty))
            ERRLOG_report("Deletion of Item # %d Failed!", line_no);
        return next;
    }
    case REC_PROMO: {
        if (!head())
            return -1;
        int line_no = index;
        // The promoted line must come before this record and lie inside the table, since its
        // stored index and unit are read next.
        if (line_no < 1 || line_no >= std::min(number, PARTC_LINES)) {
            ERRLOG_report("Promotion of line %d, which the order does not have; left out", line_no);
            return next;
        }
        const Line &promoted = O.line[line_no];
        // The promotion's own line takes over index and unit, so that deleting the promotion later
        // can add the same amount back.
        set_line(l, promoted.index, promoted.unit);
        int64_t amount = qty * promoted.unit;
        O.net -= amount;
        ERRLOG_report("Promo'd %d %s's for a discount of %lld", qty, logged_name(promoted.index).c_str(),
                      (long long)amount);
        send_line(ZV_COD_ORDER_DISCOUNT, promoted.index, promoted.index, qty, amount, promoted.unit);
        return next;
    }
    case REC_MARKUP_PERCENT:
        if (!head_priced())
            return -1;
        // Remembered because this entry's tax option decides in partc_tax whether the markup is
        // taxed. With several markups the last one counts.
        O.markup_item = index;
        O.markup_pct += qty * value;
        set_line(l, index, value);
        send_line(ZV_COD_ORDER_DISCOUNT, index, index, 0, 0, 0);
        ERRLOG_report("MARK UP! Default Value %lld", (long long)value);
        return next;
    case REC_LIMITED_1:
    case REC_LIMITED_2:
        if (!head_priced())
            return -1;
        ERRLOG_report("i = %d", pos);
        // Its max_price is the cap that partc_limited_discount applies; the last such record sets
        // it.
        O.limited_item = index;
        O.limited_pct += qty * value;
        set_line(l, index, value);
        ERRLOG_report("Limited Discount Percentage!");
        send_line(ZV_COD_ORDER_DISCOUNT, index, index, 0, 0, 0);
        return next;
    case 0xB0:
    case 0xC1:
    case 0xC6:
    case 0xD6:
    case 0xD7:
    case 0xD9:
    case 0xEA:
    case 0xF9:
    case 0xFC:
        // This code and the others above it take two bytes and change no sum. Their lengths
        // matter, since a data byte of 0xA0 or more would otherwise be read as a record code.
        return fits(2) ? pos + 2 : -1;
    case 0xC5:
        return fits(9) ? pos + 9 : -1;
    case 0xC7:
        return fits(3) ? pos + 3 : -1;
    default:
        // For other codes one step is enough, because the scan loop passes over data bytes below
        // 0xA0 by itself.
        return pos + 1;
    }
}

void log_sums(void)
{
    // The tax is stored first because the gross sum uses it. Net 1000, mark 200, tax 80 and a
    // discount of 100 give a gross of 1180.
    O.tax = partc_tax();
    O.gross = O.net + O.mark + partc_markup() + O.tax - partc_discount() - partc_limited_discount();
    ERRLOG_report("NET           :   %lld", (long long)(O.net + O.mark));
    ERRLOG_report("TAX           :   %lld", (long long)O.tax);
    ERRLOG_report("GROSS TOTAL   :   %lld", (long long)O.gross);
}

// Starts the counting over, for a new order or for a full repeat of the open one. Sender, order
// number and not_taxing stay, so a repeat is still taken for the same order.
void partc_reset_totals(void)
{
    O.net = O.mark = O.taxable = 0;
    O.discount_pct = O.limited_pct = O.markup_pct = 0;
    O.lines = 0;
    O.resume = 20;
    O.last_screen = 0;
    O.full_logged = false;
}

// The item records of one packet past the resume position; then the tax
// and the total.
void partc_scan_items(const uint8_t *frame, int end)
{
    Scan s = {frame, end};
    // Analyse makes end at least 21, so the length given to memchr cannot go below 0.
    const uint8_t *marker = static_cast<const uint8_t *>(memchr(frame + 21, REC_SCREEN, size_t(end - 21)));
    if (marker && marker + 1 < frame + end) {
        int screen = marker[1];
        // A changed screen number means the packet no longer continues the one before, so reading
        // goes back to byte 20.
        if (screen != O.last_screen) {
            O.resume = 20;
            ERRLOG_report("New Order Screen");
        }
        O.last_screen = screen;
    }
    int pos = std::max(O.resume, 20);
    while (pos < end) {
        uint8_t b = frame[pos];
        // Data bytes left between records and 0xFF bytes are skipped one at a time until a record
        // code is met.
        if (b < 0xA0 || b == 0xFF) {
            pos++;
            continue;
        }
        int next = record(s, pos);
        // The records read before this point stay in the sums, and tax and total are still sent.
        if (next < 0) {
            ERRLOG_report("Record 0x%02x at byte %d runs past the end of its packet; the rest is left out", b, pos);
            break;
        }
        pos = next;
    }
    // A later packet with the same screen number is read from here on. If the first ended at 60
    // and the next ends at 75, bytes 60 to 74 are read, and the earlier items are not added twice.
    O.resume = end;
    log_sums();
    send_sum(ZV_COD_ORDER_TAX, O.tax);
    send_sum(ZV_COD_ORDER_TOTAL, O.gross);
}

void start_order(const uint8_t *frame)
{
    int sender = frame[11], addressee = frame[5];
    ERRLOG_report("Addressee %d\tSender %d", addressee, sender);
    // A repeated start from the same register must not wipe the order it already has open. A start
    // from another register replaces the open order without a finish being sent.
    if (O.open && sender == O.sender)
        return;
    O.order_no = partc_bcd(frame[50]);
    O.sender = sender;
    O.addressee = addressee;
    O.open = true;
    O.not_taxing = 0;
    O.quiet = false;
    partc_reset_totals();
    pos_start_order(O.order_no);
    for (Line &l : O.line) {
        l = Line{};
        // Line{} alone does not put the end mark into the part list, which delete_combo_line stops
        // at.
        std::fill(std::begin(l.part), std::end(l.part), PARTC_NO_ENTRY);
    }
    O.markup_item = O.limited_item = PARTC_NO_ENTRY;
    O.last_item_index = O.last_item_qty = O.current_qty = 0;
    ERRLOG_report("START NEW ORDER: %d   From Register %d", O.order_no, sender);
}

void partc_order_packet(const uint8_t *frame, int end)
{
    // 0xB0 opens an order and 0xC0 carries its records; other packets are ignored.
    switch (frame[21]) {
    case 0xB0:
        start_order(frame);
        break;
    case 0xC0:
        // Items count only from the register that opened the order, since the sums of two
        // registers would otherwise run together.
        if (!O.open || frame[11] != O.sender) {
            ERRLOG_report("Sender %d != b11 %d", O.sender, frame[11]);
            return;
        }
        ERRLOG_report("ORDERITEMS");
        partc_scan_items(frame, end);
        break;
    default:
        break;
    }
}

void partc_finish(void)
{
    O.open = false;
    O.quiet = false;
    // Sends the gross of the last log_sums. The sums themselves stay in O and can still be read
    // through partc_sums.
    send_sum(ZV_COD_ORDER_FINISH, O.gross);
    ERRLOG_report("FINISH ORDER!");
}

void partc_order_info(const uint8_t *frame, int end)
{
    // Only the register whose order is open (or a followed one) speaks for it.
    bool from_order = O.open && frame[11] == O.sender;
    // A followed station may pass without an open order of its own, so the 0xC0 case below checks
    // from_order again.
    if (!from_order && !partc_watched(frame[11], frame[5])) {
        ERRLOG_report("Order information from station %d, which is not followed; left out", frame[11]);
        return;
    }
    switch (frame[21]) {
    case 0xC0:
        if (!O.open) {
            ERRLOG_report("Order information while no order is open; left out");
            return;
        }
        if (!from_order) {
            ERRLOG_report("Order information from station %d for the order of %d; left out", frame[11], O.sender);
            return;
        }
        // This packet is read from its start, so the sums and the resume position must go back
        // first, or the items would be added on top of those already counted.
        partc_reset_totals();
        // The scan then rebuilds the sums without sending lines again; partc_finish or the next
        // start_order turns sending back on.
        O.quiet = true;
        partc_scan_items(frame, end);
        // A 0xFF three bytes before the end leaves the order open; another value there finishes
        // it.
        if (frame[end - 3] != 0xFF)
            partc_finish();
        break;
    case 0xC6:
        // Acts on the tax option 1 items looked at from now on. Sums already built are not
        // changed, and start_order sets it back to 0.
        O.not_taxing = frame[24];
        ERRLOG_report("NotTaxing = %d\t", O.not_taxing);
        break;
    default:
        break;
    }
}

void hex_dump(const uint8_t *frame, int n)
{
    // Leaves before the text is built, so no work is spent on it unless debugging is on.
    if (!debug_level)
        return;
    std::string out = "Received " + std::to_string(n) + " bytes:\n";
    for (int i = 0; i < n; i++) {
        char cell[16];
        uint8_t b = frame[i];
        if (b >= 0x20 && b < 0x7F)
            snprintf(cell, sizeof cell, "%02x (%c)  ", b, b);
        else
            snprintf(cell, sizeof cell, "%02x ( )  ", b);
        out += cell;
        if (i % 10 == 9)
            out += '\n';
    }
    OLD_trace("%s\n", out.c_str());
}

} // namespace

void partc_configure(const PARTC_CONFIG *config) { C = *config; }

// With registers set, the sender is looked for among the tills; otherwise the addressee is
// compared with the first till alone. A 0 ends the list, so station 0 never matches.
bool partc_watched(int sender, int addressee)
{
    int station = C.registers ? sender : addressee;
    for (int i = 0; i < (C.registers ? PARTC_TILLS : 1) && C.tills[i] != 0; i++)
        if (C.tills[i] == station)
            return true;
    return false;
}

// Drops the order without sending a finish; configuration and tables stay as they are.
void partc_reset(void) { O = Order{}; }

// Entry point for each received frame: it checks the frame and sends it on by type. Short frames,
// frames with a nonzero byte from 6 to 10 and other types are dropped silently. The size test has
// to come first, since the others already index into the frame.
void Analyse(const uint8_t *frame, int n)
{
    if (n < PARTC_FRAME_MIN || frame[6] || frame[7] || frame[8] || frame[9] || frame[10])
        return;
    int type = frame[17];
    if (type != PARTC_ORDER_PACKET && type != PARTC_MENU_DATA && type != PARTC_ORDER_INFO)
        return;
    // The length is stored low byte first and counts from byte 21: 0x30 0x01 means 304 and gives
    // an end of 325. A frame shorter than that is refused, so the scans can rely on end as their
    // limit.
    int end = (frame[18] | (frame[19] << 8)) + 21;
    if (end > n) {
        ERRLOG_report("ERROR in Analyse: calculated bytes > actual number of bytes!");
        return;
    }
    // Used for the messages alone; partc_watched makes the same choice for itself.
    int station = C.registers ? frame[11] : frame[5];
    switch (type) {
    // Menu data is taken from whichever station sends it, without the partc_watched test that
    // order packets go through.
    case PARTC_MENU_DATA:
        partc_menu_data(frame, end);
        break;
    case PARTC_ORDER_INFO:
        hex_dump(frame, n);
        ERRLOG_report("Order Information.");
        partc_order_info(frame, end);
        break;
    case PARTC_ORDER_PACKET:
        hex_dump(frame, n);
        ERRLOG_report("Order Packets  addressee = %d", frame[5]);
        if (partc_watched(frame[11], frame[5])) {
            ERRLOG_report("Address %d matches %d", station, station);
            partc_order_packet(frame, end);
        } else {
            ERRLOG_report("Address %d not found in list.", station);
        }
        break;
    }
}

// ---- Sums -------------------------------------------------------------------------------

namespace {

// A product of an amount from a frame or a table and a rate, held within the
// bound of a sum of money.
int64_t bounded_amount(__int128 v, const char *what)
{
    // The product is still 128 bits wide here, so it is compared with the bound before it is
    // narrowed.
    if (v >= -__int128(PARTC_AMOUNT_MAX) && v <= __int128(PARTC_AMOUNT_MAX))
        return int64_t(v);
    int64_t held = v < 0 ? -PARTC_AMOUNT_MAX : PARTC_AMOUNT_MAX;
    ERRLOG_report("%s out of range: held at %lld", what, (long long)held);
    return held;
}

} // namespace

int64_t partc_percent_of(int64_t amount, int64_t percent)
{
    if (amount == 0 || percent == 0)
        return 0;
    __int128 q = __int128(amount) * percent;
    __int128 whole = q / 100, rest = q % 100;
    if (rest > 50)
        whole++;
    else if (rest < -50)
        whole--;
    return bounded_amount(whole, "percentage amount");
}

int64_t partc_markup(void)
{
    int64_t m = partc_percent_of(O.net, O.markup_pct);
    if (m)
        ERRLOG_report("MarkUp Amount = %lld", (long long)m);
    return m;
}

int64_t partc_discount(void) { return partc_percent_of(O.net, O.discount_pct); }

int64_t partc_limited_discount(void)
{
    int64_t d = partc_percent_of(O.net, O.limited_pct);
    int64_t cap = menu(O.limited_item).max_price;
    // A cap of 0 means no limit. With 20 percent of 5000 and a cap of 500, the discount is 500 and
    // not 1000.
    return cap != 0 && d > cap ? cap : d;
}

int64_t partc_tax(void)
{
    const PARTC_TAX &t = partc_tables.tax;
    // The tax is worked out on the size of the amount, and the sign is put back at the end.
    int64_t amount = O.taxable < 0 ? -O.taxable : O.taxable;
    if (menu(O.markup_item).tax_option != 2)
        amount += partc_percent_of(O.net, O.markup_pct);
    int c = -1;
    // The index of the first breakpoint that reaches the amount is the tax in cents. With
    // breakpoints 10, 25 and 40, an amount of 30 stops at index 2 and is taxed 2 cents.
    for (int i = 0; i < PARTC_BREAKPOINTS; i++)
        if (t.breakpoint[i] >= amount) {
            c = i;
            break;
        }
    int64_t tax = c;
    // Amounts past the last breakpoint, and those that stop at index 0, use the rate in
    // millionths. At rate 82500 an amount of 1000 gives 82 and a rest of 500000: rounding 1 and 2
    // both make it 83, other settings leave 82.
    if (c <= 0) {
        __int128 q = __int128(amount) * t.rate;
        __int128 whole = q / 1000000, rest = q % 1000000;
        if ((t.rounding == 1 && rest >= 500000) || (t.rounding == 2 && rest > 0))
            whole++;
        tax = bounded_amount(whole, "tax");
    }
    return O.taxable < 0 ? -tax : tax;
}

// Finds what the choice key costs in one slot of the item's combo. The slot's selector names the
// table to search: 1 and up a pick list, 16 and up a drink list. The row found gives price and
// type. Slots count from 1; an unknown combo, slot or key costs nothing.
int64_t partc_upcharge(int item_index, int item_qty, int slot, int key)
{
    if (slot < 1 || slot > PARTC_COMBO_PARTS)
        return 0;
    const PARTC_COMBO *combo = partc_combo_for(item_index);
    if (!combo)
        return 0;
    const PARTC_COMBO_PART &part = combo->part[slot - 1];
    int64_t factor = 0;
    int type = -1;
    if (part.selector >= 1 && part.selector <= PARTC_PICK_LISTS) {
        for (const PARTC_PICK_ROW &r : partc_tables.pick[part.selector - 1])
            if (r.index == key) {
                type = r.type;
                factor = int64_t(part.quantity) * r.price;
                break;
            }
    } else if (part.selector >= 16 && part.selector < 16 + PARTC_DRINK_LISTS) {
        // The second and third index of a drink row cost their own price on top of price_a: with
        // price_a 20 and price_2a 30, index2 comes to 50 per unit.
        for (const PARTC_DRINK_ROW &r : partc_tables.drink[part.selector - 16]) {
            if (key == r.index)
                factor = int64_t(part.quantity) * r.price_a;
            else if (key == r.index2)
                factor = int64_t(part.quantity) * (r.price_2a + r.price_a);
            else if (key == r.index3)
                factor = int64_t(part.quantity) * (r.price_3a + r.price_a);
            else
                continue;
            type = r.type;
            break;
        }
    }
    // Types 0 and 1 add the amount and type 2 takes it off. The -1 left when no row matched falls
    // through to 0.
    if (type == 0 || type == 1)
        return int64_t(item_qty) * factor;
    if (type == 2)
        return -(int64_t(item_qty) * factor);
    return 0;
}

PARTC_SUMS partc_sums(void)
{
    // The markup is worked out directly, since partc_markup would write to the log. Markup and
    // discounts are fresh from net, while tax and gross are those of the last log_sums.
    return {O.net,
            O.mark,
            O.taxable,
            partc_percent_of(O.net, O.markup_pct),
            partc_discount(),
            partc_limited_discount(),
            O.tax,
            O.gross,
            O.open,
            O.quiet,
            O.order_no};
}

void partc_set_sums(int64_t net, int64_t taxable, int markup_pct, int discount_pct, int limited_pct)
{
    // Sets just the inputs of the sums; tax and gross keep their old values until log_sums runs
    // again.
    O.net = net;
    O.taxable = taxable;
    O.markup_pct = markup_pct;
    O.discount_pct = discount_pct;
    O.limited_pct = limited_pct;
}
