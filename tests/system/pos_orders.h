// The single-POS translators' orders through the real hub to the real data
// writer: the table of programs (pos_orders_table.cpp) and the runs the
// system test (test_pos_orders.cpp) and the translator benchmark's burst
// (bench/translators.cpp) play. A run is a program's order session (its
// program, road, zv.conf and stand-ins) with zvdata started by the hub and
// only the session's POS bytes: in one piece, cut at random points, or
// sent many times over at once.
//
//   SESSION s, run;
//   POS_ORDERS_load(row, &s, &err);
//   POS_ORDERS_run(s, nullptr, 1, &log, &run);     // the bytes in one piece
//   std::vector<std::string> got;
//   POS_ORDERS_play(run, row.orders.size(), &got, &report);
//   // got: {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/session.h"

struct POS_ORDER_ROW {
    const char *session;             // under translators/pos/
    std::vector<std::string> orders; // as the POS showed them, in the order they ended (POS_ORDERS_stored)
    const char *fault = nullptr;     // set: a known fault keeps the row from running; which one
    // Set: the session's POS bytes make their orders only once; sent again
    // they make no new order as the POS showed it, by the program's rules
    // (why). A burst of copies then expects the first copy's orders only.
    const char *once = nullptr;
};

// One row per single-POS program with an order session.
const std::vector<POS_ORDER_ROW> &POS_ORDERS_rows();

// Loads the row's session: 0, or -1 with "FILE:LINE: what" in *err.
int POS_ORDERS_load(const POS_ORDER_ROW &row, SESSION *s, std::string *err);

// The run of session s: its set-up, zvdata started by the hub, a stand-in
// for /bin/date (a program may set the clock from the POS's bytes), and its
// POS bytes repeat times over, whole (rng null) or cut at random points
// (each cut added to *log). A datagram or a frame of the register network
// is one unit on its road: such pos steps are sent as they are.
void POS_ORDERS_run(const SESSION &s, std::mt19937 *rng, int repeat, std::string *log, SESSION *run);

// The program of session s as its order runs start it: s's set-up with a
// stand-in for /bin/date, and only the start steps before its POS bytes.
void POS_ORDERS_program(const SESSION &s, SESSION *run);

// The POS bytes of session s's pos steps in one piece; *line (when given)
// gets the first one's line.
std::string POS_ORDERS_bytes(const SESSION &s, int *line = nullptr);

// Whether the session's road takes each pos step as one unit (a datagram,
// a frame of the register network): its bytes are never cut.
bool POS_ORDERS_units(const SESSION &s);

// Whether a stored order (POS_ORDERS_play's form) is one the POS showed:
// the same total and lines. Its number may differ: a program that numbers
// the orders itself counts on from one when the bytes come again.
bool POS_ORDERS_same(const std::string &shown, const std::string &stored);

// Plays a run on a new local database and waits until it holds expected
// orders: 0, or -1 with the player's report in *report. *orders gets the
// stored orders either way, oldest first, each "o17 t469: 1 BURGER, 2
// FRIES" (order number, total in cents, " void" when voided, then each
// line's quantity and name).
int POS_ORDERS_play(const SESSION &run, size_t expected, std::vector<std::string> *orders, std::string *report);
