#pragma once
// String helpers of the translators on NUL-terminated texts, in place.
#include <cstddef>
#include <cstdint>

char *rtrim(char *text);
char *trim(char *text);
int atoi_n(const char *text, int n);
void clear_strcpy(char *dst, size_t n, const char *src);
const char *find_byte(const char *bytes, int value, size_t n);
void clear_strncpy(char *dst, size_t n, const char *src, size_t m);
void clear_buf(void *dst, size_t n);

// The decimal number at text read exactly as hundredths: digits, then
// optionally a point and up to two digits ("12.34" 1234, "2.5" 250, "7" 700,
// "7." 700); further decimals are read and dropped, never rounded. The whole
// part stops growing at INT32_MAX, so the result always fits 64 bits. *end
// (when given) is set past what was read, *point to 1 when a point was read.
int64_t decimal_hundredths(const char *text, const char **end, int *point);
