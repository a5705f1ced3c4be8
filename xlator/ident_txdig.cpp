// Texas Digital rows (txdig) and Pixelpoint rows (delphi): the quantity at
// the left, the price at the right, modifiers indented under their item.
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

// A row beginning with lead: the tax after optional spaces, the total at the
// end of the row; both must read.
IDROW_TAX tax_line(Entry *e, const char *row, const char *lead)
{
    size_t n = strlen(lead);
    if (strncmp(row, lead, n) != 0)
        return IDROW_NOT_TAX;
    if (!IDROW_amount(row + n, &e->qty))
        return IDROW_TAX_FAILED;
    e->flags |= ENTRY_TAX;
    size_t end = IDROW_cut(row, strlen(row), false), start = IDROW_number_start(row, end);
    if (!IDROW_amount_n(row + start, end - start, &e->price))
        return IDROW_TAX_FAILED;
    e->flags |= ENTRY_TOTAL;
    return IDROW_TAX_ON;
}

IDROW_TAX txdig_tax(Entry *e, const char *row, size_t) { return tax_line(e, row, "TAX"); }
IDROW_TAX delphi_tax(Entry *e, const char *row, size_t) { return tax_line(e, row, "tax:$"); }

void read_qty(Entry *e, const char *text)
{
    if (IDROW_int(text, 0, &e->qty))
        e->flags |= ENTRY_QTY;
}

// Column 1 a digit or "-", or " n " at the left: an item with its quantity.
// A quantity further in (or an egg count) is a modifier's; any other row is a
// modifier without quantity.
void quantity(Entry *e, const char *row, bool eggs)
{
    char c[10];
    for (size_t i = 1; i <= 9; i++)
        c[i] = IDROW_col(row, i);
    if (IDROW_digit(c[1]) || c[1] == '-' || (c[1] == ' ' && IDROW_digit(c[2]) && c[3] == ' ')) {
        read_qty(e, row);
        return;
    }
    e->flags |= ENTRY_MODIFIER;
    if (c[1] != ' ')
        return;
    bool counted = (IDROW_digit(c[2]) && c[3] != ' ') || (c[2] == ' ' && IDROW_digit(c[3]) && c[4] == ' ') ||
                   (eggs && c[2] == ' ' && c[3] == ' ' && c[4] == ' ' && IDROW_digit(c[5]) && c[6] == ' ' &&
                    c[7] == 'E' && c[8] == 'g' && c[9] == 'g');
    if (counted)
        read_qty(e, row + 1);
}

void txdig_quantity(Entry *e, const char *row) { quantity(e, row, true); }
void delphi_quantity(Entry *e, const char *row) { quantity(e, row, false); }

const IDROW_RULES txdig_rules = {false, true, txdig_tax, txdig_quantity, IDROW_skip_quantity};
const IDROW_RULES delphi_rules = {false, false, delphi_tax, delphi_quantity, IDROW_skip_quantity};

int txdig_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&txdig_rules, e, row, len); }
int delphi_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&delphi_rules, e, row, len); }

} // namespace

IdentifierObject IDENT_txdig = {"txdig", txdig_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
IdentifierObject IDENT_delphi = {"delphi", delphi_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
