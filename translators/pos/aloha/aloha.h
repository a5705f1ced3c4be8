#pragma once
// Aloha 5.25 screen feed: the POS writes each order line as a descriptor at
// column 1 and a price at column 37 of a row ('W' rr cc text), the tax and
// total on row 15, and ends an order with an end-marker line. Every packet
// that changes the screen re-sends the order.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

constexpr int ALOHA_FRAME_LINES = 14; // order lines, rows 1 .. 14
constexpr int ALOHA_TOTALS_ROW = 15;

extern const XLT_PROGRAM ALOHA_PROGRAM;

// A fresh state: no order open, order number 0, empty Frame and copies.
void ALOHA_reset(void);
void ALOHA_dispatch(const char *packet, int len, int more);
// The tax and total of a totals-row text: each the number from the second
// character after its sign ('+' for the tax, the '=' after it for the total)
// up to the next '.', in cents with the two digits after the point. 0, or
// -1 when a sign or a point is missing (*tax may then be set alone).
int ALOHA_totals(const char *text, int *tax, int *total);
// A price text at column 37 (three characters of whole part, the point,
// two digits of cents); the amount in cents.
int ALOHA_price(const char *text);
