#pragma once
// String helpers of the translators on NUL-terminated texts, in place.
#include <cstddef>

char *rtrim(char *text);
char *trim(char *text);
int atoi_n(const char *text, int n);
void clear_strcpy(char *dst, size_t n, const char *src);
const char *find_byte(const char *bytes, int value, size_t n);
void clear_strncpy(char *dst, size_t n, const char *src, size_t m);
void clear_buf(void *dst, size_t n);
