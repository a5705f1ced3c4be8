#pragma once
// exit41 3.0 screen feed: the POS writes text at a row and column of its
// order window ('W' rr cc text), starts orders ('C') and sends two-letter
// commands ('~'); only the first record of a packet counts. The translator
// keeps a text copy of every row and re-sends the whole order whenever the
// "Total" row is written.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int EXIT41_ROWS = 20;        // row texts kept, rows 1 .. 20
constexpr int EXIT41_ROW_TEXT = 29;    // characters of a row
constexpr int EXIT41_FRAME_LINES = 18; // order lines, rows 1 .. 18

extern const XLT_PROGRAM EXIT41_PROGRAM;

// A fresh state: no order open, order number 0, empty rows and Frame.
void EXIT41_reset(void);
void EXIT41_dispatch(const char *packet, int len, int more);
// Fills line from one row text; 0, or 1 when the row is no order line (a
// blank, separator, subtotal, blank-priced, Tax or Total row; the tax or total is
// then taken and *total_row set for a Total row that carries an amount).
int EXIT41_parse_row(char *row, SCREEN_ITEM *line, int *total_row);
