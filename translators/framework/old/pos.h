#pragma once
// The order-list engine of the older translators: the lines of the order
// being entered, kept as item records in a LIST_NODE list, and every change
// sent to the hub as COD records. A parser fills an OldOrderItem for each
// line it recognises and hands it to pos_handle_item; the engine keeps a
// copy, links modifiers, grill changes and promotions behind their item,
// merges lines that denote the same item and sends each changed line as a
// ZV_COD_ORDER_CLEAR (kind 7, by item_id) followed by the line again.
//
//   static LIST_NODE *order;
//   pos_init(&order);                    // once, after the hub link is open
//   pos_start_order(n);                  // START, CLEAR ORDER, list emptied
//   OldOrderItem r = {};                 // per line: used 1, st 1, ndx = the POS's line id
//   r.used = 1; r.st = OLD_ST_ACTIVE; r.ndx = id; r.cod.type = ZV_COD_ORDER_ITEM; ...
//   pos_handle_item(&r);                 // copied; r may be reused at once
//
// Conventions every program of this framework follows:
//  - Discounts: a discount line (kind 9 ZV_COD_ORDER_DISCOUNT, kind 15
//    ZV_COD_ITEM_DISCOUNT) leaves with a negative price, or 0: the amount the
//    POS gave, whatever sign it was written with, made negative
//    (OLD_discount_price). Parsers that send lines themselves use it too.
//  - Every record of one order carries that order's number: a record whose
//    order_no is 0 is sent with the number of the order the last
//    pos_start_order opened (0 before the first).
//  - With pos_open_orders_only set (the programs whose POS opens every order
//    it finishes: Compris, zvpos3ev), a line (item, tax, total, ...) that
//    comes while no order is open (its
//    start was lost, or the program has just started) opens the next order
//    (the last number + 1) with a log line; a finish of an order that is not
//    open (never started, already finished or cancelled) is dropped with a
//    log line, as is a resend of a line of a finished order.
//  - Arithmetic on quantities and prices is done in 64 bits, rounded to the
//    nearest cent and saturated to 32 bits; a quantity of 0 or less never
//    divides.
//  - Every record is numbered by the engine: item_id 1, 2, 3, ... over the
//    life of the process; consumers address a line by it.
//  - An order holds at most OLD_ORDER_MAX records; later lines are dropped
//    (logged once per order) until the next order start or clear.
//
// Sends go through the framework's one hub link (XLT_send_cod); without a
// link nothing is sent. Single-threaded.
#include <cstdint>

#include "runtime/zvwire.h"
#include "translators/framework/old/lists.h"

// Record states (OldOrderItem::st).
enum : int32_t {
    OLD_ST_ACTIVE = 1,   // shown as a line
    OLD_ST_TAKEN = 2,    // taken in, not a line of its own (finish, removal, tender; an orphan)
    OLD_ST_ABSORBED = 4, // merged into another line
    OLD_ST_CLEARED = 8,  // its line was cleared
};

constexpr int OLD_ORDER_MAX = 1000;
// Records one pos_consolidate call merges at most ("Trapped!" past it).
constexpr int OLD_CONSOLIDATE_MAX = 200;

struct OldOrderItem {
    int32_t used;             // set to 1 by the parsers; not read by the engine
    int32_t st;               // OLD_ST_*
    int32_t ndx;              // the POS's identifier of the line; the key of searches
    int32_t pos_consolidates; // the POS sends absolute quantities for a repeated line
    int32_t pad, ord, fld;    // the parser's own values
    int32_t extra[32];        // the parser's own words
    OldOrderItem *next;       // the next record of this record's chain (its followers)
    OldOrderItem *prev;       // the previous record of the chain
    ZV_COD cod;               // the line as it is sent; uprice is the unit price in cents
};

// Search modes of pos_find_item.
enum { OLD_FIND_NDX = 1, OLD_FIND_TEXT = 2 };

// The price a discount of amount cents leaves with: -|amount|, saturated.
int32_t OLD_discount_price(int64_t amount);
// qty x the unit price, rounded to the nearest cent and saturated.
int32_t OLD_line_price(int64_t qty, double uprice);

// Keeps the list head (the caller's) and empties the engine's state; a list
// that holds records is taken as an order in progress.
void pos_init(LIST_NODE **list);
// Takes a parser's record in (the engine keeps a copy).
void pos_handle_item(const OldOrderItem *record);
// START (order_no n), then pos_clear_order; later records carry n.
void pos_start_order(int order_no);
void pos_new_order(void);
// CANCEL, then pos_clear_order.
void pos_cancel_order(void);
// CLEAR ORDER, a CLEAR for every record (again for each follower of a
// chain), and the list emptied.
void pos_clear_order(void);
void pos_register_descriptor(const char *text);
void pos_suggestive_sell(int32_t amount);
// Gives a record with an empty text the text "--unknown--".
void pos_default_text(ZV_COD *cod);
// Sends cod as kind (its own type is kept); every '#' of its text becomes
// '*' (in place). Returns the record's own type.
int32_t pos_send_cod(ZV_COD *cod, int32_t kind);
// Called with each record just before it is sent (kind already set), when
// a program sets it: its own traces of what leaves.
extern void (*pos_send_hook)(ZV_COD *out);
// The order rules above for lines and finishes with no order open; 0 (off)
// unless a program sets it.
extern int pos_open_orders_only;
// Mode OLD_FIND_NDX: the first record whose ndx is *(const int32_t *)key;
// OLD_FIND_TEXT: the first whose mnemonic equals key (a text) and that is
// the last record of the list or is followed by an item. Either way its st
// shares a bit with mask. Null when none.
OldOrderItem *pos_find_item(int mode, int32_t mask, const void *key);
// For parsers that remove lines themselves.
void pos_clear_chains(OldOrderItem *record);
void pos_delete_item(OldOrderItem *record, int32_t qty);
// Records in the list (for tests and traces).
int pos_count(void);
// The list's first node (each node's data is an OldOrderItem), null when empty.
LIST_NODE *pos_records(void);
