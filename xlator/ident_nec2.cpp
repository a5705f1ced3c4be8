// NEC2 rows (brindleys_nec2): a three-column quantity, the price at the
// right; an unpriced line is a modifier unless it names one of the chain's
// side items, drinks or desserts, which the display shows without a price.
#include <cstdio>
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

// Items the display shows without their own price, as it abbreviates them.
const char *const UNPRICED_ITEMS[] = {
    "SM FRY",       "MD FRY",       "LG FRY",       "SM ONION RNG", "MD ONION RNG", "LG ONION RNG", "SM TOTS",
    "MD TOTS",      "LG TOTS",      "SM COKE",      "MD COKE",      "LG COKE",      "SM DT COKE",   "MD DT COKE",
    "LG DT COKE",   "SM SPRITE",    "MD SPRITE",    "LG SPRITE",    "SM DR PEPPER", "MD DR PEPPER", "LG DR PEPPER",
    "SM ROOT BEER", "MD ROOT BEER", "LG ROOT BEER", "SM LEMONADE",  "MD LEMONADE",  "LG LEMONADE",  "SM ICED TEA",
    "MD ICED TEA",  "LG ICED TEA",  "SM SWT TEA",   "MD SWT TEA",   "LG SWT TEA",   "SM COFFEE",    "MD COFFEE",
    "LG COFFEE",    "SM VAN SHAKE", "MD VAN SHAKE", "LG VAN SHAKE", "SM CHOC SHK",  "MD CHOC SHK",  "LG CHOC SHK",
    "SM STRW SHK",  "MD STRW SHK",  "LG STRW SHK",
};
static_assert(sizeof UNPRICED_ITEMS / sizeof UNPRICED_ITEMS[0] == 45, "the chain's 45 unpriced items");

bool unpriced_item(const char *text, size_t n)
{
    // The lengths must agree before the bytes are compared, because text does not end at n: "SM
    // FRY" matches, "SM FRY X" does not.
    for (const char *name : UNPRICED_ITEMS)
        if (strlen(name) == n && memcmp(name, text, n) == 0)
            return true;
    return false;
}

// " TAX n", " TAX $ n" (tax) or " TOTAL $ n" (total).
bool tax_line(Entry *e, const char *row)
{
    // %lf stops at a dollar sign, so the tax needs a pattern for each form. A tax goes into qty
    // and a total into price, both in cents.
    return IDROW_real_one_amount(e, row, " TAX %lf", ENTRY_TAX) ||
           IDROW_real_one_amount(e, row, " TAX $ %lf", ENTRY_TAX) ||
           IDROW_real_one_amount(e, row, " TOTAL $ %lf", ENTRY_TOTAL);
}

int nec2_row(Entry *e, const char *text, size_t len)
{
    memset(e, 0, sizeof *e);
    char row[128];
    // At most 127 characters are kept, which leaves room for the NUL that sscanf and IDROW_int
    // rely on.
    len = IDROW_cut(text, len < sizeof row - 1 ? len : sizeof row - 1, true);
    memcpy(row, text, len);
    row[len] = '\0';
    if (IDROW_blank(row, len))
        return 0;
    e->flags = ENTRY_DESC;
    if (tax_line(e, row))
        return 0;
    size_t start = 0;
    int32_t qty;
    // The result counts leading spaces too, so 3 means the number ends exactly in column 3: "  2"
    // passes, while "2  " gives 1 and is refused. The local qty keeps a refused number out of
    // e->qty, which the discount test reads.
    if (IDROW_int(row, 3, &qty) == 3) {
        e->qty = qty;
        e->flags |= ENTRY_QTY;
        start = 3;
    }
    size_t end = IDROW_price_start(row, len, true);
    if (end < len && IDROW_real_n(row + end, len - end, &e->price))
        e->flags |= ENTRY_PRICE;
    else
        end = len;
    while (end > start && row[end - 1] == ' ')
        end--;
    while (start < end && row[start] == ' ')
        start++;
    const char *desc = row + start;
    size_t desc_len = end - start;
    ENTRY_setDesc(e, desc, desc_len);
    bool priced = e->flags & ENTRY_PRICE;
    // Without a quantity e->qty is still 0 from the memset, so a negative price alone makes a
    // discount; beside a negative quantity it does not.
    if (priced && e->price < 0 && e->qty >= 0)
        e->flags |= ENTRY_DISCOUNT;
    bool single_star = desc_len > 0 && desc[0] == '*' && (desc_len < 2 || desc[1] != '*');
    bool indented = len >= 5 && row[3] == ' ' && row[4] == ' ';
    // One leading star, or spaces in columns 4 and 5, makes even a priced line a modifier; two
    // stars do not. A name in UNPRICED_ITEMS stays an item whatever its price or indent.
    bool item = (priced && !single_star && !indented) || unpriced_item(desc, desc_len);
    if (!item)
        e->flags |= ENTRY_MODIFIER;
    return 0;
}

int nec2_self_test(IdentifierObject *, const char *)
{
    fprintf(stderr, "%s:%d Testing is disabled for production build.\n", __FILE_NAME__, __LINE__);
    return 1;
}

} // namespace

IdentifierObject IDENT_brindleys_nec2 = {"brindleys_nec2", nec2_row, IDENT_finish, nec2_self_test, 0, {}, 0, 0, {}};
