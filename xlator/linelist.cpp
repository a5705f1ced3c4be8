/*
 * Keeps an order's lines in a fixed array and turns them into Entry records. Additions append
 * copies, and removals close the gaps in place, so the first n slots are the live lines in arrival
 * order. LINELIST_init must run before anything else. The full-list report is given once and stays
 * silent, even if removals make room again, until LINELIST_clear starts a new order.
 */
#include "xlator/linelist.h"

#include <cstring>

#include "runtime/errlog.h"

void LINELIST_init(LINELIST *l, const char *src)
{
    l->src = src;
    LINELIST_clear(l);
}

void LINELIST_clear(LINELIST *l)
{
    l->n = 0;
    l->full_logged = 0;
}

int LINELIST_add(LINELIST *l, const PosLine *line)
{
    if (l->n >= LINELIST_MAX) {
        if (!l->full_logged)
            ERRLOG_report_at(l->src, __LINE__, "ERROR: Attempt to store more than %d items", LINELIST_MAX);
        l->full_logged = 1;
        return -1;
    }
    l->line[l->n++] = *line;
    return 0;
}

// Compacts in place: kept never passes i, so a line is read before its slot is overwritten. The
// predicate runs once per line in order, which the printing in LINELIST_remove_item relies on.
template <typename Pred> static void remove_if(LINELIST *l, Pred gone)
{
    int kept = 0;
    for (int i = 0; i < l->n; i++)
        if (!gone(l->line[i]))
            l->line[kept++] = l->line[i];
    l->n = kept;
}

void LINELIST_remove_item(LINELIST *l, int32_t item_id, int with_modifiers, FILE *out, const char *lead)
{
    remove_if(l, [&](const PosLine &line) {
        bool gone = line.item_id == item_id && (with_modifiers || line.type == LINE_ITEM);
        if (gone && out)
            POSLINE_print(&line, out, lead);
        return gone;
    });
}

void LINELIST_remove_modifier(LINELIST *l, int32_t item_id, int32_t modifier_id)
{
    remove_if(l, [&](const PosLine &line) {
        return line.type == LINE_MODIFIER && line.item_id == item_id && line.modifier_id == modifier_id;
    });
}

int LINELIST_entries(const LINELIST *l, Entry *out)
{
    for (int i = 0; i < l->n; i++) {
        const PosLine &line = l->line[i];
        Entry &e = out[i];
        memset(&e, 0, sizeof e);
        // A modifier's Entry carries the item_id of its item; its own modifier_id is not passed
        // on.
        e.flags = ENTRY_DESC | ENTRY_QTY | ENTRY_PRICE | ENTRY_ITEM_ID |
                  (line.type == LINE_MODIFIER ? (uint32_t)ENTRY_MODIFIER : 0u);
        e.qty = line.qty;
        e.price = line.price;
        e.item_id = line.item_id;
        ENTRY_setDesc(&e, line.desc);
    }
    return l->n;
}

void POSLINE_print(const PosLine *line, FILE *out, const char *lead)
{
    const char *type = line->type == LINE_ITEM ? "ITEM" : line->type == LINE_MODIFIER ? "MODIFIER" : "**Unknown**";
    fprintf(out, "%sEntry { type= %s, qty= %d, price= %d, desc= \"%s\", item_id= %d, modifier_id= %d }\n",
            lead ? lead : "", type, line->qty, line->price, line->desc, line->item_id, line->modifier_id);
}

void POSLINE_set_desc(PosLine *line, const char *text, int len)
{
    const char *begin = text, *end = text + len;
    // Both loops stop where begin and end meet, so text of spaces alone gives an empty
    // description. "  Tea " with len 6 leaves 3 characters.
    while (end > begin && end[-1] == ' ')
        end--;
    while (begin < end && *begin == ' ')
        begin++;
    size_t n = (size_t)(end - begin);
    if (n > ENTRY_DESC_MAX)
        n = ENTRY_DESC_MAX;
    memcpy(line->desc, begin, n);
    line->desc[n] = '\0';
}
