#pragma once
// The ENQ/ETX screen-message parser of zvpos3ev: each message (ENQ, text,
// ETX) names a screen row and column; item, modifier and promotion lines go
// to the order-list engine, start, tax, total and finish records are sent.
// Every ENQ and every ETX is answered with ACK through the hub.
//
// Amounts are read exactly: digits, and after a point the cents, one digit
// counting as tenths ("2.5" is 250).

// POS bytes as they came.
void pos3_input(const unsigned char *bytes, int n);
// An amount in cents read at text (digits, optional point and cents);
// *end is set past it. Saturates.
int pos3_amount(const char *text, const char **end);
// Forgets every message and order state (tests, fuzzing).
void pos3_reset(void);
