#pragma once
// The one reader of whole numbers written by a POS (quantities, row numbers,
// the whole part of an amount). A POS number is never trusted to fit: a value
// past the 32-bit range saturates at its limit, it never wraps.
#include <cstdint>

// At most n bytes of text (a NUL ends it earlier): blanks, an optional sign,
// decimal digits. *value is the number, saturated at INT32_MIN .. INT32_MAX;
// 0 when there is no digit. Returns the bytes read through the last digit, or
// 0 when there is none.
int POSNUM_read(const char *text, int n, int32_t *value);
// The same over a NUL-terminated text: the number as atoi reads it, saturated.
int32_t POSNUM_int(const char *text);
