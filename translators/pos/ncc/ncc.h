#pragma once
// zvncc's text calls: frames STX, a call such as "OrderItem(1,2,350,Fries)",
// ETX and an LRC byte (the XOR of the bytes between STX and ETX). Each call
// becomes at most one COD record, sent as it comes; start, clear and cancel
// go through the order-list engine.
//
// The command word is the text up to the first ',', '(' or ')'; the command
// is the first of the names below that begins with the whole word ("Order"
// is OrderDiscount, "OrderItemX" is nothing). Arguments follow, each up to
// the next ',', '(' or ')'; past the last they read as empty. Numbers are
// read as atoi reads them, in cents.
//
// Conventions (shared with the order-list engine):
//  - a frame whose LRC fails is dropped at the next STX, so a call after it
//    (or after a lost ETX) is read;
//  - an item's unit price is its price over its quantity, or its price when
//    the quantity is 0 or less;
//  - a discount leaves with a negative price (OLD_discount_price).

// Commands, numbered in name order.
enum NCC_COMMAND : int {
    NCC_NONE = 0,
    NCC_CANCEL_ORDER,
    NCC_CLEAR_ITEM,
    NCC_CLEAR_ORDER,
    NCC_FINISH_ORDER,
    NCC_ITEM_CONDIMENT,
    NCC_ITEM_DISCOUNT,
    NCC_ITEM_MODIFIER,
    NCC_ORDER_DISCOUNT,
    NCC_ORDER_ITEM,
    NCC_ORDER_TAX,
    NCC_ORDER_TOTAL,
    NCC_START_NEW_ORDER,
    NCC_VOID_ITEM,
};

constexpr int NCC_FRAME_MAX = 128;

// The packetizer; 0, or -1 after "unable to open io".
int ncc_start(void);
// POS bytes as read.
void ncc_input(const unsigned char *bytes, int n);
// One call's text (without STX, ETX and LRC), acted on.
void ncc_call(const char *text);
// The command a command word names; NCC_NONE for none.
NCC_COMMAND ncc_command(const char *word);
// Forgets the packetizer and the order's tax and total (tests, fuzzing).
void ncc_reset(void);
