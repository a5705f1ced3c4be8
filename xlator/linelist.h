#pragma once
// The order lines of a POS kind that reports items and modifiers one record
// at a time (TotalTouch, Xpient text), in arrival order. An order holds at
// most LINELIST_MAX lines; a line past that is refused and logged once.
#include <cstdint>
#include <cstdio>

#include "xlator/entry.h"

enum { LINELIST_MAX = 200 };
enum { LINE_ITEM = 0, LINE_MODIFIER = 1 };

struct PosLine {
    int32_t type; // LINE_ITEM or LINE_MODIFIER
    char desc[ENTRY_DESC_MAX + 1];
    int32_t qty;
    int32_t price; // cents
    int32_t item_id;
    int32_t modifier_id; // -1 for items
};

struct LINELIST {
    const char *src; // source name of the kind's log lines
    int n;
    int full_logged; // the cap was reported for this order
    PosLine line[LINELIST_MAX];
};

void LINELIST_init(LINELIST *l, const char *src);
// Empties the list for a new order.
void LINELIST_clear(LINELIST *l);
// Appends a copy; 0, or -1 when the order already holds LINELIST_MAX lines.
int LINELIST_add(LINELIST *l, const PosLine *line);
// Removes the lines of item_id: items only, or items and their modifiers.
// Each removed line is printed on out (when given) after lead.
void LINELIST_remove_item(LINELIST *l, int32_t item_id, int with_modifiers, FILE *out, const char *lead);
void LINELIST_remove_modifier(LINELIST *l, int32_t item_id, int32_t modifier_id);
// One Entry per line, in line order; out holds LINELIST_MAX. The count.
int LINELIST_entries(const LINELIST *l, Entry *out);

// "Entry { type= ITEM, qty= .. }" and a new line.
void POSLINE_print(const PosLine *line, FILE *out, const char *lead);
// Copies text[0..len) without surrounding spaces, cut to ENTRY_DESC_MAX.
void POSLINE_set_desc(PosLine *line, const char *text, int len);
