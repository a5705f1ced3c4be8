#pragma once
// Texas Digital display emulator: reassembles the framed screen commands a
// POS sends to its customer display, applies them to a 24 x 43 character
// screen, answers "~AT" with "OK" ETX, and calls the owning POS kind back
// after every command it applied. It knows nothing of orders.
#include <cstdint>
#include <cstdio>

#include "runtime/zvclient.h"

enum { TXDIG_ROWS = 24, TXDIG_COLS = 43, TXDIG_CMD_SIZE = 128 };

enum : int32_t {
    TXDIG_MODE_NONE = 0,
    TXDIG_MODE_POP = 1,   // after ~DD
    TXDIG_MODE_ORDER = 2, // after ~OS
    TXDIG_MODE_TOTAL = 3, // after ~OX, or ~SF that sets 5 rows
};

enum : uint32_t {
    TXDIG_IN_FRAME = 0x1,      // between STX and ETX
    TXDIG_BLANK_AT_COL2 = 0x2, // a write at column 2 first blanks its row
    TXDIG_DISCARD = 0x4,       // an over-long command is dropped up to the next STX or ETX
};

struct TxdigScreen;
// Called after each applied command with the command text (no STX or ETX).
typedef void (*TXDIG_CALLBACK)(TxdigScreen *screen, ZVCLIENT *hub, const char *cmd, void *user);

struct TxdigScreen {
    int32_t mode;
    uint32_t flags;
    int32_t cmd_len;
    char cmd[TXDIG_CMD_SIZE];
    uint32_t rows;        // 24
    uint32_t cols;        // 43
    uint32_t active_rows; // rows in use, at most 24
    uint32_t check_no;    // last ~CN
    uint32_t row, col;    // 0-based position of the last W or E
    char screen[TXDIG_ROWS][TXDIG_COLS + 1];
    TXDIG_CALLBACK callback;
    void *user;
};

TxdigScreen *TXDIG_init(TxdigScreen *s, TXDIG_CALLBACK callback, void *user);
// Consumes one chunk of POS bytes; 1 when the last command decoded failed or
// a command overflowed the buffer, else 0.
int TXDIG_process(TxdigScreen *s, const uint8_t *bytes, int n, ZVCLIENT *hub);
// The mode line and the active rows; 1 after a write error.
int TXDIG_print(const TxdigScreen *s, FILE *out);
TxdigScreen *TXDIG_destroy(TxdigScreen *s);
// Row r (0-based) as a text of exactly 43 characters.
inline const char *TXDIG_row(const TxdigScreen *s, unsigned r) { return s->screen[r]; }
