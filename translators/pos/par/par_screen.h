#pragma once
// PAR twelve-row screen feeds: the register writes its order display as row
// packets (STX 'W' rr then the row's text), rows 1 to 10 the order lines,
// row 11 the tax and row 12 the total. zvparit opens an order on its first
// written row 10 or 11 and closes it with a blank row 1, and applies the
// screen once all nine upper rows were written again (at once while row 9 is
// free); zvparexalt_v22 opens an order on the first row write, applies the
// screen after the last totals row of a read and closes it with ~DD.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int PAR_FRAME_LINES = 10;

extern const XLT_PROGRAM PAR_ZVPARIT, PAR_ZVPAREXALT_V22;

// Fresh states: no order open, order number 0, empty Frame and OrderList.
void PARIT_reset(void);
void EXALT_reset(void);
void PARIT_dispatch(const char *packet, int len, int more);
void EXALT_dispatch(const char *packet, int len, int more);
// Fill line from a row record (from its 'W'); 0, or -1 when the row is blank.
int PARIT_parse_row(const char *record, SCREEN_ITEM *line);
int EXALT_parse_row(const char *record, SCREEN_ITEM *line);
// zvparexalt_v22's amount at point: the digits before it (a '$' in front is
// skipped, a '-' in front makes it negative) and the cents after it; 0 when
// nothing follows the point.
int EXALT_amount(const char *record, const char *point);
