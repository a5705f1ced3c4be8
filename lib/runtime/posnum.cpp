/*
 * Reads a saturating 32-bit integer from bounded text; POSNUM_int is POSNUM_read with the bound
 * left to the NUL.
 */
#include "runtime/posnum.h"

#include <climits>

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

int POSNUM_read(const char *text, int n, int32_t *value)
{
    *value = 0;
    if (!text || n <= 0)
        return 0;
    int i = 0;
    while (i < n && text[i] && is_blank(text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const int first = i;
    long long v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++)
        if (v <= INT32_MAX)
            v = v * 10 + (text[i] - '0'); // past the limit only the count goes on
    if (i == first)
        return 0;
    v = negative ? -v : v;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    return i;
}

int32_t POSNUM_int(const char *text)
{
    int32_t v;
    POSNUM_read(text, INT_MAX, &v);
    return v;
}
