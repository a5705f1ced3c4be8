#pragma once
// OrderScreen: the order being rung up, as a list of item lines each with its
// condiment lines, plus order number, tax and total. Every update sends the
// whole order again as COD records: CLEAR_ORDER, the lines, TAX, TOTAL.
// Every record carries the open order's number.
#include "translators/framework/screen_item.h"

struct ZV_COD;

struct SCREEN_NODE {
    SCREEN_ITEM *item;
    SCREEN_NODE *parent;   // condiments: the item they belong to
    SCREEN_NODE *children; // first condiment
    SCREEN_NODE *prev, *next;
};

struct ORDER_SCREEN {
    SCREEN_NODE *head;
    SCREEN_NODE *current; // where a condiment attaches
    SCREEN_ITEM ordered;  // the last line given to order_item
    int order_no;
    int tax;
    int total;
};

extern ORDER_SCREEN g_oscreen;
extern int g_consolidate; // 1: identical lines are merged on every update

// Node list.
SCREEN_NODE *list_append(SCREEN_NODE *head, const SCREEN_ITEM *item, int size);
SCREEN_NODE *list_append_child(SCREEN_NODE *node, const SCREEN_ITEM *item, int size);
void list_remove(SCREEN_NODE *node);
void list_free(SCREEN_NODE *node);
void list_free_children(SCREEN_NODE *node);
SCREEN_NODE *list_last(SCREEN_NODE *node);

// Order-model calls of the POS parsers.
void start_new_order(int order_no);
void send_order_start(int order_no);
void order_item(const SCREEN_ITEM *line);
void item_condiment(const SCREEN_ITEM *line);
void item_discount(SCREEN_ITEM *line); // sets line->kind to 9
void order_tax(int cents);
void order_total(int cents);
void update_order_screen(void);
void clear_order(void);
void finish_order(int total);
// Sends the TOTAL record alone: the open order's number and its stored total.
void send_order_total(void);
void cancel_order(void);
void suggestive_sell(int cents);
void tender_order(int order_no, int cents);
void serve_order(int order_no);
// Sends the register's descriptor text (at most 75 characters), order 0.
void register_descriptor(const char *text);
void consolidate_items(void);
// A repaint that the hub link has no room for is not sent in part: the order
// is behind, and its latest whole state goes out once the link has room
// (OSCREEN_catch_up, when the link has written), or before the next record
// of another kind, so no record overtakes the state it follows.
// 1 while the latest state of the order waits for room.
int OSCREEN_behind(void);
// Sends the latest state of an order that is behind when the link now has
// room for it.
void OSCREEN_catch_up(void);
// Completes the mnemonic (trimmed, "--unknown--" when empty, '#' -> '*'
// unless the program's form keeps it),
// traces and sends one record to the hub (nothing without a hub link).
void send_cod(ZV_COD *cod);
