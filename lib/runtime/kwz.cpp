/*
 * Reads strings, integers and doubles one after another from a text, and converts bytes to and
 * from backslash escapes. The three extractors share one contract: they work on a local pointer
 * and store *out and *cursor only on success, so after a failure, which is logged with the text at
 * the old cursor, the caller can try another type at the same place. The escape pair works on
 * counted output and adds no NUL, so the caller must use the returned length.
 */
#include "runtime/kwz.h"

#include "runtime/errlog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *skip_blanks(const char *p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

int str_extract_string(char **out, const char **cursor)
{
    const char *start = *cursor;
    const char *p = skip_blanks(start);
    const char *begin, *end, *next;
    if (*p == '"') {
        begin = p + 1;
        end = std::strchr(begin, '"');
        if (!end) {
            ERRLOG_report("%s:%d - \"%s\" is not a valid string specification.", "kwz", __LINE__, start);
            return 1;
        }
        // Steps past the closing quote. What follows need not be a blank: "ab"cd yields ab and
        // leaves the cursor at cd.
        next = end + 1;
    } else {
        begin = p;
        end = p;
        while (*end && !std::isspace(static_cast<unsigned char>(*end)))
            end++;
        next = end;
    }
    char *copy = strndup(begin, size_t(end - begin));
    if (!copy) {
        ERRLOG_report("%s:%d - could not allocate a string", "kwz", __LINE__);
        return 1;
    }
    *out = copy;
    *cursor = next;
    return 0;
}

int str_extract_int(int *out, const char **cursor)
{
    const char *start = *cursor;
    const char *p = skip_blanks(start);
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long v = std::strtol(p, &end, 10);
    // end == p means that no digit was converted. Conversion stops at the first other character,
    // so "12ab" gives 12 and leaves the cursor at "ab".
    if (end == p || errno == ERANGE || v <= INT_MIN || v >= INT_MAX) {
        ERRLOG_report("%s:%d - \"%s\" is not a valid integer specification.", "kwz", __LINE__, start);
        return 1;
    }
    *out = static_cast<int>(v);
    *cursor = end;
    return 0;
}

int str_extract_double(double *out, const char **cursor)
{
    const char *start = *cursor;
    const char *p = skip_blanks(start);
    char *end;
    errno = 0;
    double v = std::strtod(p, &end);
    // strtod also accepts the words "nan" and "inf", hence the tests beyond ERANGE.
    if (end == p || errno == ERANGE || std::isnan(v) || v == HUGE_VAL) {
        ERRLOG_report("%s:%d - \"%s\" is not a valid floating point specification.", "kwz", __LINE__, start);
        return 1;
    }
    *out = v;
    *cursor = end;
    return 0;
}

size_t str_escape_c(char *out, const char *in, size_t outsize)
{
    static const char controls[] = "abtnvfr"; // bytes 7 to 13
    size_t n = 0;
    // Unsigned bytes keep values above 126 positive for the range tests and the octal shifts.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p; p++) {
        char esc[5];
        size_t len;
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = static_cast<char>(*p);
            len = 2;
        } else if (*p >= 32 && *p <= 126) {
            esc[0] = static_cast<char>(*p);
            len = 1;
        } else if (*p >= 7 && *p <= 13) {
            esc[0] = '\\';
            // Indexed from byte 7: a newline is 10, so controls[3] gives 'n'.
            esc[1] = controls[*p - 7];
            len = 2;
        } else {
            // Always three digits, so a digit that follows cannot join the escape.
            esc[0] = '\\';
            // Two high bits, then three and three: byte 200 becomes \310.
            esc[1] = static_cast<char>('0' + (*p >> 6));
            esc[2] = static_cast<char>('0' + ((*p >> 3) & 7));
            esc[3] = static_cast<char>('0' + (*p & 7));
            len = 4;
        }
        // An escape is written whole or not at all, so truncated output never ends in half of one.
        if (n + len > outsize)
            break;
        std::memcpy(out + n, esc, len);
        n += len;
    }
    return n;
}

size_t str_unescape_c(char *out, const char *in, size_t outsize)
{
    size_t n = 0;
    const char *p = in;
    while (*p && n < outsize) {
        // A lone backslash at the end of the text is copied as it stands.
        if (*p != '\\' || !p[1]) {
            out[n++] = *p++;
            continue;
        }
        p++; // the backslash
        char c = *p;
        if (c >= '0' && c <= '7') {
            unsigned v = 0;
            // Stops after three digits, so \1012 gives 'A' and then '2'. Three digits can reach
            // 511; the mask below keeps the low eight bits.
            for (int digits = 0; digits < 3 && *p >= '0' && *p <= '7'; digits++, p++)
                v = v * 8 + unsigned(*p - '0');
            out[n++] = static_cast<char>(v & 0xff);
            continue;
        }
        switch (c) {
        case 'a':
            c = '\a';
            break;
        case 'b':
            c = '\b';
            break;
        case 'f':
            c = '\f';
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        case 'v':
            c = '\v';
            break;
        // c already holds the character itself, which covers \" and \\.
        default:
            break;
        }
        out[n++] = c;
        p++;
    }
    return n;
}
