// Panasonic 7800 rows (verdano): items at the left margin, modifiers and
// discounts indented, "DISC:" discount lines; prices read as real numbers.
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

int verdano_row(Entry *e, const char *row, size_t len)
{
    memset(e, 0, sizeof *e);
    // The trailing white space must go first, since the price is looked for in the last characters
    // of the row and padding would hide it.
    len = IDROW_cut(row, len, true);
    if (IDROW_blank(row, len) || strstr(row, "*MULTI*") || strncmp(row, "*END*", 5) == 0)
        return 0;
    e->flags = ENTRY_DESC;
    if (IDROW_real_tax_total(e, row, "TAX: %lf TOTAL: %lf"))
        return 0;
    bool discount_line = strstr(row, "DISC:") != nullptr;
    size_t price_at = IDROW_price_start(row, len, false);
    // Without a readable price, price_at falls back to len, so the description below runs to the
    // end of the row.
    if (price_at < len && IDROW_real_n(row + price_at, len - price_at, &e->price))
        e->flags |= ENTRY_PRICE;
    else
        price_at = len;
    // "DISC:" is tested before the margin, so such a row gets neither a quantity nor the modifier
    // flag.
    if (discount_line) {
        e->flags |= ENTRY_DISCOUNT;
    } else if (row[0] != ' ' && !(row[0] >= '\t' && row[0] <= '\r')) {
        if (IDROW_digit(row[0]) && IDROW_int(row, 0, &e->qty))
            e->flags |= ENTRY_QTY;
    } else {
        e->flags |= ENTRY_MODIFIER;
        if (strstr(row, " DSC"))
            e->flags |= ENTRY_DISCOUNT;
        // An indented quantity starts in column 3: "  2 Cheese" reads 2.
        if (IDROW_digit(IDROW_col(row, 3)) && IDROW_int(row + 2, 0, &e->qty))
            e->flags |= ENTRY_QTY;
    }
    size_t start = (e->flags & ENTRY_QTY) ? IDROW_skip_quantity(row, 0, price_at) : 0;
    IDROW_describe(e, row, start, price_at, false);
    // Discounts are stored negative whichever way the screen shows them: 1.50 becomes -150, and a
    // price already read as -150 stays.
    if ((e->flags & ENTRY_DISCOUNT) && (e->flags & ENTRY_PRICE) && e->price > 0)
        e->price = -e->price;
    return 0;
}

} // namespace

IdentifierObject IDENT_verdano = {"verdano", verdano_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
