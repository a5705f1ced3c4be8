/*
 * Cuts display rows into quantity, price and description, and turns written amounts into whole
 * cents in 32 bits. IDROW_parse runs the common path: it trims the row, offers it to the kind's
 * tax callback, takes the price from the right end, lets the kind read the quantity, and describes
 * what lies between. Kinds with another layout call the helpers directly. Amounts are read either
 * as integer units and cents or as a double that is rounded. The number readers need text ended by
 * a NUL, so the forms taking a length copy it first.
 */
#include "xlator/ident_rows.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int decimals(const char *text);

} // namespace

// Columns count from 1. The walk stops at the first NUL, so asking for a column past the end of a
// short row is harmless.
char IDROW_col(const char *row, size_t col)
{
    for (size_t i = 0; i + 1 < col; i++)
        if (!row[i])
            return '\0';
    return row[col - 1];
}

bool IDROW_digit(char c) { return c >= '0' && c <= '9'; }

size_t IDROW_cut(const char *row, size_t len, bool white)
{
    len = strnlen(row, len);
    while (len > 0 && (row[len - 1] == ' ' || (white && is_white(row[len - 1]))))
        len--;
    return len;
}

// Only spaces count as blank, so a row holding just a TAB is not blank; an empty row is.
bool IDROW_blank(const char *row, size_t len)
{
    for (size_t i = 0; i < len && row[i]; i++)
        if (row[i] != ' ')
            return false;
    return true;
}

// Returns the characters used, leading white space included, or 0 on failure with *out untouched:
// " -12" gives 4. The width counts from the first character that is not white and includes the
// sign.
size_t IDROW_int(const char *text, int width, int32_t *out)
{
    size_t i = 0;
    while (is_white(text[i]))
        i++;
    size_t start = i, limit = width > 0 ? start + (size_t)width : SIZE_MAX;
    bool negative = false;
    if (i < limit && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t v = 0;
    size_t digits = i;
    while (i < limit && IDROW_digit(text[i])) {
        v = v * 10 + (text[i++] - '0');
        // Stopping here keeps v from overflowing on a long run of digits. The extra 1 lets
        // -2147483648 through; the range test below refuses the same digits without a minus.
        if (v > (int64_t)INT32_MAX + 1)
            return 0;
    }
    if (i == digits)
        return 0;
    v = negative ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN)
        return 0;
    *out = (int32_t)v;
    return i;
}

bool IDROW_amount(const char *text, int32_t *cents)
{
    size_t at = 0;
    while (is_white(text[at]))
        at++;
    // The sign is taken from the text because "-0.50" has units 0, which cannot carry it.
    bool negative = text[at] == '-';
    int32_t units, part;
    size_t n = IDROW_int(text + at, 0, &units);
    if (n == 0 || text[at + n] != '.' || IDROW_int(text + at + n + 1, 2, &part) == 0 || part < 0)
        return false;
    // In "1.5" the part is read as 5 but means 50 cents.
    if (decimals(text + at) == 1)
        part *= 10;
    int64_t v = (int64_t)llabs(units) * 100 + part;
    if (v > INT32_MAX)
        return false;
    *cents = (int32_t)(negative ? -v : v);
    return true;
}

namespace {

// The digits written after the point of the amount at text (at most 2): a
// single decimal is tenths.
int decimals(const char *text)
{
    const char *point = text + strspn(text, " \t\n\v\f\r+-");
    while (IDROW_digit(*point))
        point++;
    if (*point != '.')
        return 2;
    return IDROW_digit(point[1]) && !IDROW_digit(point[2]) ? 1 : 2;
}

// An amount that sscanf read as units and cents, with the sign of the text
// at the number's start (row[at]).
bool scanned(const char *row, int at, long units, long part, int32_t *cents)
{
    // The limit is 21474835 units, so with a two-digit part the sum reaches at most 2147483599 and
    // fits 32 bits.
    if (part < 0 || units > INT32_MAX / 100 - 1 || units < -(INT32_MAX / 100 - 1))
        return false;
    if (decimals(row + at) == 1)
        part *= 10;
    long v = labs(units) * 100 + part;
    *cents = (int32_t)(row[at] == '-' ? -v : v);
    return true;
}

void set(Entry *e, uint32_t flag, int32_t cents)
{
    // Tax and total use different fields so that one row can hold both; IDENT_rebuild subtracts
    // qty from price to get the sum before tax.
    e->flags |= flag;
    if (flag == ENTRY_TAX)
        e->qty = cents;
    else
        e->price = cents;
}

// text[0 .. n) as a text of its own in buf; false when it does not fit.
bool bounded(const char *text, size_t n, char (&buf)[64])
{
    if (n >= sizeof buf)
        return false;
    memcpy(buf, text, n);
    buf[n] = '\0';
    return true;
}

} // namespace

bool IDROW_tax_total(Entry *e, const char *row, const char *format)
{
    long u1, c1, u2, c2;
    int a = 0, b = 0;
    // %n is not counted by sscanf, hence 4 for two amounts. With the format "subtotal + tax =
    // total", "10.00 + 0.80 = 10.80" gives tax 80 and total 1080. A matching row returns true even
    // when an amount is out of range; only its flag is then missing.
    if (sscanf(row, format, &a, &u1, &c1, &b, &u2, &c2) != 4)
        return false;
    int32_t cents;
    if (scanned(row, a, u1, c1, &cents))
        set(e, ENTRY_TAX, cents);
    if (scanned(row, b, u2, c2, &cents))
        set(e, ENTRY_TOTAL, cents);
    return true;
}

bool IDROW_one_amount(Entry *e, const char *row, const char *format, uint32_t flag)
{
    long u, c;
    int a = 0;
    if (sscanf(row, format, &a, &u, &c) != 2)
        return false;
    int32_t cents;
    if (scanned(row, a, u, c, &cents))
        set(e, flag, cents);
    return true;
}

bool IDROW_real_tax_total(Entry *e, const char *row, const char *format)
{
    double tax, total;
    if (sscanf(row, format, &tax, &total) != 2)
        return false;
    int32_t cents;
    if (IDROW_real_cents(tax, &cents))
        set(e, ENTRY_TAX, cents);
    if (IDROW_real_cents(total, &cents))
        set(e, ENTRY_TOTAL, cents);
    return true;
}

bool IDROW_real_one_amount(Entry *e, const char *row, const char *format, uint32_t flag)
{
    double v;
    int32_t cents;
    if (sscanf(row, format, &v) != 1)
        return false;
    if (IDROW_real_cents(v, &cents))
        set(e, flag, cents);
    return true;
}

bool IDROW_amount_n(const char *text, size_t n, int32_t *cents)
{
    char buf[64];
    return bounded(text, n, buf) && IDROW_amount(buf, cents);
}

bool IDROW_real_cents(double value, int32_t *cents)
{
    // Rounding matters: 19.99 * 100 falls just below 1999 as a double, and a plain cast would lose
    // a cent. The finite test refuses the "nan" and "inf" that strtod and %lf accept.
    double c = std::round(value * 100.0);
    if (!std::isfinite(c) || c < INT32_MIN || c > INT32_MAX)
        return false;
    *cents = (int32_t)c;
    return true;
}

bool IDROW_real_n(const char *text, size_t n, int32_t *cents)
{
    char buf[64];
    if (!bounded(text, n, buf))
        return false;
    char *end;
    double v = strtod(buf, &end);
    return end != buf && IDROW_real_cents(v, cents);
}

size_t IDROW_number_start(const char *row, size_t end)
{
    size_t start = end;
    while (start > 0 && (IDROW_digit(row[start - 1]) || row[start - 1] == '.' || row[start - 1] == '-'))
        start--;
    return start;
}

// Returns len when the row does not end in a point and two digits; "COKE 1.25" gives 5. With
// digit_first a digit must stand before the point, so ".25" is refused.
size_t IDROW_price_start(const char *row, size_t len, bool digit_first)
{
    size_t need = digit_first ? 4 : 3;
    if (len < need || !IDROW_digit(row[len - 1]) || !IDROW_digit(row[len - 2]) || row[len - 3] != '.' ||
        (digit_first && !IDROW_digit(row[len - 4])))
        return len;
    size_t start = len - 3;
    while (start > 0 && (IDROW_digit(row[start - 1]) || row[start - 1] == '-'))
        start--;
    return start;
}

void IDROW_describe(Entry *e, const char *row, size_t start, size_t end, bool keep_dollar)
{
    while (start < end && row[start] == ' ')
        start++;
    // Dropping the dollar sign and spaces in one loop turns "COKE $", left after the price is cut
    // off, into "COKE".
    while (end > start && (row[end - 1] == ' ' || (!keep_dollar && row[end - 1] == '$')))
        end--;
    ENTRY_setDesc(e, row + start, end - start);
}

size_t IDROW_skip_quantity(const char *row, size_t at, size_t end)
{
    while (at < end && is_white(row[at]))
        at++;
    while (at < end && (IDROW_digit(row[at]) || row[at] == '-'))
        at++;
    while (at < end && row[at] == ' ')
        at++;
    return at;
}

int IDROW_parse(const IDROW_RULES *rules, Entry *e, const char *row, size_t len)
{
    memset(e, 0, sizeof *e);
    len = rules->cut_spaces ? IDROW_cut(row, len, false) : strnlen(row, len);
    if (IDROW_blank(row, len))
        return 0;
    e->flags = ENTRY_DESC;
    // IDROW_TAX_ON goes on like an ordinary row, keeping whatever the callback stored in the
    // entry.
    switch (rules->tax_total(e, row, len)) {
    case IDROW_TAX_DONE:
        return 0;
    case IDROW_TAX_FAILED:
        return 1;
    case IDROW_NOT_TAX:
    case IDROW_TAX_ON:
        break;
    }
    size_t price_at = IDROW_price_start(row, len, true);
    if (price_at < len && IDROW_amount_n(row + price_at, len - price_at, &e->price))
        e->flags |= ENTRY_PRICE;
    else
        price_at = len;
    // The callback must run before start is chosen, since ENTRY_QTY decides whether a quantity is
    // skipped. With the ostrel rules " (2) COKE 3.50" has its price at 10 and its text from 5,
    // giving quantity 2 and COKE.
    rules->quantity(e, row);
    size_t start = (e->flags & ENTRY_QTY) ? rules->skip_quantity(row, 0, price_at) : 0;
    IDROW_describe(e, row, start, price_at, rules->keep_dollar);
    return 0;
}
