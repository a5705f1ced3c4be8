#pragma once
// SL 17 receipt lines: DC3 .. DC1 packets of the order's lines in fixed
// columns. Each packet rebuilds the OrderScreen; the whole order is sent
// after the last packet of a read. The first packet while no order is open
// starts one; a packet beginning with the end-of-order marker finishes it.

// One DC3 .. DC1 packet (len bytes); more is 1 when another follows in the read.
void SL17_dispatch(const char *packet, int len, int more);
void SL17_reset(void);
// The amount of one receipt line of n bytes (column 0 its first byte), in
// cents. Exposed for tests.
int SL17_amount(const char *line, int n);
