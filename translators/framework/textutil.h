#pragma once
// String helpers of the translators on NUL-terminated texts, in place.
#include <cstddef>

char *rtrim(char *text);
char *trim(char *text);
// The number in the first n characters as atoi reads it, saturated at the
// 32-bit limits (POSNUM_read).
int atoi_n(const char *text, int n);
void clear_strcpy(char *dst, size_t n, const char *src);
const char *find_byte(const char *bytes, int value, size_t n);
void clear_strncpy(char *dst, size_t n, const char *src, size_t m);
void clear_buf(void *dst, size_t n);

// Reads a decimal amount from text, at most n bytes: blanks, a sign, whole
// digits, then optionally a point and its digits. With a point the amount
// is dollars and comes back in cents (one decimal is tenths, a third
// rounds: 1.5 is 150, 0.295 is 30); without one, the number as written.
// Saturates at 32 bits. Returns the bytes read up to the last digit, or 0
// when there is no digit (cents 0). point (may be null) tells which form.
int read_amount(const char *text, int n, int *cents, int *point);
