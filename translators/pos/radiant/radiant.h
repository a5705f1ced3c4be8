#pragma once
// Radiant screen feeds: the POS writes order lines on rows 1 to 11 ('W' rr cc
// text) and the tax and total on row 12; orders open and close by two-letter
// commands ('~'). The translator keeps an 11-line Frame, folds it into the
// order and sends the order whole. The serial build applies the screen when
// row 11 is written and takes the POS check number as the order number (~CN);
// the TCP build applies it after the last row of a read and also closes the
// order on a 'C' record.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int RAD_FRAME_LINES = 11;
constexpr int RAD_TOTALS_ROW = 12;

extern const XLT_PROGRAM RAD_ZVRAD_LH_SER, RAD_ZVRAD_RPOS_TCP;

// A fresh state: no order open, order number 0, empty Frame and OrderList.
void RAD_reset(void);
void RAD_dispatch_ser(const char *packet, int len, int more);
void RAD_dispatch_tcp(const char *packet, int len, int more);
// Fills line from a row's text (the record from its position 5); an all-blank
// start leaves the line empty.
void RAD_parse_line(const char *text, SCREEN_ITEM *line);
