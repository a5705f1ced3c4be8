#pragma once
// NCR 2170 screen feed: the POS writes order lines on rows 1 to 9 ('W' rr cc
// text) and the total on row 11, and sends two-letter commands ('~'); only
// the first record of a packet counts. The order goes out once the POS
// pauses after writing order rows (a repaint goes out once, whole, however
// its packets were split into reads) and finishes when the total row is
// written with an amount twice in a row, or when the next order starts.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int NCR_FRAME_LINES = 9;
constexpr int NCR_TOTAL_ROW = 11;

extern const XLT_PROGRAM NCR_PROGRAM;

// A fresh state: no order open, order number 0, empty Frame.
void NCR_reset(void);
void NCR_dispatch(const char *packet, int len, int more);
// Fills line from the text of an order row.
void NCR_parse_line(const char *text, SCREEN_ITEM *line);
