/*
 * Decodes a POS byte stream into commands and applies them to a character screen. EVRBRT_process
 * collects the bytes between SOH and ETX, execute runs the finished command, and changed passes
 * the screen to VDISPLAY_update before calling the owner's callback. Framing state lives in the
 * screen object, so a command may be split over several calls, while the error status starts at 0
 * in each call. EVRBRT_init has to run first, since it sets the row terminators that later writes
 * leave alone.
 */
#include "xlator/evrbrt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "xlator/vdisplay.h"

#define SRC "evrbrt"

namespace {

enum { SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06 };

VDISPLAY display;

enum Result { FAILED, APPLIED, NEUTRAL }; // NEUTRAL: applied, leaves the call's status

void blank(EvrbrtScreen *s, unsigned r) { memset(s->screen[r], ' ', EVRBRT_COLS); }

// "W" rr cc, bytes of no meaning, STX, the text: the row is blanked first.
Result write_cmd(EvrbrtScreen *s, const char *cmd)
{
    unsigned long r, c;
    if (VDISPLAY_write_at(SRC, cmd, &r, &c) != 0)
        return FAILED;
    s->row = VDISPLAY_index(r);
    s->col = VDISPLAY_index(c);
    if (r > EVRBRT_ROWS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u, col= %u)", s->row, s->col);
        return FAILED;
    }
    // Blanking comes before the search for STX, so a write without one fails but still leaves its
    // row empty.
    blank(s, s->row);
    const char *stx = strchr(cmd + 5, STX);
    if (!stx) {
        VDISPLAY_report(SRC, __LINE__, "Malformed string in write command: \"%s\"", cmd + 5);
        return FAILED;
    }
    if (c > EVRBRT_COLS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u, col= %u)", s->row, s->col);
        return FAILED;
    }
    const char *text = stx + 1;
    // Text past the right edge is cut off: from 0-based column 30 there is room for 7 bytes. No
    // NUL is copied, so the rest of the row stays blank.
    size_t n = strlen(text), room = EVRBRT_COLS - s->col;
    memcpy(s->screen[s->row] + s->col, text, n < room ? n : room);
    return APPLIED;
}

Result execute(EvrbrtScreen *s, const char *cmd)
{
    switch (cmd[0]) {
    case 'E':
        return VDISPLAY_erase(SRC, cmd, s->screen[0], sizeof s->screen[0], EVRBRT_ROWS, EVRBRT_COLS, &s->row,
                              &s->col) == 0
                   ? APPLIED
                   : FAILED;
    case 'W':
        return write_cmd(s, cmd);
    case 'C':
        for (unsigned r = 0; r < s->active_rows; r++)
            blank(s, r);
        // A clear does not wipe out an earlier failure in the same call, whereas a good write or
        // erase sets the status back to 0.
        return NEUTRAL;
    default:
        VDISPLAY_report(SRC, __LINE__, "WARNING: Unrecognized command: \"%s\"", cmd);
        return FAILED;
    }
}

int print_screen(const void *s, FILE *out) { return EVRBRT_print((const EvrbrtScreen *)s, out); }

void changed(EvrbrtScreen *s, ZVCLIENT *hub)
{
    VDISPLAY_update(&display, SRC, false, print_screen, s);
    if (s->callback)
        s->callback(s, hub, s->cmd, s->user);
}

void acknowledge(ZVCLIENT *hub)
{
    static const char ack = ACK;
    // Without a hub the acknowledgement counts as failed and is reported like a send error.
    int r = hub ? ZVCLIENT_send(hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, nullptr, &ack, 1) : -1;
    if (r != 0)
        fprintf(stderr, "%s:%d ERROR: send_zvmsg() returned: %d\n", SRC, __LINE__, r);
}

} // namespace

EvrbrtScreen *EVRBRT_init(EvrbrtScreen *s, EVRBRT_CALLBACK callback, void *user)
{
    memset(s, 0, sizeof *s);
    s->active_rows = EVRBRT_ROWS;
    s->rows = EVRBRT_ROWS;
    s->cols = EVRBRT_COLS;
    s->callback = callback;
    s->user = user;
    for (unsigned r = 0; r < EVRBRT_ROWS; r++) {
        s->screen[r][EVRBRT_COLS] = '\0';
        blank(s, r);
    }
    return s;
}

int EVRBRT_process(EvrbrtScreen *s, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    int status = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        // This test comes first because a block check may have any value, even that of SOH. The
        // byte is skipped without being compared.
        if (s->flags & EVRBRT_SKIP_NEXT) {
            s->flags &= ~EVRBRT_SKIP_NEXT;
            continue;
        }
        // SOH restarts the frame even inside an unfinished one, whose collected bytes are dropped.
        if (c == SOH) {
            s->flags = (s->flags | EVRBRT_IN_FRAME) & ~EVRBRT_DISCARD;
            s->cmd_len = 0;
            s->mode = EVRBRT_MODE_ORDER;
            continue;
        }
        // EOT and ENQ have their meaning only outside a frame; inside one they are stored as
        // command bytes.
        if (!(s->flags & EVRBRT_IN_FRAME)) {
            if (c == EOT) {
                s->cmd_len = 0;
                s->cmd[0] = '\0';
                s->mode = EVRBRT_MODE_TOTAL;
                if (status == 0)
                    changed(s, hub);
            } else if (c == ENQ) {
                acknowledge(hub);
            }
            continue;
        }
        if (c == ETX) {
            s->flags |= EVRBRT_SKIP_NEXT;
            if (s->flags & EVRBRT_DISCARD) {
                s->flags &= ~EVRBRT_DISCARD;
            } else {
                s->cmd[s->cmd_len] = '\0';
                Result r = execute(s, s->cmd);
                if (r == FAILED)
                    status = 1;
                else if (r == APPLIED)
                    status = 0;
                // After a bad write, a clear in the same call is applied but not announced,
                // because status is still 1. A good write there resets status first and so does
                // reach the callback.
                if (r != FAILED && status == 0)
                    changed(s, hub);
            }
            s->flags &= ~EVRBRT_IN_FRAME;
            s->cmd_len = 0;
            continue;
        }
        if (s->flags & EVRBRT_DISCARD)
            continue;
        // One place is kept for the NUL: at length 126 another byte fits, at 127 it is refused, so
        // a command holds at most 127 bytes.
        if (s->cmd_len + 2 > EVRBRT_CMD_SIZE) {
            // The over-long command is dropped up to its ETX; what follows
            // is read as usual.
            ERRLOG_report_at(SRC, __LINE__, "Buffer overflow encountered.");
            s->flags |= EVRBRT_DISCARD;
            s->cmd_len = 0;
            status = 1;
            continue;
        }
        s->cmd[s->cmd_len++] = (char)c;
    }
    return status;
}

int EVRBRT_print(const EvrbrtScreen *s, FILE *out)
{
    char header[64];
    if (s->mode == EVRBRT_MODE_ORDER)
        snprintf(header, sizeof header, "=== ORDER SCREEN ===\n");
    else if (s->mode == EVRBRT_MODE_TOTAL)
        snprintf(header, sizeof header, "=== TOTAL SCREEN ===\n");
    else
        snprintf(header, sizeof header, "=== Undefined mode= %d\n", s->mode);
    return VDISPLAY_print(SRC, out, header, s->screen[0], sizeof s->screen[0], s->active_rows);
}

// The screen owns no heap memory, so there is nothing to release and the caller gets its pointer
// back.
EvrbrtScreen *EVRBRT_destroy(EvrbrtScreen *s) { return s; }
