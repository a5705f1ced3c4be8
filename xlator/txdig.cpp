/*
 * Decodes framed display commands into a character screen and tells the screen's owner about them.
 * TXDIG_process gathers bytes into cmd, run_command ends the text and lets execute choose a
 * handler, and the handler's Result decides the call's status and whether the display and the
 * callback follow. The framing flags, the partial command and the screen live in TxdigScreen, so a
 * command may be split over several calls, while the status starts at 0 in each call. TXDIG_init
 * must come first, since the rest relies on its row terminators and active row count.
 */
#include "xlator/txdig.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "xlator/vdisplay.h"

#define SRC "txdig"

namespace {

enum { STX = 0x02, ETX = 0x03 };

// One display for the whole process, shared by all the screens.
VDISPLAY display;

enum Result { FAILED, APPLIED, NEUTRAL }; // NEUTRAL: applied, leaves the call's status

// Fills the 43 columns and leaves the terminator behind them alone.
void blank(TxdigScreen *s, unsigned r) { memset(s->screen[r], ' ', TXDIG_COLS); }

void blank_active(TxdigScreen *s)
{
    for (unsigned r = 0; r < s->active_rows; r++)
        blank(s, r);
}

// A row count: the screen has storage for TXDIG_ROWS rows only.
bool row_count(unsigned long n) { return n <= TXDIG_ROWS; }

Result write_cmd(TxdigScreen *s, const char *cmd)
{
    unsigned long r, c;
    if (VDISPLAY_write_at(SRC, cmd, &r, &c) != 0)
        return FAILED;
    s->row = VDISPLAY_index(r);
    s->col = VDISPLAY_index(c);
    // Tested on the values as sent, so row 24 and column 43 still pass. A refused write has
    // already changed row and col, but no screen cell.
    if (r > TXDIG_ROWS || c > TXDIG_COLS) {
        ERRLOG_report_at(SRC, __LINE__, "index out of range, (row= %u, col= %u)", s->row, s->col);
        return FAILED;
    }
    // col is 0-based, so 1 is the column 2 that the flag's name speaks of.
    if (s->col == 1 && (s->flags & TXDIG_BLANK_AT_COL2))
        blank(s, s->row);
    const char *text = cmd + 5;
    // Text past the right edge is cut: at col 40 room is 3, so "TOTAL" is stored as "TOT" and the
    // terminator at index 43 survives.
    size_t n = strlen(text), room = TXDIG_COLS - s->col;
    memcpy(s->screen[s->row] + s->col, text, n < room ? n : room);
    return APPLIED;
}

Result erase_cmd(TxdigScreen *s, const char *cmd)
{
    // The distance between rows is 44 bytes with the terminator, so it is passed apart from the 43
    // columns.
    if (VDISPLAY_erase(SRC, cmd, s->screen[0], sizeof s->screen[0], TXDIG_ROWS, TXDIG_COLS, &s->row, &s->col) != 0)
        return FAILED;
    return APPLIED;
}

Result check_no_cmd(TxdigScreen *s, const char *arg)
{
    char *end;
    errno = 0;
    unsigned long n = strtoul(arg, &end, 10);
    // Where unsigned long has 64 bits, a number too big for check_no converts without an error,
    // hence the extra limit. Text after the digits is ignored.
    if (end == arg || errno != 0 || n > UINT32_MAX) {
        VDISPLAY_report(SRC, __LINE__, "Invalid check# specifier: \"%s\"", arg);
        return FAILED;
    }
    s->check_no = (uint32_t)n;
    return APPLIED;
}

Result order_screen_cmd(TxdigScreen *s, const char *cmd)
{
    // A bare "~OS" switches the mode but keeps the row count and the text on the screen.
    if (cmd[3]) {
        char rr[3] = {cmd[3], cmd[4], 0};
        unsigned long n;
        if (!VDISPLAY_field(rr, &n) || !row_count(n)) {
            VDISPLAY_report(SRC, __LINE__, "Invalid rows specifier: \"%s\"", rr);
            return FAILED;
        }
        // The new count is set before blanking, so rows beyond it keep their old text.
        s->active_rows = (uint32_t)n;
        blank_active(s);
    }
    s->mode = TXDIG_MODE_ORDER;
    return APPLIED;
}

enum Count { NO_COUNT, BAD_COUNT, COUNT };

// A "%u" count after a command.
Count count_after(const char *arg, unsigned long *n)
{
    char *end;
    // strtoul sets errno on an error but doesn't clear it on success, so an old value would look
    // like an overflow.
    errno = 0;
    *n = strtoul(arg, &end, 10);
    if (end == arg)
        return NO_COUNT;
    return errno == 0 && row_count(*n) ? COUNT : BAD_COUNT;
}

Result total_screen_cmd(TxdigScreen *s, const char *arg)
{
    // Blanks by the old row count, before a new one is read, and so also when the count turns out
    // to be bad.
    blank_active(s);
    if (*arg) {
        unsigned long n;
        if (count_after(arg, &n) != COUNT) {
            VDISPLAY_report(SRC, __LINE__, "Invalid rows specifier: \"%s\"", arg);
            return FAILED;
        }
        s->active_rows = (uint32_t)n;
    }
    s->mode = TXDIG_MODE_TOTAL;
    return APPLIED;
}

// "~SF" a ["~OS" b]: with b, b rows are active; 5 of them make a total screen.
Result sf_cmd(TxdigScreen *s, const char *arg)
{
    char *end;
    errno = 0;
    // The first number has to be there but its value is dropped; what matters is where it ends. In
    // "~SF1~OS5" end points at "~OS5", b becomes 5 and the mode becomes TOTAL.
    strtoul(arg, &end, 10);
    if (end == arg) {
        VDISPLAY_report(SRC, __LINE__, "Unrecognized SF command: \"SF%s\"", arg);
        return FAILED;
    }
    if (strncmp(end, "~OS", 3) != 0)
        return APPLIED;
    unsigned long b;
    switch (count_after(end + 3, &b)) {
    case NO_COUNT:
        return APPLIED;
    case BAD_COUNT:
        VDISPLAY_report(SRC, __LINE__, "Invalid rows specifier: \"%s\"", end + 3);
        return FAILED;
    case COUNT:
        break;
    }
    s->active_rows = (uint32_t)b;
    // Other counts change the active rows and leave the mode as it is.
    if (b == 5)
        s->mode = TXDIG_MODE_TOTAL;
    return APPLIED;
}

Result answer_at(ZVCLIENT *hub)
{
    static const char ok[3] = {'O', 'K', ETX};
    char tag[ZV_TAG_SIZE];
    snprintf(tag, sizeof tag, "%s:%d", SRC, __LINE__);
    // A missing hub counts as a failed send. Either way the result is NEUTRAL, so a lost reply is
    // logged but doesn't fail the call.
    int r = hub ? ZVCLIENT_send(hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, tag, ok, 3) : -1;
    if (r != 0)
        ERRLOG_report_at(SRC, __LINE__, "ERROR: send_zvmsg() returned: %d", r);
    return NEUTRAL;
}

Result execute(TxdigScreen *s, const char *cmd, ZVCLIENT *hub)
{
    // Matched as a whole, while the tests below look at the first characters and leave the rest to
    // the handlers.
    if (strcmp(cmd, "C") == 0) {
        blank_active(s);
        return NEUTRAL;
    }
    if (cmd[0] == 'W')
        return write_cmd(s, cmd);
    if (cmd[0] == 'E')
        return erase_cmd(s, cmd);
    if (strncmp(cmd, "~CN", 3) == 0)
        return check_no_cmd(s, cmd + 3);
    if (strncmp(cmd, "~DD", 3) == 0) {
        s->mode = TXDIG_MODE_POP;
        blank_active(s);
        return APPLIED;
    }
    // Recognized so that they don't count as failures; the screen and mode stay unchanged, but the
    // callback can still see them.
    if (strncmp(cmd, "~FC", 3) == 0 || strncmp(cmd, "~QO", 3) == 0 || strncmp(cmd, "~XC", 3) == 0)
        return NEUTRAL;
    if (strncmp(cmd, "~OS", 3) == 0)
        return order_screen_cmd(s, cmd);
    if (strncmp(cmd, "~OX", 3) == 0)
        return total_screen_cmd(s, cmd + 3);
    if (strncmp(cmd, "~SF", 3) == 0)
        return sf_cmd(s, cmd + 3);
    if (strncmp(cmd, "~AT", 3) == 0)
        return answer_at(hub);
    VDISPLAY_report(SRC, __LINE__, "WARNING: Unrecognized command: \"%s\"", cmd);
    return FAILED;
}

int print_screen(const void *s, FILE *out) { return TXDIG_print((const TxdigScreen *)s, out); }

// Runs the collected command; status is the call's: 1 after a failure, back
// to 0 after a command that changes the screen or the mode.
void run_command(TxdigScreen *s, ZVCLIENT *hub, int *status)
{
    // There is room for this: TXDIG_process stores at most 127 characters in the 128 bytes.
    s->cmd[s->cmd_len] = '\0';
    Result r = execute(s, s->cmd, hub);
    if (r == FAILED) {
        *status = 1;
        return;
    }
    if (r == APPLIED)
        *status = 0;
    // Reached with 1 when a NEUTRAL command follows a failure in the same call; it is then neither
    // displayed nor passed to the callback.
    if (*status != 0)
        return;
    VDISPLAY_update(&display, SRC, true, print_screen, s);
    if (s->callback)
        s->callback(s, hub, s->cmd, s->user);
}

} // namespace

TxdigScreen *TXDIG_init(TxdigScreen *s, TXDIG_CALLBACK callback, void *user)
{
    memset(s, 0, sizeof *s);
    s->rows = TXDIG_ROWS;
    s->cols = TXDIG_COLS;
    // Set before blank_active below, so that all 24 rows start as spaces even if the owner lowers
    // the count afterwards.
    s->active_rows = TXDIG_ROWS;
    s->callback = callback;
    s->user = user;
    for (unsigned r = 0; r < TXDIG_ROWS; r++)
        s->screen[r][TXDIG_COLS] = '\0';
    blank_active(s);
    return s;
}

int TXDIG_process(TxdigScreen *s, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    int status = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        if (!(s->flags & TXDIG_IN_FRAME)) {
            if (c == STX) {
                s->flags |= TXDIG_IN_FRAME;
                s->cmd_len = 0;
            }
            continue;
        }
        // An STX inside a frame ends the current command as ETX does, but the frame stays open, so
        // one frame can carry several commands.
        if (c == STX || c == ETX) {
            // The end of an over-long command only lifts the discard; its text is never run.
            if (s->flags & TXDIG_DISCARD)
                s->flags &= ~TXDIG_DISCARD;
            else
                run_command(s, hub, &status);
            if (c == ETX)
                s->flags &= ~TXDIG_IN_FRAME;
            s->cmd_len = 0;
            continue;
        }
        if (s->flags & TXDIG_DISCARD)
            continue;
        // Keeps one byte for the terminator: with 126 stored, 128 is not over the limit and the
        // 127th character fits; the next one overflows.
        if (s->cmd_len + 2 > TXDIG_CMD_SIZE) {
            // The over-long command is dropped; the frame's next command (or
            // the next frame) is read as usual.
            ERRLOG_report_at(SRC, __LINE__, "Buffer overflow encountered.");
            s->flags |= TXDIG_DISCARD;
            s->cmd_len = 0;
            // Not final: a later command in this call that returns APPLIED sets the status back to
            // 0.
            status = 1;
            continue;
        }
        // Other bytes become spaces instead of being dropped, so the text after them keeps its
        // column.
        s->cmd[s->cmd_len++] = (c >= 0x20 && c <= 0x7E) ? (char)c : ' ';
    }
    return status;
}

int TXDIG_print(const TxdigScreen *s, FILE *out)
{
    char header[64];
    switch (s->mode) {
    case TXDIG_MODE_POP:
        snprintf(header, sizeof header, "=== POP SCREEN ===\n");
        break;
    case TXDIG_MODE_ORDER:
        snprintf(header, sizeof header, "=== Check# %u ===\n", s->check_no);
        break;
    case TXDIG_MODE_TOTAL:
        snprintf(header, sizeof header, "=== TOTAL SCREEN ===\n");
        break;
    // Also the heading of a fresh screen, whose mode is 0 until a command sets one.
    default:
        snprintf(header, sizeof header, "=== Undefined mode= %d\n", s->mode);
    }
    return VDISPLAY_print(SRC, out, header, s->screen[0], sizeof s->screen[0], s->active_rows);
}

// Frees nothing: the caller owns the memory and gets its pointer back.
TxdigScreen *TXDIG_destroy(TxdigScreen *s) { return s; }
