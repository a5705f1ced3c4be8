#pragma once
// String checks and transformations.
#include <cstddef>

constexpr int STR_MAX_TOKENS = 20;

// 1 when every byte before the first NUL (or all length bytes) is 32 or more.
int str_is_printable(const char *data, size_t length);
int str_is_digits(const char *text);
// Copies at most max bytes of text (up to its NUL) into dst, which holds max
// + 1, keeping printable characters only: a tab becomes a blank (it parts
// words), every other control byte (1 to 31, 127) is dropped. NUL-terminated;
// returns the bytes kept.
size_t str_printable_copy(char *dst, const char *text, size_t max);
int str_is_decimal(const char *text);
int bcd_to_int(unsigned char byte);
// Copies text with bytes 1 to 32 and 127 written as "%xx"; 1 when it does not fit.
int str_escape_percent(char *buffer, size_t size, const char *text);
// Cuts line in place at runs of delimiters; "..." keeps its delimiters and
// loses the marks; '#' outside quotes ends the line. A process-wide array of
// at most STR_MAX_TOKENS tokens ended by null; not for concurrent use.
char **str_tokenize(char *line, const char *delimiters, int *count);
// strtok-style split into a second process-wide array; not for concurrent use.
char **str_split(char *text, const char *delimiters, int *count);
// Cuts text at width; side 1 appends ch up to width (text must hold width + 1).
char *str_pad(char *text, char ch, size_t width, int side);
// Side 0 removes ch from the end, side 1 from the start.
char *str_trim(char *text, char ch, int side);
char *str_upper(char *text);
char *str_lower(char *text);
// A new copy; null for a null or empty text.
char *malloc_strcpy(const char *text);
