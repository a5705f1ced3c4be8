// Xpient rows (brindleys) and NEC rows (qhb): a quantity right-aligned in
// columns 1 to 3 makes an item; any other row is a modifier.
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

IDROW_TAX brindleys_tax(Entry *e, const char *row, size_t)
{
    // Both amounts share one line here. A match ends the reading, so the line yields no
    // description.
    return IDROW_tax_total(e, row, "Tax %n%ld.%2ld Total %n%ld.%2ld") ? IDROW_TAX_DONE : IDROW_NOT_TAX;
}

IDROW_TAX qhb_tax(Entry *e, const char *row, size_t)
{
    // Tax and total come on separate rows, so the total format is tried only when the tax one did
    // not match.
    if (IDROW_one_amount(e, row, " TAX $ %n%ld.%2ld", ENTRY_TAX) ||
        IDROW_one_amount(e, row, " TOTAL $ %n%ld.%2ld", ENTRY_TOTAL))
        return IDROW_TAX_DONE;
    return IDROW_NOT_TAX;
}

void quantity(Entry *e, const char *row)
{
    // Column 3 holds the last digit of a right-aligned quantity. A row shorter than that gives NUL
    // here and so becomes a modifier.
    if (!IDROW_digit(IDROW_col(row, 3))) {
        e->flags |= ENTRY_MODIFIER;
        return;
    }
    // Reading starts at column 1 to take in the leading digits: " 12 Fries" gives 12. If other
    // text comes first, nothing reads and the row gets neither flag.
    if (IDROW_int(row, 0, &e->qty))
        e->flags |= ENTRY_QTY;
}

const IDROW_RULES brindleys_rules = {false, false, brindleys_tax, quantity, IDROW_skip_quantity};
const IDROW_RULES qhb_rules = {false, false, qhb_tax, quantity, IDROW_skip_quantity};

int brindleys_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&brindleys_rules, e, row, len); }
int qhb_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&qhb_rules, e, row, len); }

} // namespace

IdentifierObject IDENT_brindleys = {"brindleys", brindleys_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
IdentifierObject IDENT_qhb = {"qhb", qhb_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
