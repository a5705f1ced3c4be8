#pragma once
// Everbrite display emulator: a 10 x 37 character screen that a POS fills
// with framed (SOH ... ETX, block check) write, erase and clear commands,
// marks finished with EOT and polls with ENQ, which is acknowledged with ACK.
// Calls the owning POS kind back after every command it applied and at EOT.
#include <cstdint>
#include <cstdio>

#include "runtime/zvclient.h"

enum { EVRBRT_ROWS = 10, EVRBRT_COLS = 37, EVRBRT_CMD_SIZE = 128 };

enum : int32_t {
    EVRBRT_MODE_NONE = 0,
    EVRBRT_MODE_ORDER = 1, // set by every SOH
    EVRBRT_MODE_TOTAL = 2, // set by EOT
};

enum : uint32_t {
    EVRBRT_IN_FRAME = 0x1,  // between SOH and ETX
    EVRBRT_SKIP_NEXT = 0x2, // the next byte is the block check after ETX
    EVRBRT_DISCARD = 0x4,   // an over-long command is dropped up to its ETX (or the next SOH)
};

struct EvrbrtScreen;
// Called after each applied command with its text (empty at EOT).
typedef void (*EVRBRT_CALLBACK)(EvrbrtScreen *screen, ZVCLIENT *hub, const char *cmd, void *user);

struct EvrbrtScreen {
    uint32_t flags;
    int32_t mode;
    int32_t cmd_len;
    char cmd[EVRBRT_CMD_SIZE];
    uint32_t rows;        // 10
    uint32_t cols;        // 37
    uint32_t active_rows; // 10
    uint32_t row, col;    // 0-based position of the last W or E
    char screen[EVRBRT_ROWS][EVRBRT_COLS + 1];
    EVRBRT_CALLBACK callback;
    void *user;
};

EvrbrtScreen *EVRBRT_init(EvrbrtScreen *s, EVRBRT_CALLBACK callback, void *user);
// Consumes one chunk of POS bytes; 1 when the last command decoded failed or
// a command overflowed the buffer, else 0.
int EVRBRT_process(EvrbrtScreen *s, const uint8_t *bytes, int n, ZVCLIENT *hub);
// The mode line and the active rows; 1 after a write error.
int EVRBRT_print(const EvrbrtScreen *s, FILE *out);
EvrbrtScreen *EVRBRT_destroy(EvrbrtScreen *s);
// Row r (0-based) as a text of exactly 37 bytes, as the POS wrote them.
inline const char *EVRBRT_row(const EvrbrtScreen *s, unsigned r) { return s->screen[r]; }
