/*
 * Compares, merges, copies and prints order rows. The flag word decides which fields of a row
 * count, and qty and price hold cents of tax and total on rows flagged so. ENTRY_same tells
 * whether two rows may be merged and ENTRY_add does the merging without checking, so the caller
 * has to ask first.
 */
#include "xlator/entry.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/errlog.h"

int ENTRY_equal(const Entry *a, const Entry *b)
{
    if (a->flags != b->flags)
        return 0;
    uint32_t f = a->flags;
    if ((f & (ENTRY_QTY | ENTRY_TAX)) && a->qty != b->qty)
        return 0;
    if ((f & (ENTRY_PRICE | ENTRY_TOTAL)) && a->price != b->price)
        return 0;
    if ((f & ENTRY_ITEM_ID) && a->item_id != b->item_id)
        return 0;
    if ((f & ENTRY_DESC) && strcmp(a->desc, b->desc) != 0)
        return 0;
    return 1;
}

// Integer division drops the remainder: 3 for 1000 gives 333 and so matches a single item at 333.
// A quantity of 0 counts as 1, which also avoids dividing by zero.
static int32_t unit_price(const Entry *e) { return e->price / (e->qty == 0 ? 1 : e->qty); }

int ENTRY_same(const Entry *row, const Entry *other)
{
    // Quantity, item number and the submodifier bit are left out, so rows that differ only in
    // these still match.
    const uint32_t kind = ENTRY_DESC | ENTRY_PRICE | ENTRY_MODIFIER | ENTRY_DISCOUNT | ENTRY_E;
    if ((row->flags & kind) != (other->flags & kind))
        return 0;
    if (row->flags & (ENTRY_TAX | ENTRY_TOTAL | ENTRY_QUESTIONABLE))
        return 0;
    if (other->flags & ENTRY_QUESTIONABLE)
        return 0;
    if (strcmp(row->desc, other->desc) != 0)
        return 0;
    if ((row->flags & ENTRY_PRICE) && unit_price(row) != unit_price(other))
        return 0;
    return 1;
}

void ENTRY_add(Entry *row, const Entry *other)
{
    // A missing quantity stands for one piece: 0 plus 2 gives 3. ENTRY_QTY is then set so that the
    // sum gets printed.
    row->qty = (row->qty ? row->qty : 1) + (other->qty ? other->qty : 1);
    row->flags |= ENTRY_QTY;
    if (row->flags & ENTRY_PRICE)
        row->price += other->price;
}

Entry *ENTRY_copy(const Entry *row)
{
    Entry *e = new (std::nothrow) Entry;
    if (e)
        *e = *row;
    return e;
}

// strnlen stops after ENTRY_DESC_MAX bytes, so a longer text is not read to its end.
void ENTRY_setDesc(Entry *row, const char *text) { ENTRY_setDesc(row, text, strnlen(text, ENTRY_DESC_MAX)); }

char *ENTRY_setDesc(Entry *row, const char *text, size_t length)
{
    size_t n = length < (size_t)ENTRY_DESC_MAX ? length : (size_t)ENTRY_DESC_MAX;
    memcpy(row->desc, text, n);
    row->desc[n] = '\0';
    row->flags |= ENTRY_DESC;
    return row->desc;
}

static int print_fail()
{
    ERRLOG_report_errno_at("entry", __LINE__, "fprintf() failed");
    return 1;
}

int ENTRY_print(const Entry *e, FILE *out, const char *lead)
{
    // A row without a description prints nothing and counts as success, even if it carries a tax
    // or total.
    if (!(e->flags & ENTRY_DESC))
        return 0;
    if (!lead)
        lead = "";
    uint32_t f = e->flags;
    int r;
    if ((f & ENTRY_TAX) && (f & ENTRY_TOTAL))
        r = fprintf(out, "%s------ TAX %5.2f      TOTAL %5.2f ------", lead, e->qty / 100.0, e->price / 100.0);
    else if (f & ENTRY_TAX)
        r = fprintf(out, "%s------ TAX %5.2f --------------------------", lead, e->qty / 100.0);
    else if (f & ENTRY_TOTAL)
        r = fprintf(out, "%s------------------------ TOTAL %5.2f ------", lead, e->price / 100.0);
    else {
        bool mod = f & ENTRY_MODIFIER, sub = mod && (f & ENTRY_SUBMODIFIER);
        char qty[16] = "   ", price[32] = "     ";
        if (f & ENTRY_QTY)
            snprintf(qty, sizeof qty, "%3d", e->qty);
        if (f & ENTRY_PRICE)
            snprintf(price, sizeof price, "%5.2f", e->price / 100.0);
        // Each indent space takes one column from the description (26, 25, 24), which keeps the
        // prices aligned.
        const char *fmt = sub ? "%s%c%s%s%s %-24s %s%s" : mod ? "%s%c%s%s%s %-25s %s%s" : "%s%c%s%s%s %-26s %s%s";
        r = fprintf(out, fmt, lead, (f & ENTRY_QUESTIONABLE) ? '?' : ' ', mod ? " " : "", sub ? " " : "", qty, e->desc,
                    price, (f & ENTRY_DISCOUNT) ? " Discount" : "");
    }
    return r < 0 ? print_fail() : 0;
}
