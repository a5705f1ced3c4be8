#pragma once
// One row of an order as the POS kinds, the identifiers and the order model
// exchange it.
#include <cstdint>
#include <cstdio>

enum : uint32_t {
    ENTRY_DESC = 0x001,
    ENTRY_QTY = 0x002,
    ENTRY_PRICE = 0x004,
    ENTRY_MODIFIER = 0x008,
    ENTRY_TAX = 0x010,
    ENTRY_TOTAL = 0x020,
    ENTRY_ITEM_ID = 0x040,
    ENTRY_DISCOUNT = 0x080,
    ENTRY_E = 0x100,
    ENTRY_SUBMODIFIER = 0x200,
    ENTRY_QUESTIONABLE = 0x400,
};

enum { ENTRY_DESC_MAX = 31 };

struct Entry {
    int32_t qty;     // quantity; the tax in cents on a tax row
    int32_t price;   // extended price in cents; the total on a total row
    int32_t item_id; // the POS item number where the POS gives one
    uint32_t flags;  // ENTRY_ bits
    char desc[ENTRY_DESC_MAX + 1];
};

// Exact equality: flag words, then every field the flags say is set.
int ENTRY_equal(const Entry *row, const Entry *other);
// Equality for consolidation: same kind of line, text and unit price.
int ENTRY_same(const Entry *row, const Entry *other);
// Adds other's quantity (0 counting as 1) and price into row.
void ENTRY_add(Entry *row, const Entry *other);
// A heap copy (free with delete); null when memory runs out.
Entry *ENTRY_copy(const Entry *row);
// Stores at most ENTRY_DESC_MAX characters of text and sets ENTRY_DESC.
void ENTRY_setDesc(Entry *row, const char *text);
// The same with the first min(length, ENTRY_DESC_MAX) bytes of text, NULs
// included; returns the row's desc.
char *ENTRY_setDesc(Entry *row, const char *text, size_t length);
// One row of the order dump without a line end; 1 after a write error.
int ENTRY_print(const Entry *row, FILE *out, const char *lead);
