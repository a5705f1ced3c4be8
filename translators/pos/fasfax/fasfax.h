#pragma once
// Fasfax 8.30 feed: one packet per order event, STX, a command byte, a
// record, ETX. The command byte and the record's first byte are BCD. Each
// record becomes COD records at once: an item or modifier is one line
// followed by the order's tax and total; the finish ends the order.

// One STX .. ETX packet (len bytes).
void FASFAX_dispatch(const char *packet, int len, int more);
// Back to the state at start (for tests and the fuzz target).
void FASFAX_reset(void);
// The decimal value of a BCD byte, or -1 when a nibble is not a digit.
int FASFAX_bcd(unsigned char byte);
