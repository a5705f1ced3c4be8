#pragma once
// SOH line records: the POS sends ENQ, then each order line, the totals and
// the end of the order as one SOH .. ETX packet, each answered with ACK.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int NPV_LINES = 48;

extern const XLT_PROGRAM NPV_PROGRAM;
void NPV_reset(void);
void NPV_on_read(const char *bytes, int n);
void NPV_dispatch(const char *packet, int len, int more);
// The amount whose point is the nth ('.' counted from 1) in the record: every
// digit before the point, the decimals after it; 0 when there is none.
int NPV_amount_at_point(const char *record, int n, int nth);
// Fills line from an order-line record.
void NPV_parse_line(const char *record, int n, SCREEN_ITEM *line);
