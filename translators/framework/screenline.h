#pragma once
// Row helpers of the screen-feed translators whose display rows are free text:
// an optional quantity, a descriptor and a price with a decimal point near the
// end, plus separator, subtotal, tax and total rows. Each helper reads one
// NUL-terminated row and never looks outside it. Also: the records of a packet,
// two small text fixes and the feeder that pushes canned packets through a
// program's own dispatcher.
#include "translators/framework/screen_item.h"

// ---- Records of a packet -----------------------------------------------------------------

// A packet (STX .. ETX) holds one or more records, each led by its STX. A
// record runs from its letter to the next STX, ETX or NUL.
struct SCREEN_RECORD {
    const char *at; // the record's letter
    int len;        // bytes from the letter on
};
// The record after *pos in the packet's len bytes; 1 found (*pos moves past
// it), 0 at the packet's end.
int SCREEN_next_record(const char *packet, int len, int *pos, SCREEN_RECORD *rec);
// The two-digit row number after the record's letter; -1 when the record is
// too short or the two bytes are not digits.
int SCREEN_record_row(const SCREEN_RECORD *rec);
// The two-digit column after the row; -1 as for the row.
int SCREEN_record_column(const SCREEN_RECORD *rec);
// Copies at most size - 1 bytes of the record from offset from into out,
// NUL-terminated and zero-filled after; returns the bytes copied.
int SCREEN_record_text(const SCREEN_RECORD *rec, int from, char *out, int size);

// Copies the text after the record's letter and runs it as a two-letter
// command (call_command).
void SCREEN_record_command(const SCREEN_RECORD *rec);

// ---- Row helpers -------------------------------------------------------------------------

// The price's decimal point: the row's last '.', when a digit follows it.
const char *decimalPosition(const char *row);
// The same for a row that may run on into the next packet: with an STX in the
// row, the last '.' before it (the row's first byte not included).
const char *decimalPosition_zvparexalt_v22(const char *row);
// Offset of the character in front of the price's whole digits; 0 without a
// price (and when the digits start the row).
int priceStart(const char *row);
// Cents of the amount around the decimal point at point in row: whole x 100 +
// the digits after the point; negative with a '-' directly in front of the
// whole part; the whole part reads as 0 after any character but a blank or a
// sign. -1 when nothing follows the point. Saturates at the 32-bit limits.
int parseAmount(const char *row, const char *point);
// Cents of the amount at the point as the feeds that write their amounts
// without a gap read it: the digits directly before the point are the whole
// part (whatever stands in front of them), the digits after it the cents; a
// '-' directly in front of the whole digits makes it negative. Saturates.
int parsePointAmount(const char *row, const char *point);
// Cents of the amount at the point read from a fixed width: the three
// characters before it as the whole part (a '-' among them makes the amount
// negative), the two after it as cents.
int parseFixedAmount(const char *row, const char *point);
// The row's price in cents; 0 without one.
int parsePrice(const char *row);
// Offset of a leading quantity's first digit: a non-zero number after at least
// one blank, its digits followed by a blank; 0 when the row has none.
int quantityPosition(const char *row);
// The leading quantity; 0 without one.
int parseQuantity(const char *row);
// The descriptor between the quantity and the price (the rest of the row
// without a price), trimmed, into line->text.
void parseDescriptor(const char *row, SCREEN_ITEM *line);
// 1 when the row holds "-----"; its first 29 characters (or fewer, as far as
// the row goes) are then blanked.
int isSeparatorLine(char *row);
int isSubTotalLine(const char *row);
// 1 when the row's first ten characters are blanks (all of a shorter row).
int isBlankStart(const char *row);
// 1 when the ten characters from offset 4 are blanks and the row ends there.
int isBlankPrice(const char *row);

// 1 when the first n characters of the text (as far as it goes) are blanks.
int SCREEN_blank_start(const char *text, int n);
// The line's text := at most n characters from from (fewer where the text
// ends), trimmed, double quotes made '*'.
void SCREEN_line_text(SCREEN_ITEM *line, const char *from, int n);

// ---- Text fixes --------------------------------------------------------------------------

// Every double quote becomes '*' (descriptors go into quoted output).
void quote_to_star(char *text);

// ---- Self-test feeder --------------------------------------------------------------------

typedef void (*SCREEN_DISPATCH)(const char *packet, int len, int more);
// Formats one canned packet (STX .. and usually ETX) and hands it to dispatch
// with no packet following it.
void feed_test_packet(SCREEN_DISPATCH dispatch, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Feeds a program's canned screens in order (the list ends with a null).
void run_self_tests(SCREEN_DISPATCH dispatch, const char *const *screens);
