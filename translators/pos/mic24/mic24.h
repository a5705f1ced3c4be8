#pragma once
// zvmic24's screen feed, in the Micros 2400 style: packets (ending with ETX)
// of records (each led by STX) that write the rows of a ten-row order screen,
// a tax row (11) and a total row (12), erase the screen ('E') or finish the
// order ('C'). Each total row closes a screen: it is compared with the one
// before and the one line added or removed goes to the order-list engine;
// the tax and total records follow. A 'C' sends the finish.
//
// A W record is exactly MIC24_ROW_LEN bytes (its STX included):
//   0 STX, 1 'W', 2-3 row number, 6-7 quantity, 8 a condiment's first
//   character, 9-23 the item's description, 25-29 the amount (the tax and
//   total rows) or the price (item rows) in currency units ("3.49", "2.5",
//   "12"), read exactly into cents.
//
// The collector holds at most MIC24_PACKET_MAX bytes: a packet that grows
// past it (its ETX was lost) is dropped up to its next STX, so one lost ETX
// costs the records before it and nothing after.
#include <cstdint>

constexpr int MIC24_ROWS = 10;
constexpr int MIC24_ROW_LEN = 30;
constexpr int MIC24_PACKET_MAX = 1023;
// Records with unknown letters one packet may hold before the rest of it is dropped.
constexpr int MIC24_UNKNOWN_MAX = 500;

struct ScreenRow {
    int32_t qty;
    int32_t price; // cents
    char desc[24];
    int32_t kind; // MIC24_EMPTY, MIC24_ITEM, MIC24_CONDIMENT
};
// Screens are compared byte for byte.
static_assert(sizeof(ScreenRow) == 36);

enum : int32_t { MIC24_EMPTY = 0, MIC24_ITEM = 1, MIC24_CONDIMENT = 2 };

// Bytes as read from the POS: packets are cut out and processed.
void assemble_packets(const unsigned char *bytes, int n);
// One packet (records up to and including its ETX, or to its end).
void ProcessPacket(const char *packet, int n);
// Cents of the amount in the width bytes at field: blanks, an optional sign,
// then a decimal number of currency units read exactly (one decimal is
// tenths, a third rounds to the nearest cent; read_amount). Saturates.
int32_t mic24_amount(const char *field, int width);
// The current order number (1 to 100; 0 before the first order).
int mic24_order_no(void);
// Bytes waiting in the collector.
int mic24_collected(void);
// Forgets the screens, the order and the collector (tests, fuzzing).
void mic24_reset(void);
