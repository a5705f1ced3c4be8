// Aloha rows: ostrel (shared by aloha_verdano and velmora) with "(n)"
// quantities, and quillby, which groups value packs and three-for-three
// offers under their heading line.
#include <cstdio>
#include <cstring>

#include "xlator/ident_rows.h"
#include "xlator/identifiers.h"

namespace {

// "subtotal + tax = total".
const char SUM_LINE[] = " %*d.%*2d + %n%ld.%2ld = %n%ld.%2ld";

IDROW_TAX ostrel_tax(Entry *e, const char *row, size_t)
{
    return IDROW_tax_total(e, row, SUM_LINE) ? IDROW_TAX_DONE : IDROW_NOT_TAX;
}

IDROW_TAX quillby_tax(Entry *e, const char *row, size_t)
{
    if (IDROW_tax_total(e, row, SUM_LINE) || IDROW_tax_total(e, row, " %*[-] TAX %n%ld.%2ld TOTAL %n%ld.%2ld"))
        return IDROW_TAX_DONE;
    return IDROW_NOT_TAX;
}

// "(n)" after one leading space is an item's quantity; any other row is a
// modifier, with its "(n)" when it has one.
void ostrel_quantity(Entry *e, const char *row)
{
    const char *at = row;
    if (row[0] == ' ' && row[1] != ' ') {
        at = row + 1;
    } else {
        e->flags |= ENTRY_MODIFIER;
        while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
            at++;
    }
    if (*at == '(' && IDROW_int(at + 1, 0, &e->qty))
        e->flags |= ENTRY_QTY;
}

// The whole "(n)".
size_t skip_parenthesised(const char *row, size_t at, size_t end)
{
    while (at < end && row[at] == ' ')
        at++;
    if (at < end && row[at] == '(') {
        const char *close = (const char *)memchr(row + at, ')', end - at);
        at = close ? (size_t)(close - row) + 1 : IDROW_skip_quantity(row, at + 1, end);
    }
    while (at < end && row[at] == ' ')
        at++;
    return at;
}

void quillby_quantity(Entry *e, const char *row)
{
    if (row[0] && row[1] == ' ')
        e->flags |= ENTRY_SUBMODIFIER;
}

const IDROW_RULES ostrel_rules = {true, false, ostrel_tax, ostrel_quantity, skip_parenthesised};
const IDROW_RULES quillby_rules = {true, false, quillby_tax, quillby_quantity, IDROW_skip_quantity};

int ostrel_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&ostrel_rules, e, row, len); }
int quillby_row(Entry *e, const char *row, size_t len) { return IDROW_parse(&quillby_rules, e, row, len); }

bool separator(const char *desc) { return desc[0] && strspn(desc, "-") == strlen(desc); }

bool ends_in_vp(const char *desc)
{
    size_t n = strlen(desc);
    return n >= 2 && strcmp(desc + n - 2, "VP") == 0;
}

// The lines under a value-pack heading (a line ending in "VP", or a line
// repeated without its price after a long line) and the three lines under a
// "3 for $3" heading become modifiers of the heading; a line of dashes ends
// every group and is dropped.
int quillby_finish(IdentifierObject *id)
{
    bool value_pack = false, three = false, long_line = false;
    int counter = 0;
    id->out_count = 0;
    for (unsigned i = 0; i < id->whole_count; i++) {
        const Entry *row = &id->whole[i];
        if (separator(row->desc)) {
            value_pack = three = long_line = false;
            counter = 0;
            continue;
        }
        if (three && counter >= 3 && !(row->flags & ENTRY_SUBMODIFIER))
            three = false;
        Entry *copy = &id->out[id->out_count++];
        *copy = *row;
        const Entry *before = id->out_count >= 2 ? copy - 1 : nullptr;
        if (ends_in_vp(copy->desc)) {
            value_pack = true;
        } else if (strcmp(copy->desc, "3 for $3") == 0) {
            three = true;
            counter = 0;
        } else if (long_line && before && ENTRY_similar(copy, before) && (before->flags & ENTRY_PRICE) &&
                   !(copy->flags & ENTRY_PRICE)) {
            copy->flags |= ENTRY_MODIFIER;
            value_pack = true;
        } else if (value_pack || three) {
            copy->flags |= ENTRY_MODIFIER;
            if (!(copy->flags & ENTRY_SUBMODIFIER))
                counter++;
        } else if (copy->flags & ENTRY_SUBMODIFIER) {
            copy->flags = (copy->flags & ~ENTRY_SUBMODIFIER) | ENTRY_MODIFIER;
        }
        if (strlen(copy->desc) > 20)
            long_line = true;
    }
    return 0;
}

} // namespace

IdentifierObject IDENT_aloha = {"ostrel", ostrel_row, IDENT_finish, nullptr, 0, {}, 0, 0, {}};
IdentifierObject IDENT_quillby = {"quillby", quillby_row, quillby_finish, nullptr, 0, {}, 0, 0, {}};
