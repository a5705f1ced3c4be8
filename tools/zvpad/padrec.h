// The pad recorder's records: one pass of a vehicle over a detector pad
// (when it became occupied and when it cleared), with the POS order matched
// to an order-pad pass; their 36-byte form in the pad file and their CSV
// line, the file the timer display replays with -p.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>
#include <vector>

#include "runtime/zvwire.h"

constexpr int PADREC_SIZE = 36;
constexpr int PADREC_CAPACITY = 1500;
constexpr int PADREC_USER_VALUE = 3;
constexpr int PADREC_ORDERS_MAX = 100;
constexpr double PADREC_MATCH_SECS = 30.0;

// Pad kinds.
enum { PAD_GREET = 0, PAD_PREVIEW = 1, PAD_ORDER = 2, PAD_PAY = 3, PAD_SERVE = 4, PAD_GREET_INPUT = 5 };

// Times are whole seconds since the epoch, 0 when not set.
struct PadRecord {
    int kind;
    int32_t order_no;
    int64_t pad_on;
    int64_t pad_off;
    int64_t order_start;
    int64_t order_finish;
    int32_t total; // cents
};

// A POS order as the COD records told it; finish zero until finished.
struct PadOrder {
    struct timeval start;
    struct timeval finish;
    int32_t order_no;
    int32_t total;
};

void PADREC_encode(const PadRecord *r, unsigned char out[PADREC_SIZE]);
void PADREC_decode(const unsigned char in[PADREC_SIZE], PadRecord *r);
// The CSV line with its new line, times in local time: the length, or -1
// when it does not fit.
int PADREC_csv(const PadRecord *r, char *buf, size_t size);

// The records of a VEHICLE report, one per stamped station pair in report
// order; pad off is raised to pad on + 3 s when the pair lasted 2 s or less.
// A drive-off report gives none (-1).
int PADREC_from_vehicle(const ZV_ORX_ORDER_EVENT *report, std::vector<PadRecord> *out);

// The orders seen, oldest first, at most PADREC_ORDERS_MAX.
typedef std::vector<PadOrder> PadOrders;
// Applies one COD record at time now: 0, or -1 when it needs an order and
// there is none (a total, finish or void before any start).
int PADREC_cod(PadOrders *orders, const ZV_COD *cod, const struct timeval *now);
// The order whose start-finish midpoint lies closest to the record's pad
// midpoint, when at most 30 s away: its index, else -1.
int PADREC_match(const PadOrders *orders, const PadRecord *r);
// Copies the order into the record.
void PADREC_take_order(PadRecord *r, const PadOrder *o);
