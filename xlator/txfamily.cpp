// The Texas Digital family of screen kinds (nec2, nec, oldRadiant_txdig,
// pan78, pixelpoint, radiant_txdig, xpient): "~OS" starts an order, writes
// to the order screen update it as each member's trigger says, "~OX" or
// "~DD" finishes it. What differs between members is one row of a table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "xlator/screenkind.h"
#include "xlator/txdig.h"
#include "xlator/xorder.h"

struct timeval SCREENKIND_pan78_timeout = {540, 0};

namespace {

enum : uint32_t { KIND_ORDER_OPEN = 0x1 };

enum class Start { COUNTER, CHECK_NO, ZERO }; // the number an order starts with
enum class Trigger { NEC2, NEC, OLD_RADIANT, PAN78, PIXELPOINT, RADIANT, XPIENT };
enum class Cancel { NONE, ANY_COMMAND, WRITE_AS_FINISH }; // a write of "CANCELED"

struct Member {
    uint32_t active_rows;
    bool batch;
    bool consolidate; // reads the configuration key
    Start start;
    Trigger trigger;
    unsigned row_len; // given to parseRow; TXDIG_COLS: the full row
    Cancel cancel;
    bool shown; // updates print through the order model in debug mode
};

const Member NEC2 = {12, true, true, Start::COUNTER, Trigger::NEC2, 26, Cancel::ANY_COMMAND, true};
const Member NEC = {24, false, false, Start::COUNTER, Trigger::NEC, 26, Cancel::WRITE_AS_FINISH, false};
const Member OLD_RADIANT = {24, false, false, Start::CHECK_NO, Trigger::OLD_RADIANT, 24, Cancel::NONE, false};
const Member PAN78 = {15, true, false, Start::ZERO, Trigger::PAN78, 31, Cancel::NONE, false};
const Member PIXELPOINT = {24, true, false, Start::ZERO, Trigger::PIXELPOINT, 26, Cancel::NONE, false};
const Member RADIANT = {24, true, true, Start::ZERO, Trigger::RADIANT, TXDIG_COLS, Cancel::ANY_COMMAND, true};
const Member XPIENT = {24, true, false, Start::ZERO, Trigger::XPIENT, 24, Cancel::NONE, false};

const struct timeval UPDATE_DELAY = {0, 100 * 1000}; // radiant_txdig batches a repaint's writes

struct TxKind {
    XLATOR base;
    const Member *m;
    IdentifierObject *identifier;
    TxdigScreen screen;
    XORDER order;
    uint32_t state;
    uint32_t read_rows;
    int32_t order_counter;
    ZVCLIENT *hub;           // of the last callback, for the timers
    EVENTSRV_HANDLER *timer; // radiant_txdig's update, pan78's time-out
    // The rows as they were when radiant_txdig's update was armed.
    char armed_rows[TXDIG_ROWS][TXDIG_COLS + 1];
};

typedef char Rows[TXDIG_ROWS][TXDIG_COLS + 1];

void read_rows(const TxKind *k, const Rows &rows, Entry *out)
{
    memset(out, 0, sizeof(Entry) * TXDIG_ROWS);
    for (unsigned r = 0; r < k->read_rows; r++)
        k->identifier->parseRow(&out[r], rows[r], k->m->row_len);
}

void start(TxKind *k, ZVCLIENT *hub, bool announce);

void update(TxKind *k, ZVCLIENT *hub, const Rows &rows)
{
    if (!(k->state & KIND_ORDER_OPEN)) {
        // Its start was lost: the rows open the next order.
        ERRLOG_report_at("txfamily", __LINE__, "order rows came with no order open: a new order is started");
        start(k, hub, false);
    }
    Entry entries[TXDIG_ROWS];
    read_rows(k, rows, entries);
    if (k->m->shown) {
        XORDER_updateAndShow(&k->order, hub, entries, (int)k->read_rows, debug_mode ? stdout : nullptr);
    } else {
        XORDER_update(&k->order, hub, entries, (int)k->read_rows);
        if (debug_mode)
            XORDER_display(&k->order, stdout);
    }
    if (k->m->trigger == Trigger::NEC2 && debug_mode) {
        int32_t diff = XORDER_discrepancy(&k->order);
        if (diff != 0)
            ERRLOG_report_at("txfamily", __LINE__, "WARNING: inconsistent order, diff= %d", diff);
    }
}

int update_expired(void *arg)
{
    TxKind *k = (TxKind *)arg;
    k->timer = nullptr;
    update(k, k->hub, k->armed_rows);
    return 0;
}

int timeout_expired(void *arg)
{
    TxKind *k = (TxKind *)arg;
    k->timer = nullptr;
    XORDER_sendCancel(k->hub, k->order.orderNo);
    k->state &= ~KIND_ORDER_OPEN;
    SCREENKIND_say("ORDER CANCELED due to timeout.\n");
    return 0;
}

void start(TxKind *k, ZVCLIENT *hub, bool announce)
{
    if (announce)
        SCREENKIND_say("START OF ORDER\n");
    XORDER_reset(&k->order);
    k->state |= KIND_ORDER_OPEN;
    k->read_rows = k->screen.active_rows < (uint32_t)TXDIG_ROWS ? k->screen.active_rows : (uint32_t)TXDIG_ROWS;
    switch (k->m->start) {
    case Start::COUNTER:
        XORDER_sendStart(&k->order, hub, ++k->order_counter);
        break;
    case Start::ZERO:
        XORDER_sendStart(&k->order, hub, 0);
        break;
    case Start::CHECK_NO: // sent at "~CN"
        break;
    }
}

bool is_cancel(const TxKind *k, const char *cmd)
{
    if (k->m->cancel == Cancel::NONE || (k->m->cancel == Cancel::WRITE_AS_FINISH && cmd[0] != 'W'))
        return false;
    return strlen(cmd) >= 5 && strcmp(cmd + 5, "CANCELED") == 0;
}

void cancel(TxKind *k, ZVCLIENT *hub)
{
    if (k->m->cancel == Cancel::WRITE_AS_FINISH && !(k->state & KIND_ORDER_OPEN)) {
        ERRLOG_report_at("txfamily", __LINE__, "cancel with no order open: no finish sent");
        return;
    }
    k->order.flags |= XORDER_IS_VOID;
    k->state &= ~KIND_ORDER_OPEN;
    if (k->m->cancel == Cancel::WRITE_AS_FINISH) {
        XORDER_sendFinish(&k->order, hub);
        return;
    }
    XORDER_sendCancel(hub, k->order.orderNo);
    if (k->m->trigger == Trigger::RADIANT)
        SCREENKIND_say("ORDER CANCELED\n");
}

// The row just written, read as the member reads its rows.
int written_row(const TxKind *k, Entry *e)
{
    return k->identifier->parseRow(e, TXDIG_row(&k->screen, k->screen.row), k->m->row_len);
}

// The priced rows of the screen add up to something.
bool priced_lines(const TxKind *k)
{
    Entry entries[TXDIG_ROWS];
    read_rows(k, k->screen.screen, entries);
    int64_t sum = 0;
    for (unsigned r = 0; r < k->read_rows; r++)
        if (entries[r].flags & ENTRY_PRICE)
            sum += entries[r].price;
    return sum != 0;
}

const uint32_t TAX_AND_TOTAL = ENTRY_TAX | ENTRY_TOTAL;

// A W on the order screen: update when the member's trigger says so.
void written(TxKind *k, ZVCLIENT *hub)
{
    Entry w;
    const int row = (int)k->screen.row, last = (int)k->read_rows - 2;
    bool now = false;
    switch (k->m->trigger) {
    case Trigger::NEC2:
        now = written_row(k, &w) == 0 && (w.flags & ENTRY_TOTAL);
        break;
    case Trigger::NEC:
        now = written_row(k, &w) == 0 && (!(w.flags & ENTRY_DESC) || row == last);
        break;
    case Trigger::OLD_RADIANT:
        now = row == last;
        break;
    case Trigger::PAN78:
        if (!(k->state & KIND_ORDER_OPEN))
            start(k, hub, false);
        written_row(k, &w);
        // A total of 0 under priced lines is a screen caught half-painted.
        now = (w.flags & TAX_AND_TOTAL) == TAX_AND_TOTAL && !(w.price == 0 && priced_lines(k));
        break;
    case Trigger::PIXELPOINT:
        now = row == 0;
        break;
    case Trigger::RADIANT:
        if (written_row(k, &w) == 0) {
            memcpy(k->armed_rows, k->screen.screen, sizeof k->armed_rows);
            SCREENKIND_arm(&k->timer, &UPDATE_DELAY, update_expired, k);
        }
        break;
    case Trigger::XPIENT:
        written_row(k, &w);
        now = (w.flags & TAX_AND_TOTAL) == TAX_AND_TOTAL;
        break;
    }
    if (now)
        update(k, hub, k->screen.screen);
}

void on_screen(TxdigScreen *s, ZVCLIENT *hub, const char *cmd, void *user)
{
    TxKind *k = (TxKind *)user;
    // Any command ends a pending update or time-out; the update is not lost:
    // it runs below unless the order was cancelled or a new one started.
    bool pending = SCREENKIND_disarm(&k->timer) && k->m->trigger == Trigger::RADIANT;
    k->hub = hub;
    if (s->mode == TXDIG_MODE_ORDER) {
        if (strncmp(cmd, "~OS", 3) == 0) {
            pending = false;
            start(k, hub, true);
        } else if (k->m->start == Start::CHECK_NO && strncmp(cmd, "~CN", 3) == 0) {
            XORDER_sendStart(&k->order, hub, (int32_t)s->check_no);
        } else if (is_cancel(k, cmd)) {
            pending = false;
            cancel(k, hub);
        } else if (cmd[0] == 'W') {
            written(k, hub);
            if (k->timer)
                pending = false; // armed again with the rows as they are now
        }
        if (k->m->trigger == Trigger::PAN78)
            SCREENKIND_arm(&k->timer, &SCREENKIND_pan78_timeout, timeout_expired, k);
    } else if ((s->mode == TXDIG_MODE_TOTAL || s->mode == TXDIG_MODE_POP) && (k->state & KIND_ORDER_OPEN) &&
               (strncmp(cmd, "~OX", 3) == 0 || strcmp(cmd, "~DD") == 0)) {
        if (pending)
            update(k, hub, k->armed_rows);
        pending = false;
        SCREENKIND_say("ORDER COMPLETE\n");
        k->state &= ~KIND_ORDER_OPEN;
        XORDER_sendFinish(&k->order, hub);
    }
    if (pending)
        update(k, hub, k->armed_rows);
    if (debug_mode)
        fflush(stdout);
}

int tx_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    TxKind *k = (TxKind *)xl;
    if (k->m->consolidate)
        XORDER_configure(&k->order, cfg);
    return 0;
}

int tx_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    return TXDIG_process(&((TxKind *)xl)->screen, bytes, n, hub);
}

void *tx_destroy(XLATOR *xl)
{
    TxKind *k = (TxKind *)xl;
    SCREENKIND_disarm(&k->timer);
    TXDIG_destroy(&k->screen);
    XORDER_destructor(&k->order);
    return k;
}

const XLATOR_OPS tx_ops = {tx_initialize, tx_process, tx_destroy};

XLATOR *create(const Member *m, IdentifierObject *ident)
{
    TxKind *k = (TxKind *)calloc(1, sizeof(TxKind));
    if (!k)
        return nullptr;
    XLATOR_constructor(&k->base, &tx_ops);
    k->m = m;
    TXDIG_init(&k->screen, on_screen, k);
    if (!XORDER_constructor(&k->order)) {
        free(k);
        return nullptr;
    }
    if (m->batch)
        k->order.flags |= XORDER_BATCH;
    k->identifier = ident;
    k->screen.active_rows = m->active_rows;
    return &k->base;
}

} // namespace

XLATOR *SCREENKIND_nec2_create(IdentifierObject *ident) { return create(&NEC2, ident); }
XLATOR *SCREENKIND_nec_create(IdentifierObject *ident) { return create(&NEC, ident); }
XLATOR *SCREENKIND_oldRadiant_create(IdentifierObject *ident) { return create(&OLD_RADIANT, ident); }
XLATOR *SCREENKIND_pan78_create(IdentifierObject *ident) { return create(&PAN78, ident); }
XLATOR *SCREENKIND_pixelpoint_create(IdentifierObject *ident) { return create(&PIXELPOINT, ident); }
XLATOR *SCREENKIND_radiant_create(IdentifierObject *ident) { return create(&RADIANT, ident); }
XLATOR *SCREENKIND_xpient_create(IdentifierObject *ident) { return create(&XPIENT, ident); }
