#pragma once
// SL 18 receipt text: packets of printed receipt lines framed by DC3 .. DC1.
// Marker lines open and close the order and report its subtotal and its
// serving; every other packet rewrites the order's lines from the first on
// and the whole order is sent again.
#include "translators/framework/screen_item.h"

constexpr int SL18_LINES = 100;

// One DC3 .. DC1 packet (len bytes).
void SL18_dispatch(const char *packet, int len, int more);
void SL18_reset(void);
// The DD command: finishes an order in progress. No packet reaches the
// command set, so the POS never runs it.
void SL18_finish_cmd(void);
// Parses one receipt line of n bytes into line (zeroed first). Sets *end when
// the line is a separator or change line; TAX, TOTAL and marker lines leave
// kind 0 and report their amount in *tax or *total_line. Exposed for tests.
struct SL18_LINE_INFO {
    int end;       // separator or change line
    int has_tax;   // a TAX line: its amount in tax
    int has_total; // a TOTAL line: its amount in total
    int tax, total;
};
void SL18_parse_line(const char *text, int n, SCREEN_ITEM *line, SL18_LINE_INFO *info);
