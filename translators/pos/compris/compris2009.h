#pragma once
// zvQhbCompris2009: the text calls of a Compris POS ("StartNewOrder(1,3008,...)",
// "OrderItem(1,1,439,Hamburger,0,1)", ...), one call per STX..ETX packet,
// kept as an order of lines with their children and taxes and shown through
// the OrderScreen once per read of POS bytes.
#include <cstdint>
#include <string_view>

#include "translators/framework/screen_item.h"

// Line texts are cut to this many characters when a line is stored.
constexpr int COMPRIS_TEXT_MAX = 51;
// An order holds at most this many lines, children per line and taxes; a call
// that would add more is logged and dropped.
constexpr int COMPRIS_MAX_LINES = 200;
constexpr int COMPRIS_MAX_CHILDREN = 50;
constexpr int COMPRIS_MAX_TAXES = 16;

// A line of the order or a child of a line (condiment, modifier, item discount).
struct COMPRIS_LINE {
    SCREEN_ITEM line; // kinds: 1 item, 9 order discount; children 6 and 15
    int32_t deleted;  // 1 after ClearItem or VoidItem
    COMPRIS_LINE *next, *prev;
    COMPRIS_LINE *children; // lines only
    COMPRIS_LINE *parent;   // children only
};

struct COMPRIS_TAX {
    char *name;
    int32_t amount; // cents
    COMPRIS_TAX *next;
};

struct COMPRIS_ORDER {
    int32_t number;
    int32_t total; // cents
    COMPRIS_LINE *items;
    COMPRIS_TAX *taxes;
};

// The open order, null when none is.
extern COMPRIS_ORDER *g_compris_order;

// Order model. Positions count from 1 and include deleted lines.
COMPRIS_ORDER *newOrder(void);
// Replaces the line at position (its node and children kept), or appends a new
// node when there is none there; the node, or null when the order is full.
COMPRIS_LINE *orderItem(COMPRIS_ORDER *order, int position, int qty, const char *text, int price);
COMPRIS_LINE *orderDiscount(COMPRIS_ORDER *order, int position, int qty, const char *text, int price);
COMPRIS_LINE *itemCondiment(COMPRIS_LINE *line, int position, int qty, const char *text, int price);
COMPRIS_LINE *itemDiscount(COMPRIS_LINE *line, int position, int qty, const char *text, int price);
// 0, or -1 when a new name finds the order's taxes full.
int setTax(COMPRIS_ORDER *order, const char *name, int amount);
int32_t taxTotal(const COMPRIS_ORDER *order);
COMPRIS_LINE *findItem(const COMPRIS_ORDER *order, int position);
COMPRIS_LINE *findChild(const COMPRIS_LINE *line, int position);
int countItems(const COMPRIS_ORDER *order);
int countChildren(const COMPRIS_LINE *line);
void markDeleted(COMPRIS_LINE *line);
void resetOrder(COMPRIS_ORDER *order);
void freeOrder(COMPRIS_ORDER *order);

// A number argument: leading blanks, an optional sign, decimal digits up to
// the first other character (0 without digits). -1 when it does not fit 32 bits.
int compris_number(std::string_view token, int32_t *value);

// One packet, STX through ETX; more is 1 when another packet follows in the
// same read (the order is shown after the last one).
void processPacket(const char *packet, int len, int more);
void processCommand(const char *packet, int len);
// Shows the order: CLEAR_ORDER, then the whole order through the OrderScreen.
void sendOrder(COMPRIS_ORDER *order);

// The built-in self-tests, on the real dispatch: 0 when all pass, else 255
// after the failed check's lines.
int runTests(void);
