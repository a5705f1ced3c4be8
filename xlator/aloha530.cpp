// aloha530: an Aloha POS on a Texas Digital display that shows the last
// lines of a long order. A write at row 1, column 1 of a cleared screen
// starts an order; the screen's rows go through IDENT_rebuild, which keeps
// the whole order; the end marker "Zentrova End" or "~SF" finishes it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "xlator/screenkind.h"
#include "xlator/txdig.h"
#include "xlator/xorder.h"

namespace {

enum : uint32_t {
    PREV_WAS_CLEAR = 0x1, // the previous command was exactly "C"
    STARTED = 0x2,        // an order has been started (never cleared)
    FINISHED = 0x4,       // the order has been finished
};

enum { ROW_LEN = 42, TOTAL_ROW_LEN = 27, DEFAULT_ROWS = 15, MIN_ROWS = 2 };

const struct timeval UPDATE_DELAY = {0, 100 * 1000};

struct Aloha {
    XLATOR base;
    TxdigScreen screen;
    IdentifierObject *identifier;
    XORDER order;
    uint32_t state;
    uint32_t read_rows;
    uint32_t window; // order lines the display shows at once
    ZVCLIENT *hub;
    EVENTSRV_HANDLER *timer;
    char armed_rows[TXDIG_ROWS][TXDIG_COLS + 1]; // the rows as they were when the update was armed
};

typedef char Rows[TXDIG_ROWS][TXDIG_COLS + 1];

bool in_progress(const Aloha *a) { return (a->state & (STARTED | FINISHED)) == STARTED; }

void update(Aloha *a, const Rows &rows)
{
    static unsigned updates;
    if (a->read_rows == 0)
        return;
    Entry entries[TXDIG_ROWS];
    for (unsigned r = 0; r < a->read_rows; r++)
        a->identifier->parseRow(&entries[r], rows[r], ROW_LEN);
    IDENT_rebuild(a->identifier, a->window, entries, a->read_rows);
    IDENT_send(a->identifier, a->hub, &a->order);
    int32_t diff = XORDER_discrepancy(&a->order);
    if (diff != 0)
        ERRLOG_report_at("aloha530", __LINE__, "Warning: order total differs with sum of prices+tax by $%d.%02d",
                         diff / 100, abs(diff % 100));
    if (debug_mode)
        printf("Updated %u\n", updates);
    updates++;
}

int update_expired(void *arg)
{
    Aloha *a = (Aloha *)arg;
    a->timer = nullptr;
    update(a, a->armed_rows);
    return 0;
}

void finish(Aloha *a, bool *pending)
{
    if (*pending)
        update(a, a->armed_rows); // the last writes before the end are part of the order
    *pending = false;
    if (a->state & FINISHED)
        return;
    a->state |= FINISHED;
    SCREENKIND_say("FINISH ORDER\n");
    XORDER_sendFinish(&a->order, a->hub);
}

void start(Aloha *a)
{
    a->identifier->whole_count = 0;
    a->state = (a->state | STARTED) & ~FINISHED;
    SCREENKIND_say("START OF ORDER\n");
    XORDER_reset(&a->order);
    a->read_rows = a->screen.active_rows < (uint32_t)TXDIG_ROWS ? a->screen.active_rows : (uint32_t)TXDIG_ROWS;
    XORDER_sendStart(&a->order, a->hub, 0);
}

bool four_digits(const char *cmd)
{
    for (int i = 1; i <= 4; i++)
        if (!isdigit((unsigned char)cmd[i]))
            return false;
    return true;
}

bool has_end_marker(const char *text)
{
    static const char marker[] = "Zentrova End";
    for (; strlen(text) >= sizeof marker - 1; text++)
        if (strncasecmp(text, marker, sizeof marker - 1) == 0)
            return true;
    return false;
}

void on_screen(TxdigScreen *s, ZVCLIENT *hub, const char *cmd, void *user)
{
    Aloha *a = (Aloha *)user;
    a->hub = hub;
    // The pending update is not lost to a command that does not arm it again:
    // it runs below, unless a new order started.
    bool pending = SCREENKIND_disarm(&a->timer);
    bool schedule = false;
    if (cmd[0] == 'W' && strlen(cmd) >= 5 && four_digits(cmd)) {
        Entry w;
        if (has_end_marker(cmd + 5)) {
            finish(a, &pending);
        } else if ((a->state & PREV_WAS_CLEAR) && strncmp(cmd + 1, "0101", 4) == 0) {
            pending = false;
            start(a);
            schedule = true;
        } else if ((a->state & STARTED) && a->identifier->parseRow(&w, TXDIG_row(s, s->row), TOTAL_ROW_LEN) == 0 &&
                   (w.flags & (ENTRY_TAX | ENTRY_TOTAL)) == (ENTRY_TAX | ENTRY_TOTAL)) {
            pending = false;
            update(a, s->screen);
        } else {
            schedule = true;
        }
    }
    if (strncmp(cmd, "~SF", 3) == 0)
        finish(a, &pending);
    bool erase = cmd[0] == 'E' && isdigit((unsigned char)cmd[1]) && isdigit((unsigned char)cmd[2]) && !cmd[3];
    if (in_progress(a) && (schedule || erase)) {
        memcpy(a->armed_rows, s->screen, sizeof a->armed_rows);
        SCREENKIND_arm(&a->timer, &UPDATE_DELAY, update_expired, a);
        pending = false;
    }
    if (pending)
        update(a, a->armed_rows);
    if (strcmp(cmd, "C") == 0)
        a->state |= PREV_WAS_CLEAR;
    else
        a->state &= ~PREV_WAS_CLEAR;
    if (debug_mode)
        fflush(stdout);
}

int aloha_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    Aloha *a = (Aloha *)xl;
    XORDER_configure(&a->order, cfg);
    unsigned rows;
    if (CFG_DICT_query_uint(cfg, &rows, DEFAULT_ROWS, "ocs_dpy_rows") != 0)
        return 0; // reported; the display keeps its rows
    if (rows < MIN_ROWS || rows > TXDIG_ROWS) {
        ERRLOG_report_at("aloha530", __LINE__, "Invalid rows specifier: \"ocs_dpy_rows = %u\" (2 to %d)", rows,
                         (int)TXDIG_ROWS);
        return 0;
    }
    a->screen.active_rows = rows;
    a->window = rows - 1;
    return 0;
}

int aloha_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    return TXDIG_process(&((Aloha *)xl)->screen, bytes, n, hub);
}

void *aloha_destroy(XLATOR *xl)
{
    Aloha *a = (Aloha *)xl;
    SCREENKIND_disarm(&a->timer);
    TXDIG_destroy(&a->screen);
    XORDER_destructor(&a->order);
    return a;
}

const XLATOR_OPS aloha_ops = {aloha_initialize, aloha_process, aloha_destroy};

} // namespace

XLATOR *SCREENKIND_aloha530_create(IdentifierObject *ident)
{
    Aloha *a = (Aloha *)calloc(1, sizeof(Aloha));
    if (!a)
        return nullptr;
    XLATOR_constructor(&a->base, &aloha_ops);
    TXDIG_init(&a->screen, on_screen, a);
    if (!XORDER_constructor(&a->order)) {
        free(a);
        return nullptr;
    }
    a->screen.flags |= TXDIG_BLANK_AT_COL2;
    a->screen.active_rows = DEFAULT_ROWS;
    a->window = DEFAULT_ROWS - 1;
    a->order.flags |= XORDER_BATCH;
    a->identifier = ident;
    return &a->base;
}
