// pcpos3: a PcPos3 POS on an Everbrite display. A frame of the order screen
// starts an order when the previous one had ended, and arms an update that
// reads the screen once the frames of a repaint have passed; EOT (the total
// screen) runs the update and finishes the order.
#include <cstdio>
#include <cstdlib>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "xlator/evrbrt.h"
#include "xlator/screenkind.h"
#include "xlator/xorder.h"

namespace {

const struct timeval UPDATE_DELAY = {0, 300 * 1000};

struct PcPos3 {
    XLATOR base;
    EvrbrtScreen screen;
    IdentifierObject *identifier;
    XORDER order;
    int32_t prev_mode; // the emulator's mode at the previous callback
    ZVCLIENT *hub;
    EVENTSRV_HANDLER *timer;
};

void update(PcPos3 *p)
{
    Entry entries[EVRBRT_ROWS];
    unsigned n = p->screen.active_rows, top = 0;
    for (unsigned r = 0; r < n; r++)
        p->identifier->parseRow(&entries[r], EVRBRT_row(&p->screen, r), EVRBRT_COLS);
    // Modifiers at the top belong to an item that has scrolled off.
    while (top < n && (entries[top].flags & ENTRY_MODIFIER))
        top++;
    XORDER_updateAndShow(&p->order, p->hub, entries + top, (int)(n - top), debug_mode ? stdout : nullptr);
}

int update_expired(void *arg)
{
    PcPos3 *p = (PcPos3 *)arg;
    p->timer = nullptr;
    update(p);
    return 0;
}

void on_screen(EvrbrtScreen *s, ZVCLIENT *hub, const char *, void *user)
{
    PcPos3 *p = (PcPos3 *)user;
    p->hub = hub;
    SCREENKIND_disarm(&p->timer);
    if (s->mode == EVRBRT_MODE_ORDER) {
        if (p->prev_mode != EVRBRT_MODE_ORDER) {
            XORDER_reset(&p->order);
            XORDER_sendStart(&p->order, hub, 0);
        }
        SCREENKIND_arm(&p->timer, &UPDATE_DELAY, update_expired, p);
    } else if (s->mode == EVRBRT_MODE_TOTAL && p->prev_mode != EVRBRT_MODE_TOTAL) {
        update(p);
        if (debug_mode)
            ERRLOG_report_at("pcpos3", __LINE__, "ORDER COMPLETE, diff= %d", XORDER_discrepancy(&p->order));
        XORDER_sendFinish(&p->order, hub);
    }
    p->prev_mode = s->mode;
    if (debug_mode)
        fflush(stdout);
}

int pcpos3_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    XORDER_configure(&((PcPos3 *)xl)->order, cfg);
    return 0;
}

int pcpos3_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    return EVRBRT_process(&((PcPos3 *)xl)->screen, bytes, n, hub);
}

// The pending update goes with the object it would read.
void *pcpos3_destroy(XLATOR *xl)
{
    PcPos3 *p = (PcPos3 *)xl;
    SCREENKIND_disarm(&p->timer);
    EVRBRT_destroy(&p->screen);
    XORDER_destructor(&p->order);
    return p;
}

const XLATOR_OPS pcpos3_ops = {pcpos3_initialize, pcpos3_process, pcpos3_destroy};

} // namespace

XLATOR *SCREENKIND_pcpos3_create(IdentifierObject *ident)
{
    PcPos3 *p = (PcPos3 *)calloc(1, sizeof(PcPos3));
    if (!p)
        return nullptr;
    XLATOR_constructor(&p->base, &pcpos3_ops);
    EVRBRT_init(&p->screen, on_screen, p);
    if (!XORDER_constructor(&p->order)) {
        free(p);
        return nullptr;
    }
    p->order.flags |= XORDER_BATCH;
    p->identifier = ident;
    return &p->base;
}
