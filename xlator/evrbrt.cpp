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

// A two-character field read as an unsigned decimal number; false when
// anything is left over.
bool field(const char *text, unsigned long *out)
{
    char *end;
    *out = strtoul(text, &end, 10);
    return end != text && *end == '\0';
}

uint32_t index_of(unsigned long n) { return (uint32_t)(n == 0 ? 0 : n - 1); }

void report_text(int line, const char *format, const char *a, const char *b = nullptr)
{
    char ea[4 * EVRBRT_CMD_SIZE], eb[4 * EVRBRT_CMD_SIZE];
    VDISPLAY_escape(a, ea, sizeof ea);
    if (b)
        ERRLOG_report_at(SRC, line, format, ea, VDISPLAY_escape(b, eb, sizeof eb));
    else
        ERRLOG_report_at(SRC, line, format, ea);
}

Result erase_cmd(EvrbrtScreen *s, const char *cmd)
{
    if (strlen(cmd) < 3) {
        ERRLOG_report_at(SRC, __LINE__, "Erase command is too short.");
        return FAILED;
    }
    char rr[3] = {cmd[1], cmd[2], 0};
    unsigned long r;
    if (!field(rr, &r)) {
        report_text(__LINE__, "Invalid row specifier: \"%s\"", rr);
        return FAILED;
    }
    s->row = index_of(r);
    s->col = 0;
    if (r > EVRBRT_ROWS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u)", s->row);
        return FAILED;
    }
    blank(s, s->row);
    return APPLIED;
}

// "W" rr cc, bytes of no meaning, STX, the text.
Result write_cmd(EvrbrtScreen *s, const char *cmd)
{
    if (strlen(cmd) < 5) {
        ERRLOG_report_at(SRC, __LINE__, "Write command is too short.");
        return FAILED;
    }
    const char *rest = cmd + 5;
    char rr[3] = {cmd[1], cmd[2], 0}, cc[3] = {cmd[3], cmd[4], 0};
    unsigned long r, c;
    if (!field(rr, &r)) {
        report_text(__LINE__, "Invalid row specifier: \"%s\", txt= \"%s\"", rr, rest);
        return FAILED;
    }
    if (!field(cc, &c)) {
        report_text(__LINE__, "Invalid column specifier: \"%s\", txt= \"%s\"", cc, rest);
        return FAILED;
    }
    s->row = index_of(r);
    s->col = index_of(c);
    if (r > EVRBRT_ROWS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u, col= %u)", s->row, s->col);
        return FAILED;
    }
    blank(s, s->row);
    const char *stx = strchr(rest, STX);
    if (!stx) {
        report_text(__LINE__, "Malformed string in write command: \"%s\"", rest);
        return FAILED;
    }
    if (c > EVRBRT_COLS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u, col= %u)", s->row, s->col);
        return FAILED;
    }
    const char *text = stx + 1;
    size_t n = strlen(text), room = EVRBRT_COLS - s->col;
    memcpy(s->screen[s->row] + s->col, text, n < room ? n : room);
    return APPLIED;
}

Result execute(EvrbrtScreen *s, const char *cmd)
{
    switch (cmd[0]) {
    case 'E':
        return erase_cmd(s, cmd);
    case 'W':
        return write_cmd(s, cmd);
    case 'C':
        for (unsigned r = 0; r < s->active_rows; r++)
            blank(s, r);
        return NEUTRAL;
    default:
        report_text(__LINE__, "WARNING: Unrecognized command: \"%s\"", cmd);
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
        if (s->flags & EVRBRT_SKIP_NEXT) {
            s->flags &= ~EVRBRT_SKIP_NEXT;
            continue;
        }
        if (c == SOH) {
            s->flags = (s->flags | EVRBRT_IN_FRAME) & ~EVRBRT_DISCARD;
            s->cmd_len = 0;
            s->mode = EVRBRT_MODE_ORDER;
            continue;
        }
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
                if (r != FAILED && status == 0)
                    changed(s, hub);
            }
            s->flags &= ~EVRBRT_IN_FRAME;
            s->cmd_len = 0;
            continue;
        }
        if (s->flags & EVRBRT_DISCARD)
            continue;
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
    int r;
    switch (s->mode) {
    case EVRBRT_MODE_ORDER:
        r = fputs("=== ORDER SCREEN ===\n", out);
        break;
    case EVRBRT_MODE_TOTAL:
        r = fputs("=== TOTAL SCREEN ===\n", out);
        break;
    default:
        r = fprintf(out, "=== Undefined mode= %d\n", s->mode);
    }
    for (unsigned i = 0; r >= 0 && i < s->active_rows; i++)
        r = VDISPLAY_row(out, s->screen[i]);
    if (r < 0) {
        ERRLOG_report_errno_at(SRC, __LINE__, "fprintf() failed");
        return 1;
    }
    return 0;
}

EvrbrtScreen *EVRBRT_destroy(EvrbrtScreen *s) { return s; }
