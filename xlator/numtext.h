#pragma once
// Numbers in POS text, read exactly from their digits: whole integers and
// amounts in currency units turned into cents. Blanks around the number are
// allowed; anything else in the text makes it malformed.
#include <cstdint>

// A decimal integer with an optional sign in the 32-bit range; 0, or -1.
int NUMTEXT_int(const char *begin, const char *end, int32_t *out);
// An amount ("12", "-1.5", "0.125"): whole units, optionally "." and
// decimals, as cents; a third decimal of 5 or more rounds away from zero.
// 0, or -1 when malformed or outside the 32-bit range of cents.
int NUMTEXT_cents(const char *begin, const char *end, int32_t *cents);
// The same over NUL-terminated text.
int NUMTEXT_int(const char *text, int32_t *out);
int NUMTEXT_cents(const char *text, int32_t *cents);
