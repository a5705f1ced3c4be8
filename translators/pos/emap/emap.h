#pragma once
// emap screen feed: the POS writes order lines on rows 1 to 11 ('W' rr cc
// text; quantities and descriptors, no prices), erases rows ('E' rr), writes
// the tax and total on row 12 and sends two-letter commands ('~'); every
// record of a packet counts. The totals row sends the whole screen as the
// order; when more packets follow in the same read, at the read's end (or
// before a finish that comes first).
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int EMAP_FRAME_LINES = 11;
constexpr int EMAP_TOTALS_ROW = 12;

extern const XLT_PROGRAM EMAP_PROGRAM;

// A fresh state: no order open, order number 0, empty Frame.
void EMAP_reset(void);
void EMAP_dispatch(const char *packet, int len, int more);
// Fills line from the text of order row row (1 .. 11).
void EMAP_parse_line(int row, const char *text, SCREEN_ITEM *line);
// The amount at a point: 0 when nothing follows it, else the whole digits
// directly before it ('$' in front of them skipped, '-' making it negative)
// and the cents after it.
int EMAP_amount(const char *text, const char *point);
