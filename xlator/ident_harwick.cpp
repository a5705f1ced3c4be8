// Everbrite rows (harwick): the quantity in columns 1 and 2 (3 and 4 for a
// modifier), the price after a TAB.
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

int harwick_row(Entry *e, const char *row, size_t len)
{
    memset(e, 0, sizeof *e);
    len = IDROW_cut(row, len, true);
    if (IDROW_blank(row, len))
        return 0;
    e->flags = ENTRY_DESC;
    if (IDROW_real_tax_total(e, row, " : %lf: %lf"))
        return 0;
    const char *tab = (const char *)memchr(row, '\t', len);
    size_t end = tab ? (size_t)(tab - row) : len;
    if (tab && IDROW_real_n(tab + 1, len - end - 1, &e->price))
        e->flags |= ENTRY_PRICE;
    size_t start;
    // A digit in column 2 marks an item: " 2 FRIES", a TAB and "3.50" give quantity 2, the
    // description FRIES and price 350.
    if (IDROW_digit(IDROW_col(row, 2)) && IDROW_int(row, 2, &e->qty)) {
        e->flags |= ENTRY_QTY;
        start = 2;
    } else {
        e->flags |= ENTRY_MODIFIER;
        // IDROW_col answers NUL for a row shorter than four columns, so such a row becomes a
        // modifier without a quantity and nothing past its end is read.
        if (IDROW_digit(IDROW_col(row, 4)) && IDROW_int(row + 2, 2, &e->qty))
            e->flags |= ENTRY_QTY;
        start = 4;
    }
    // The TAB or the row's end may come before start; pulling it back leaves an empty description.
    if (start > end)
        start = end;
    size_t stop = IDROW_cut(row, end, true);
    IDROW_describe(e, row, start, stop > start ? stop : start, true);
    return 0;
}

} // namespace

IdentifierObject IDENT_harwick = {"harwick", harwick_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
