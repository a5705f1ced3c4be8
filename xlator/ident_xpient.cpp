// Xpient rows (brindleys) and NEC rows (qhb): a quantity right-aligned in
// columns 1 to 3 makes an item; any other row is a modifier.
#include <cstdio>
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

IDROW_TAX brindleys_tax(Entry *e, const char *row, size_t)
{
    long u1, c1, u2, c2;
    int a = 0, b = 0;
    if (sscanf(row, "Tax %n%ld.%2ld Total %n%ld.%2ld", &a, &u1, &c1, &b, &u2, &c2) != 4)
        return IDROW_NOT_TAX;
    if (IDROW_scanned(row, a, u1, c1, &e->qty))
        e->flags |= ENTRY_TAX;
    if (IDROW_scanned(row, b, u2, c2, &e->price))
        e->flags |= ENTRY_TOTAL;
    return IDROW_TAX_DONE;
}

IDROW_TAX qhb_tax(Entry *e, const char *row, size_t)
{
    long u, c;
    int a = 0;
    if (sscanf(row, " TAX $ %n%ld.%2ld", &a, &u, &c) == 2) {
        if (IDROW_scanned(row, a, u, c, &e->qty))
            e->flags |= ENTRY_TAX;
        return IDROW_TAX_DONE;
    }
    if (sscanf(row, " TOTAL $ %n%ld.%2ld", &a, &u, &c) == 2) {
        if (IDROW_scanned(row, a, u, c, &e->price))
            e->flags |= ENTRY_TOTAL;
        return IDROW_TAX_DONE;
    }
    return IDROW_NOT_TAX;
}

void quantity(Entry *e, const char *row)
{
    if (!IDROW_digit(IDROW_col(row, 3))) {
        e->flags |= ENTRY_MODIFIER;
        return;
    }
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
