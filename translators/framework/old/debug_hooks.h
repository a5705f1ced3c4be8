#pragma once
// Debug hooks of the older translators: empty functions called at fixed
// points, so that a build can print records there (put a body in one and
// rebuild). They do nothing in the programs as shipped.
//   1  after start-up, at a non-zero debug level
//   2  after the order-list engine is set up
//   3  with the text of each message (zvncc)
//   4  with the line the engine takes in or modifies: "order grill\n",
//      "item being modified is back in list\n", "item being modified is consolidated\n"
//   5, 6  free for a program's own use
//   7  with an order's finish: "finish pi\n"
//   8  with every COD record just before it is sent: "sending_cod\n"
#include "runtime/zvwire.h"

struct OldOrderItem;

void debug_hook1(void);
void debug_hook2(void);
void debug_hook3(const char *text, int len);
void debug_hook4(const char *label, const OldOrderItem *item);
void debug_hook5(void);
void debug_hook6(void);
void debug_hook7(const char *label, const OldOrderItem *item);
void debug_hook8(const char *label, const ZV_COD *cod);
