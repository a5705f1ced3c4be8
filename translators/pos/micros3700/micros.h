#pragma once
// Micros 3700 feeds: the v4.0 text commands over TCP (MIC40_*) and the 3.1
// record feed (MIC31_*). Both write amounts as dollars with a point, read by
// the one amount reader below.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

// The amount in a field of n characters (stopping early at a NUL): dollars
// with a point give cents, a field without a point holds cents.
int MIC_amount(const char *field, int n);

// v4.0 TCP: one named command in fixed columns per STX .. ETX packet.
extern const XLT_PROGRAM MIC40_PROGRAM;
void MIC40_reset(void);
void MIC40_dispatch(const char *packet, int len, int more);

// 3.1 record feed: W records and '~' commands, the order kept as a line table.
constexpr int MIC31_LINES = 100;
extern const XLT_PROGRAM MIC31_PROGRAM;
void MIC31_reset(void);
void MIC31_dispatch(const char *packet, int len, int more);
// Parses the line text starting at text (n bytes) into line; kind 1 or 6 (9
// when its price is marked as a discount).
void MIC31_parse_line(const char *text, int n, int kind, SCREEN_ITEM *line);
