#pragma once
// What the row identifiers share: reading one screen row into an Entry.
//
// A row is a text and a length: the length marks where the row ends for the
// blank test, the price at its end and the description; patterns (tax and
// total lines, quantities) read the text up to its NUL. Columns are 1-based.
// Amounts are cents: "d.dd" amounts are whole units and at most two digits of
// cents (a single decimal is tenths), negative with a "-" before them;
// floating-point amounts are rounded to the nearest cent, halves away from
// zero. An amount that does not fit in 32 bits does not read.
#include <cstddef>
#include <cstdint>

#include "xlator/entry.h"
#include "xlator/identifier.h"

// The row's character in column col, or NUL past its end.
char IDROW_col(const char *row, size_t col);
bool IDROW_digit(char c);
// The length no longer than the text, less trailing spaces (or, with white,
// any trailing white space).
size_t IDROW_cut(const char *row, size_t len, bool white);
// Nothing but spaces within len (or len 0).
bool IDROW_blank(const char *row, size_t len);

// A base-10 integer as "%d" (or "%Nd" with width N > 0) reads it: white space
// skipped, a sign, digits. The characters consumed (white space included), or
// 0 when nothing reads or it does not fit in 32 bits.
size_t IDROW_int(const char *text, int width, int32_t *out);
// "%d.%2d" at text (leading white space skipped); false when it does not read.
bool IDROW_amount(const char *text, int32_t *cents);
// The same, within text[0 .. n).
bool IDROW_amount_n(const char *text, size_t n, int32_t *cents);
// "%lf" within text[0 .. n), as cents.
bool IDROW_real_n(const char *text, size_t n, int32_t *cents);
bool IDROW_real_cents(double value, int32_t *cents);
// Where the number that ends at end starts: back over digits, "." and "-".
size_t IDROW_number_start(const char *row, size_t end);

// The price at the end of the row: when the row ends in a digit, ".", and two
// digits (with digit_first false: "." and two digits), the number that ends
// there, from the "." back over digits and "-". Returns where it starts, or
// len when the row does not end in that form.
size_t IDROW_price_start(const char *row, size_t len, bool digit_first);

// The description: row[start .. end) without leading spaces and trailing
// spaces (and "$" unless keep_dollar); at most 31 characters.
void IDROW_describe(Entry *e, const char *row, size_t start, size_t end, bool keep_dollar);
// After the quantity: white space, digits and "-", then spaces.
size_t IDROW_skip_quantity(const char *row, size_t at, size_t end);

// A line with "d.dd" amounts read by a scanf format that has "%n%ld.%2ld"
// for each: with two, the tax and the total; with one, the tax (flag
// ENTRY_TAX) or the total (ENTRY_TOTAL). True when the format matched; an
// amount that does not fit leaves its flag unset.
bool IDROW_tax_total(Entry *e, const char *row, const char *format);
bool IDROW_one_amount(Entry *e, const char *row, const char *format, uint32_t flag);
// The same with "%lf" amounts.
bool IDROW_real_tax_total(Entry *e, const char *row, const char *format);
bool IDROW_real_one_amount(Entry *e, const char *row, const char *format, uint32_t flag);

// Step of a tax-and-total reader.
enum IDROW_TAX {
    IDROW_NOT_TAX,   // not a tax line: read on
    IDROW_TAX_DONE,  // a tax line, the row is read (result 0)
    IDROW_TAX_ON,    // a tax line, read on with the price and the description
    IDROW_TAX_FAILED // its tax or total did not read (result 1)
};

// The common reading (clear, blank test, ENTRY_DESC, tax and total, price,
// quantity, description) with each identifier's own steps.
struct IDROW_RULES {
    bool cut_spaces;  // cut trailing spaces before anything else
    bool keep_dollar; // a "$" before the price stays in the description
    IDROW_TAX (*tax_total)(Entry *e, const char *row, size_t len);
    void (*quantity)(Entry *e, const char *row); // sets ENTRY_QTY, ENTRY_MODIFIER, ...
    size_t (*skip_quantity)(const char *row, size_t at, size_t end);
};
int IDROW_parse(const IDROW_RULES *rules, Entry *e, const char *row, size_t len);
