#pragma once
// Positouch 5.27 screen feed: the POS writes order lines on rows 1 to 16
// ('W' rr cc text), the tax on row 17 and the total on row 18; each total row
// sends the whole screen as the order. Indented lines are condiments, their
// prices folded into the item above.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int POSITOUCH_FRAME_LINES = 16;
constexpr int POSITOUCH_TAX_ROW = 17;
constexpr int POSITOUCH_TOTAL_ROW = 18;

extern const XLT_PROGRAM POSITOUCH_PROGRAM;

// A fresh state: no order open, order number 0, empty Frame.
void POSITOUCH_reset(void);
void POSITOUCH_dispatch(const char *packet, int len, int more);
// Fills line from the text of an order row (empty when its first ten
// characters are blanks).
void POSITOUCH_parse_line(const char *text, SCREEN_ITEM *line);
// Each condiment's price moves onto the item line directly above its run
// of condiments.
void POSITOUCH_fold_condiments(SCREEN_ITEM *lines, int n);
