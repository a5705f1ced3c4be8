// Row helpers of the screen-feed translators.
#include "translators/framework/screenline.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "translators/framework/command.h"
#include "translators/framework/skeleton.h"
#include "translators/framework/textutil.h"

namespace {

// Plain range tests, so the locale has no say and a byte above 127, negative where char is signed,
// is neither digit nor blank.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits at p as a number, kept within what cents can be built from
// without overflowing 64 bits.
long long digits_value(const char *p)
{
    long long v = 0;
    // Every digit is passed over, but the value stops growing at 13 digits: 12345678901234 reads
    // as 1234567890123, and 100 times that still fits.
    for (; is_digit(*p); p++)
        if (v < 1000000000000LL)
            v = v * 10 + (*p - '0');
    return v;
}

// The number at p as atoi reads it (leading white space, a sign, digits).
long long read_number(const char *p)
{
    while (is_space(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    long long v = digits_value(p);
    return negative ? -v : v;
}

} // namespace

// ---- Records of a packet -----------------------------------------------------------------

int SCREEN_next_record(const char *packet, int len, int *pos, SCREEN_RECORD *rec)
{
    int i = *pos;
    while (i < len && packet[i] != STX) {
        // An ETX or NUL before the next STX ends the packet; moving *pos to len makes later calls
        // return 0 too, whatever bytes follow.
        if (packet[i] == ETX || packet[i] == '\0') {
            *pos = len;
            return 0;
        }
        i++;
    }
    if (i >= len)
        return 0;
    int start = ++i;
    while (i < len && packet[i] != STX && packet[i] != ETX && packet[i] != '\0')
        i++;
    // The record points into the packet, so it is valid only as long as the packet's buffer. Its
    // length is 0 when a terminator follows the STX directly; *pos stays on that terminator, where
    // the next call looks for an STX.
    rec->at = packet + start;
    rec->len = i - start;
    *pos = i;
    return 1;
}

int SCREEN_record_row(const SCREEN_RECORD *rec)
{
    if (rec->len < 3 || !is_digit(rec->at[1]) || !is_digit(rec->at[2]))
        return -1;
    return (rec->at[1] - '0') * 10 + (rec->at[2] - '0');
}

int SCREEN_record_column(const SCREEN_RECORD *rec)
{
    if (rec->len < 5 || !is_digit(rec->at[3]) || !is_digit(rec->at[4]))
        return -1;
    return (rec->at[3] - '0') * 10 + (rec->at[4] - '0');
}

int SCREEN_record_text(const SCREEN_RECORD *rec, int from, char *out, int size)
{
    // Clearing first supplies the terminator and leaves an empty text when from lies at or past
    // the record's end.
    memset(out, 0, size_t(size));
    int n = rec->len - from;
    if (n <= 0 || size <= 0)
        return 0;
    if (n > size - 1)
        n = size - 1;
    memcpy(out, rec->at + from, size_t(n));
    return n;
}

void SCREEN_record_command(const SCREEN_RECORD *rec)
{
    char command[XLT_PACKET_SIZE];
    SCREEN_record_text(rec, 1, command, sizeof command);
    call_command(command);
}

// ---- Row helpers -------------------------------------------------------------------------

const char *decimalPosition(const char *row)
{
    // Only the last point is tried: "COKE 1.50 EA." has no price, although an earlier point has
    // digits after it.
    const char *point = strrchr(row, '.');
    return point && is_digit(point[1]) ? point : nullptr;
}

const char *decimalPosition_zvparexalt_v22(const char *row)
{
    const char *stx = strchr(row, STX);
    if (!stx)
        return strrchr(row, '.');
    // Unlike decimalPosition, neither path here asks for a digit after the point.
    for (const char *p = stx - 1; p > row; p--)
        if (*p == '.')
            return p;
    return nullptr;
}

int priceStart(const char *row)
{
    const char *point = decimalPosition(row);
    if (!point)
        return 0;
    const char *p = point;
    while (p > row && is_digit(p[-1]))
        p--;
    // "COKE  1.50" gives 5, the blank before the 1. Digits starting at offset 1 also give 0, so 0
    // alone does not prove that the price is missing.
    return p > row ? int(p - 1 - row) : 0;
}

// The digits after the point count as they stand, not as a fraction: "1.50" is 150, but "1.5" is
// 105. The -1 for a bare point is also what "-0.01" yields.
int parseAmount(const char *row, const char *point)
{
    if (point[1] == '\0')
        return -1;
    const char *digits = point;
    while (digits > row && is_digit(digits[-1]))
        digits--;
    // The character in front of the whole digits decides how they read.
    char in_front = digits > row ? digits[-1] : ' ';
    long long whole = is_space(in_front) || in_front == '-' || in_front == '+' ? digits_value(digits) : 0;
    long long cents = read_number(point + 1);
    long long value = 100 * whole + cents;
    return sat_int(in_front == '-' ? -value : value);
}

// "X2.50" is 250 here and 50 in parseAmount; a bare point adds no cents, so "2." is 200.
int parsePointAmount(const char *row, const char *point)
{
    const char *digits = point;
    while (digits > row && is_digit(digits[-1]))
        digits--;
    long long value = 100 * digits_value(digits) + digits_value(point + 1);
    return sat_int(digits > row && digits[-1] == '-' ? -value : value);
}

int parseFixedAmount(const char *row, const char *point)
{
    const char *whole = point - 3 >= row ? point - 3 : row;
    long long dollars = atoi_n(whole, int(point - whole));
    long long cents = atoi_n(point + 1, 2);
    // The sign is looked up as a character because a zero whole part cannot carry it: "-0.50" must
    // give -50. The absolute values below keep a sign from counting twice.
    bool negative = memchr(whole, '-', size_t(point - whole)) != nullptr;
    long long value = 100 * (dollars < 0 ? -dollars : dollars) + (cents < 0 ? -cents : cents);
    return sat_int(negative ? -value : value);
}

int parsePrice(const char *row)
{
    // decimalPosition has already made sure of a digit after the point, so a -1 from here is an
    // amount of minus one cent.
    const char *point = decimalPosition(row);
    return point ? parseAmount(row, point) : 0;
}

int quantityPosition(const char *row)
{
    // Rejects rows without a leading number as well as a zero quantity; past this test the first
    // digit found belongs to that number.
    if (read_number(row) == 0)
        return 0;
    const char *first = row;
    while (*first && !is_digit(*first))
        first++;
    const char *end = first;
    while (is_digit(*end))
        end++;
    // The blank keeps "  2% MILK" and a leading price such as " 2.50" from reading as quantities.
    // A number at offset 0 looks like none, since 0 means both.
    return *end == ' ' ? int(first - row) : 0;
}

// Reads from the row's start again rather than from the digit, so a minus sign is kept: " -2 COKE"
// gives -2.
int parseQuantity(const char *row) { return quantityPosition(row) ? sat_int(read_number(row)) : 0; }

// In "  2 COKE   1.50" start moves from 2 to 4 and end from 11 to 10, which leaves "COKE" once
// trimmed.
void parseDescriptor(const char *row, SCREEN_ITEM *line)
{
    int len = int(strlen(row));
    int start = quantityPosition(row);
    if (start) {
        // Past the quantity's digits and the blank after them.
        while (start < len && is_digit(row[start]))
            start++;
        start++;
    }
    int end = len;
    if (const char *point = decimalPosition(row)) {
        // Up to the blank or sign in front of the price's digits; a letter
        // there belongs to a descriptor that runs straight into the price.
        const char *digits = point;
        while (digits > row && is_digit(digits[-1]))
            digits--;
        char in_front = digits > row ? digits[-1] : ' ';
        end = int(digits - row);
        if (digits > row && (is_space(in_front) || in_front == '-' || in_front == '+' || in_front == '$'))
            end--;
    }
    int n = end - start;
    // Negative when the price follows the quantity directly: "  2 1.50" has start 4 and end 3, so
    // the descriptor is empty.
    if (n < 0)
        n = 0;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    // Lines are compared byte for byte, so no older text may remain behind the new terminator.
    memset(line->text, 0, sizeof line->text);
    if (n > 0)
        memcpy(line->text, row + start, size_t(n));
    trim(line->text);
}

int isSeparatorLine(char *row)
{
    if (!strstr(row, "-----"))
        return 0;
    // The dashes may stand anywhere in the row, but only this front part is blanked. If they were
    // in it, a second call returns 0.
    size_t n = strnlen(row, 29);
    memset(row, ' ', n);
    return 1;
}

int isSubTotalLine(const char *row) { return strstr(row, "Sub Total") != nullptr; }

int isBlankStart(const char *row)
{
    for (int i = 0; i < 10 && row[i]; i++)
        if (row[i] != ' ')
            return 0;
    return 1;
}

int isBlankPrice(const char *row)
{
    // Looking at 15 bytes is enough to tell a row of exactly 14 characters from a longer one; the
    // first four may hold anything.
    if (strnlen(row, 15) != 14)
        return 0;
    for (int i = 4; i < 14; i++)
        if (row[i] != ' ')
            return 0;
    return 1;
}

int SCREEN_blank_start(const char *text, int n)
{
    for (int i = 0; i < n && text[i]; i++)
        if (text[i] != ' ')
            return 0;
    return 1;
}

void SCREEN_line_text(SCREEN_ITEM *line, const char *from, int n)
{
    if (n < 0)
        n = 0;
    if (n > SCREEN_TEXT_SIZE - 1)
        n = SCREEN_TEXT_SIZE - 1;
    memset(line->text, 0, sizeof line->text);
    // strnlen stops at n, so the source needs no terminator within that width. It must not be
    // line->text itself, which has just been cleared.
    memcpy(line->text, from, strnlen(from, size_t(n)));
    trim(line->text);
    quote_to_star(line->text);
}

// ---- Text fixes --------------------------------------------------------------------------

void quote_to_star(char *text)
{
    for (; *text; text++)
        if (*text == '"')
            *text = '*';
}

// ---- Self-test feeder --------------------------------------------------------------------

void feed_test_packet(SCREEN_DISPATCH dispatch, const char *format, ...)
{
    char packet[XLT_PACKET_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(packet, sizeof packet, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the length the whole text would have had; the cap keeps len within the
    // buffer when a long packet was cut, which then lacks its ETX.
    if (n > int(sizeof packet) - 1)
        n = int(sizeof packet) - 1;
    dispatch(packet, n, 0);
}

void run_self_tests(SCREEN_DISPATCH dispatch, const char *const *screens)
{
    // Passed through "%s" so that a percent sign in a screen is not taken as a format.
    for (; *screens; screens++)
        feed_test_packet(dispatch, "%s", *screens);
}
