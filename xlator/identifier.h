#pragma once
// An identifier: the row parser that reads one restaurant chain's menu text
// from a POS display, and the order it rebuilds from successive screens of a
// display that shows only the last lines of a long order (IDENT_rebuild).
#include <cstddef>
#include <cstdint>

#include "runtime/zvclient.h"
#include "xlator/entry.h"

struct XORDER;

enum {
    IDENT_ROWS = 200,     // storage of whole and out
    IDENT_MAX_LINES = 199 // a rebuilt order: out keeps one slot for the tax-and-total row
};

enum : uint32_t {
    IDENT_HAVE_TOTAL = 0x1, // the last screen rebuilt held a row with both tax and total
};

struct IdentifierObject {
    const char *name;
    // Reads one screen row (len marks where it ends) into a cleared Entry; 0,
    // or non-zero when the row could not be read. A blank row gives no flags.
    int (*parseRow)(Entry *e, const char *row, size_t len);
    // Builds out from whole at the end of IDENT_rebuild; 0, or non-zero.
    int (*finish)(IdentifierObject *ident);
    // Runs the identifier's self-test on testfile (null: none given); the
    // program's exit status. Null when the identifier has none.
    int (*selfTest)(IdentifierObject *ident, const char *testfile);
    uint32_t out_count;
    Entry out[IDENT_ROWS]; // the tax-and-total row, when there was one, sits uncounted after the rows
    uint32_t flags;
    uint32_t whole_count;
    Entry whole[IDENT_ROWS];
};

// Merges one screen (rows top first, order lines at the top) of a display
// that shows window order lines at once into whole, then calls finish. 1 when
// the screen was judged corrupt (nothing changes) or finish failed, else 0.
int IDENT_rebuild(IdentifierObject *ident, unsigned window, const Entry *rows, unsigned count);
// out = whole.
int IDENT_finish(IdentifierObject *ident);
// Replaces the order's rows with out (and the tax-and-total row) and sends
// the whole order; shown on standard output in debug mode.
int IDENT_send(IdentifierObject *ident, ZVCLIENT *hub, XORDER *order);

// The same order line, price apart: equal kind bits (ENTRY_DESC, ENTRY_QTY,
// ENTRY_MODIFIER, ENTRY_TAX, ENTRY_ITEM_ID, ENTRY_DISCOUNT,
// ENTRY_SUBMODIFIER), then qty, item_id and desc as a's flags say.
bool ENTRY_similar(const Entry *a, const Entry *b);
