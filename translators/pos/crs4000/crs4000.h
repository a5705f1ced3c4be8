#pragma once
// CRS 4000 screen feed: the POS writes the rows of its order window as text
// ('W' rr cc text), erases rows ('E' rr), starts orders ('C') and sends
// two-letter commands ('~'). The translator keeps each row's text and a Frame
// of order lines, and re-sends the whole order whenever the TOTAL row is
// written.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int CRS_ROWS = 20;        // row texts kept, rows 1 .. 20
constexpr int CRS_ROW_TEXT = 26;    // characters kept of a row
constexpr int CRS_FRAME_LINES = 18; // order lines, rows 1 .. 18

extern const XLT_PROGRAM CRS_PROGRAM;

// A fresh state: no order open, order number 0, empty rows and Frame.
void CRS_reset(void);
void CRS_dispatch(const char *packet, int len, int more);
// The amount at the row's price position (its last '.' followed by a digit):
// the digits directly before the point are the whole part, a '-' directly in
// front of them makes it negative; 0 without a price position.
int CRS_row_amount(const char *row);
// Fills line from one row text; 0, or 1 when the row is no order line (a
// separator, subtotal, blank-priced, TAX or TOTAL row; the tax or total is
// then taken and *total_row set for the TOTAL row).
int CRS_parse_row(char *row, SCREEN_ITEM *line, int *total_row);
