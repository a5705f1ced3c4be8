#pragma once
// progiris screen feed: the POS writes order lines on rows 1 to 14 ('W' rr cc
// text) and the tax and total on row 15; ~OS opens an order and ~OX closes
// it. Every totals row folds the 14-line Frame into the order (copied, block
// matched, then settled by the price difference) and sends it with the
// discounts first, unless the screen is unchanged and its total balances.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int PGI_FRAME_LINES = 14;
constexpr int PGI_TOTALS_ROW = 15;

extern const XLT_PROGRAM PGI_ZVPROGIRIS;

// A fresh state: no order open, order number 0, empty Frame and OrderList.
void PGI_reset(void);
void PGI_dispatch(const char *packet, int len, int more);
// Fills line from a row's text (the record from its position 5); an all-blank
// start leaves the line empty.
void PGI_parse_line(const char *text, SCREEN_ITEM *line);
