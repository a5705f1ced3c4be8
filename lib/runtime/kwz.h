#pragma once
// Value parsers over a cursor: each skips leading blanks, converts, and moves
// the cursor past what it consumed. Also the string-literal style escape
// encoder and decoder used for quoted text in data files.
#include <cstddef>

// A double-quoted text (no escapes) without its marks, else the word up to
// the next blank; an empty text at the end. *out is a new text the caller
// frees. 1 on an unterminated quote.
int str_extract_string(char **out, const char **cursor);
// A base-10 integer that fits in 32 bits (the smallest and largest value are
// refused too). 1, with *out and the cursor unchanged, when there is no
// number or it is out of range.
int str_extract_int(int *out, const char **cursor);
// A floating-point number; 1 when nothing converts, it is out of range, not a
// number, or positive infinity.
int str_extract_double(double *out, const char **cursor);

inline int str_extract_string(char **out, char **cursor)
{
    return str_extract_string(out, const_cast<const char **>(cursor));
}
inline int str_extract_int(int *out, char **cursor) { return str_extract_int(out, const_cast<const char **>(cursor)); }
inline int str_extract_double(double *out, char **cursor)
{
    return str_extract_double(out, const_cast<const char **>(cursor));
}

// Escapes in the manner of a C string literal; other bytes become a backslash
// and three octal digits. Bytes written (no NUL); stops before an escape that
// would not fit into outsize.
size_t str_escape_c(char *out, const char *in, size_t outsize);
// Decodes what str_escape_c writes (and \f \v, up to three octal digits, a
// backslash before any other character gives that character). Bytes written
// (no NUL), at most outsize.
size_t str_unescape_c(char *out, const char *in, size_t outsize);
