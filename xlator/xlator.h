#pragma once
// The POS-kind object: every kind's object begins with an XLATOR, whose
// operations table the program calls through.
#include "runtime/zvclient.h"
#include <cstdint>
#include <cstdio>

struct CFG_DICT;
struct XLATOR;

struct XLATOR_OPS {
    // Reads the kind's configuration keys; 0, or non-zero on failure.
    int (*initialize)(XLATOR *xl, CFG_DICT *cfg);
    // Consumes one chunk of POS data; COD records and POS replies go to hub.
    int (*processMsg)(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub);
    // Releases what the object owns; returns the block the program frees.
    void *(*destroy)(XLATOR *xl);
};

struct XLATOR {
    const XLATOR_OPS *ops;
};

void XLATOR_constructor(XLATOR *xl, const XLATOR_OPS *ops);
// Calls the object's destroy operation and returns its result.
void *XLATOR_destructor(XLATOR *xl);
int XLATOR_initialize(XLATOR *xl, CFG_DICT *cfg);
int XLATOR_processMsg(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub);
void *XLATOR_destroy(XLATOR *xl);

// The -T path: where the kinds write their display (null when not given).
extern const char *XLATOR_tty_path;

// The output stream of a line-protocol kind: the -T path opened for writing,
// else standard output in debug mode, else none. Returns 0 with *out set, or
// -1 (logged) when the -T path cannot be opened.
int XLATOR_open_output(FILE **out);
// Closes a stream from XLATOR_open_output (standard output stays open).
void XLATOR_close_output(FILE *out);

struct XORDER;
// The order model and output stream of a kind that keeps its order there:
// the order constructed with XORDER_BATCH, the stream as XLATOR_open_output
// opens it. 0, or -1 with nothing left to release.
int XLATOR_open_order(XORDER *order, FILE **out);
// Releases both.
void XLATOR_close_order(XORDER *order, FILE **out);
