// Counting a program's orders on the hub: its order session's POS bytes
// played many times over through the hub's POS port (realistic pieces: one
// stream, or writes of varying size), and every whole order the program
// sends (START .. FINISH) taken at a hub subscriber and compared with the
// orders the POS showed (the order table, pos_orders.h). No data writer:
// the count is of what the program sends, not of what is stored.
//
//   ORDERCOUNT c;
//   ORDERCOUNT_run(row, s, {.repeat = 200000, .chunks = ORDERCOUNT_VARIED}, &c, &report);
//   // c.expected 200000, c.whole 200000, c.other 0
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "pos_orders.h"
#include "runtime/zvwire.h"

enum ORDERCOUNT_CHUNKS {
    ORDERCOUNT_STREAM, // as one stream: as much as the socket takes at once
    ORDERCOUNT_VARIED, // writes of 1 to 1024 bytes, each passed on before the next
};

struct ORDERCOUNT {
    size_t expected = 0; // orders sent
    size_t whole = 0;    // ended as the POS showed them
    size_t other = 0;    // ended otherwise (first_other: the first of them)
    size_t stray = 0;    // a finish or void of no order being entered
    size_t records = 0;  // COD records got
    double seconds = 0;
    std::string first_other;
};

// The orders of COD records as they end: one text each, in the order
// table's form ("o1 t464: 2 FRIES, 1 KETCHUP"), built as the data writer
// builds its orders.
struct ORDERTRACK {
    struct OPEN;
    std::map<int32_t, OPEN *> open; // by order number
    size_t stray = 0;               // finishes and voids of no order being entered
    ORDERTRACK() = default;
    ORDERTRACK(const ORDERTRACK &) = delete;
    ORDERTRACK &operator=(const ORDERTRACK &) = delete;
    ~ORDERTRACK();
};

// Takes one record: 1 when it ended an order (its text in *ended), else 0.
// An order that ends needs its start; a finish or void of none is counted
// in stray.
int ORDERTRACK_record(ORDERTRACK *t, const ZV_COD &cod, std::string *ended);

struct ORDERCOUNT_OPTIONS {
    long repeat = 1; // the session's POS bytes, this many times over
    ORDERCOUNT_CHUNKS chunks = ORDERCOUNT_STREAM;
    // Sessions' worth of POS bytes sent ahead of the last order that ended:
    // a POS that is a few orders ahead. A large window is a burst: the
    // program's records then queue at the hub link faster than the hub
    // takes them.
    long window = 4;
};

// Plays the row's session s (road hub) with its POS bytes as o says; fills
// *c. 0, or -1 with why in *report (the program's end, a time-out).
int ORDERCOUNT_run(const POS_ORDER_ROW &row, const SESSION &s, const ORDERCOUNT_OPTIONS &o, ORDERCOUNT *c,
                   std::string *report);
