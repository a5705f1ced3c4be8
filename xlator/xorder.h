#pragma once
// The order model: keeps the rows of the order being entered, merges each new
// batch of rows into it and sends the whole order to the hub as COD records.
#include "runtime/zvclient.h"
#include <cstdint>
#include <cstdio>
#include <vector>

#include "xlator/entry.h"

enum : uint32_t {
    XORDER_IS_VOID = 0x1,     // the order was cancelled
    XORDER_BATCH = 0x2,       // list records carry the batch flag
    XORDER_CONSOLIDATE = 0x4, // the consolidated view is sent
};

struct XORDER {
    uint32_t flags;
    std::vector<Entry *> *rows;         // the stored rows, owned
    std::vector<Entry *> *consolidated; // the consolidated view last built, owned
    int32_t orderNo;
    int32_t total; // cents
    int32_t tax;   // cents
};

struct CFG_DICT;

XORDER *XORDER_constructor(XORDER *order);
// Reads the key consolidate (default yes): sets or clears XORDER_CONSOLIDATE.
// A value that is not a boolean is reported by the dictionary and leaves the
// flag as it was. 1 when consolidation is on afterwards.
int XORDER_configure(XORDER *order, CFG_DICT *cfg);
XORDER *XORDER_destructor(XORDER *order);
void XORDER_reset(XORDER *order);
void XORDER_clearRows(XORDER *order);

int XORDER_sendStart(XORDER *order, ZVCLIENT *hub, int32_t order_no);
int XORDER_sendFinish(XORDER *order, ZVCLIENT *hub);
int XORDER_sendCancel(ZVCLIENT *hub, int32_t order_no);
int XORDER_sendTender(ZVCLIENT *hub, int32_t order_no, int32_t cents);

// Merges rows into the order, sends the whole order, then prints it on out
// when one is given. 0, or -1 when a send or the print failed.
int XORDER_updateAndShow(XORDER *order, ZVCLIENT *hub, const Entry *rows, int count, FILE *out);
int XORDER_update(XORDER *order, ZVCLIENT *hub, const Entry *rows, int count);

// total - tax - the prices of the priced rows of the current view.
int32_t XORDER_discrepancy(const XORDER *order);
// Clears a terminal and prints the current view; 1 after a write error.
int XORDER_display(const XORDER *order, FILE *out);
int XORDER_print(const XORDER *order, FILE *out);
// The rows currently sent: the consolidated view or the stored rows.
const std::vector<Entry *> &XORDER_view(const XORDER *order);
