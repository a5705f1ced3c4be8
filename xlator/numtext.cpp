/*
 * Parses integers and amounts with integer arithmetic alone, so no cent is lost to floating point.
 * Both parsers trim the text, read a sign and digits into 64 bits, then check form and range. The
 * result is written only after those checks, so on failure the caller's value is unchanged.
 */
#include "xlator/numtext.h"

#include <cctype>
#include <cstring>

static void trim(const char **begin, const char **end)
{
    while (*begin < *end && isspace((unsigned char)**begin))
        (*begin)++;
    while (*end > *begin && isspace((unsigned char)(*end)[-1]))
        (*end)--;
}

// The digits at p. *magnitude stops growing past 2^40, which is far outside
// every range the callers accept.
static const char *read_digits(const char *p, const char *end, int64_t *magnitude, int *ndigits)
{
    *magnitude = 0;
    *ndigits = 0;
    // Digits past the cap are still counted and stepped over, so an overlong number fails on
    // range, not on form.
    for (; p < end && isdigit((unsigned char)*p); p++, (*ndigits)++)
        if (*magnitude < (int64_t(1) << 40))
            *magnitude = *magnitude * 10 + (*p - '0');
    return p;
}

static const char *read_sign(const char *p, const char *end, int *negative)
{
    *negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        p++;
    return p;
}

int NUMTEXT_int(const char *begin, const char *end, int32_t *out)
{
    trim(&begin, &end);
    int negative, ndigits;
    int64_t v;
    const char *p = read_digits(read_sign(begin, end, &negative), end, &v, &ndigits);
    // Refuses empty text, a lone sign and anything left after the digits, such as "12a" or "1 2".
    if (ndigits == 0 || p != end)
        return -1;
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return -1;
    *out = (int32_t)v;
    return 0;
}

int NUMTEXT_cents(const char *begin, const char *end, int32_t *cents)
{
    trim(&begin, &end);
    int negative, whole_digits, frac_digits = 0;
    int64_t whole;
    const char *p = read_digits(read_sign(begin, end, &negative), end, &whole, &whole_digits);
    int64_t frac = 0; // hundredths
    int round_up = 0;
    if (p < end && *p == '.') {
        for (p++; p < end && isdigit((unsigned char)*p); p++, frac_digits++) {
            // Two decimals are kept, the third decides the rounding and later ones are ignored:
            // "0.125" gives frac 12 and round_up 1, so 13.
            if (frac_digits < 2)
                frac = frac * 10 + (*p - '0');
            else if (frac_digits == 2)
                round_up = *p >= '5';
        }
    }
    // Digits on one side of the point are enough: ".5" and "5." read, "." does not.
    if (whole_digits + frac_digits == 0 || p != end)
        return -1;
    // A single decimal is tenths: "1.5" has frac 5, made 50, for 150 cents.
    if (frac_digits == 1)
        frac *= 10;
    // Rounding may carry into the units: "1.999" is 100 + 99 + 1 = 200. The sign follows, so
    // "-0.125" gives -13.
    int64_t v = whole * 100 + frac + round_up;
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return -1;
    *cents = (int32_t)v;
    return 0;
}

int NUMTEXT_int(const char *text, int32_t *out) { return NUMTEXT_int(text, text + strlen(text), out); }

int NUMTEXT_cents(const char *text, int32_t *cents) { return NUMTEXT_cents(text, text + strlen(text), cents); }
