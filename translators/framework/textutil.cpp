/*
 * Trims, copies and parses short text fields for the translators. Trimming works in place and
 * strips spaces only. The copies zero the whole destination first, so the result ends in NUL even
 * when the source is cut. The number readers stop at a given length and saturate at 32 bits
 * instead of overflowing.
 */
#include "translators/framework/textutil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/posnum.h"
#include "translators/framework/screen_item.h"

char *rtrim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

char *trim(char *text)
{
    rtrim(text);
    size_t n = strlen(text);
    size_t lead = strspn(text, " ");
    if (n == 0 || lead == 0)
        return text;
    // After rtrim, "  two words" has n 11 and lead 2: nine bytes move down and the last two are
    // zeroed, which also ends the text.
    memmove(text, text + lead, n - lead);
    memset(text + n - lead, 0, lead);
    return text;
}

int atoi_n(const char *text, int n)
{
    int32_t v;
    POSNUM_read(text, n, &v);
    return v;
}

void clear_buf(void *dst, size_t n) { memset(dst, 0, n); }

void clear_strcpy(char *dst, size_t n, const char *src)
{
    // With n 0, n - 1 would wrap and the copy would have no bound.
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

void clear_strncpy(char *dst, size_t n, const char *src, size_t m)
{
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, m < n - 1 ? m : n - 1);
}

const char *find_byte(const char *bytes, int value, size_t n)
{
    return static_cast<const char *>(memchr(bytes, value, n));
}

int read_amount(const char *text, int n, int *cents, int *point)
{
    int i = 0, digits = 0, had_point = 0;
    long long whole = 0, fraction = 0;
    *cents = 0;
    if (point)
        *point = 0;
    while (i < n && text[i] && isspace((unsigned char)text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // The cap keeps whole * 100 inside a long long; a number this big saturates in sat_int anyway.
    for (; i < n && isdigit((unsigned char)text[i]); i++, digits++)
        whole = whole > 1000000000000LL ? whole : whole * 10 + (text[i] - '0');
    int end = i;
    if (i < n && text[i] == '.') {
        had_point = 1;
        int places = 0;
        for (i++; i < n && isdigit((unsigned char)text[i]); i++, places++, digits++) {
            if (places < 2)
                fraction = fraction * 10 + (text[i] - '0');
            else if (places == 2 && text[i] >= '5')
                fraction++; // rounds to the nearest cent
        }
        if (places == 1)
            fraction *= 10;
        // A point without digits still means dollars but is not counted as read: "5." gives 500
        // and returns 1.
        if (places > 0)
            end = i;
    }
    if (!digits)
        return 0;
    long long value = had_point ? whole * 100 + fraction : whole;
    *cents = sat_int(negative ? -value : value);
    if (point)
        *point = had_point;
    return end;
}
