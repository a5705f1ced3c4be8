#pragma once
// PAR GTX screen feed: the register writes its order display as STX-led
// commands ('W' row writes, 'E' row erases, 'C' clear screen, '~' two-letter
// commands) in STX .. ETX blocks. Rows 1 to 10 hold the order lines, row 11
// the tax and row 12 the total. The display shows ten item rows only, so the
// translator keeps the whole order, folds each screen into it at the total
// row and, when only the total moved, finds the line off the screen that the
// money difference belongs to.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int GTX_FRAME_LINES = 10;

extern const XLT_PROGRAM PAR_ZVPARGTX;

// A fresh state: no order open, order number 0, empty Frame and OrderList.
void GTX_reset(void);
void GTX_dispatch(const char *packet, int len, int more);
// Fills line from a row write (the record from its 'W', len bytes).
void GTX_parse_row(const char *record, SCREEN_ITEM *line);
// The decimal amount at text in cents, rounded to the nearest cent.
int GTX_amount(const char *text);
