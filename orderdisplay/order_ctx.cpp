/*
 * Turns hub messages into changes of one current order and into screen updates. zvmsg_h decodes
 * the header and passes detector events to trip and order messages to cod; both keep their state
 * in order_ctx, where ORDER_CTX_SHOWN_FLG decides whether the order may be drawn. cod edits the
 * order and for most changes calls redraw, which builds the screen at once or through a short
 * timer and puts it on update_q. Updates that come back through G.retired_q are disposed of by
 * dpy_retired_h, or by ORDER_CTX_shutdown at exit.
 */
#include "order_ctx.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "runtime/zvmsg.h"
#include "screens.h"

ORDER_CTX order_ctx;

namespace {

const struct timeval once = {0, 0};

bool vehicle_detect() { return G.cfg.vehicle_detect != 0; }

void remove_timer(EVENTSRV_HANDLER **t)
{
    if (*t)
        EVENTSRV_remove_handler(G.main_srv, *t);
    *t = nullptr;
}

void enqueue(DPY_UPDATE *u)
{
    if (u && DPY_UPDATE_QUEUE_enqueue(&order_ctx.update_q, u) != 0)
        ERRLOG_REPORT("DPY_UPDATE_QUEUE_enqueue() failed.");
}

int order_redraw_h(void *)
{
    order_ctx.redraw_timer = nullptr;
    // Finishing or cancelling an order clears the shown flag but leaves this timer running, so the
    // flag is tested again here; otherwise the order screen could follow the total or cancel
    // screen.
    if (order_ctx.flags & ORDER_CTX_SHOWN_FLG)
        enqueue(ORDER_UPDATE_new(&order_ctx.order));
    return 0;
}

int order_timeout_h(void *)
{
    order_ctx.timeout_timer = nullptr;
    // With vehicle detection on, the change of screen is left to trip.
    if (!vehicle_detect())
        DPY_UPDATE_QUEUE_schedule_change(&order_ctx.update_q, DPY_POP, G.cfg.total_screen_to);
    order_ctx.flags &= ~ORDER_CTX_SHOWN_FLG;
    return 0;
}

// The order screen is built when it is due: a burst of lines builds one
// screen, at the end, rather than one per line thrown away by the next.
void redraw(int hdr_flags)
{
    if (!(order_ctx.flags & ORDER_CTX_SHOWN_FLG))
        return;
    // Dropping the pending redraw restarts the wait: lines arriving 50 ms apart give one screen,
    // 100 ms after the last. A message with the batch bit draws nothing; once an order has had
    // one, a message without the bit draws at once.
    remove_timer(&order_ctx.redraw_timer);
    if (hdr_flags & ZV_COD_BATCH_FLG)
        return;
    if (order_ctx.flags & ORDER_CTX_BATCH_FLG) {
        enqueue(ORDER_UPDATE_new(&order_ctx.order));
        return;
    }
    struct timeval delay = {0, 100000};
    order_ctx.redraw_timer = EVENTSRV_register_timer_handler(G.main_srv, 10, &delay, &once, order_redraw_h, nullptr);
    if (!order_ctx.redraw_timer) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        enqueue(ORDER_UPDATE_new(&order_ctx.order));
    }
}

void trip(int code)
{
    // Pad k has two codes, 2k-1 for arrival and 2k for departure: pad 2 reacts to 3 and 4 and
    // ignores the rest. The vehicle flag is kept up to date even with detection off.
    int k = G.cfg.orderPad;
    if (code == 2 * k - 1) {
        order_ctx.flags |= ORDER_CTX_VEHICLE_FLG;
        if (vehicle_detect())
            DPY_UPDATE_QUEUE_schedule_change(&order_ctx.update_q, DPY_POP, G.cfg.screen_saver_pop_delay);
    } else if (code == 2 * k) {
        order_ctx.flags &= ~ORDER_CTX_VEHICLE_FLG;
        if (vehicle_detect()) {
            order_ctx.flags &= ~ORDER_CTX_SHOWN_FLG;
            DPY_UPDATE_QUEUE_schedule_change(&order_ctx.update_q, DPY_SAVER, 0);
        }
    }
}

// level is 0 for an item, 1 for a condiment or modifier, 2 for a discount and 3 for a submodifier.
int add_line(const ZV_COD *c, int level)
{
    char code[32]; // the first 31 characters of the mnemonic
    memcpy(code, c->mnemonic, sizeof code - 1);
    code[sizeof code - 1] = '\0';
    if (ZVDB_ORDER_add_item_ex(&order_ctx.order, code, code, c->item_id, c->qty, level, c->price) != 0) {
        ERRLOG_REPORT("ZVDB_ORDER_add_item_ex() failed.");
        return -1;
    }
    return 0;
}

void end_order_screen(DPY_UPDATE *u)
{
    enqueue(u);
    // Once enqueued, u is compared with null but no longer followed, as it now belongs to the
    // queue's side.
    if (u && !vehicle_detect())
        DPY_UPDATE_QUEUE_schedule_change(&order_ctx.update_q, DPY_POP, G.cfg.total_screen_to);
}

void cod(const ZV_HDR *h, const unsigned char *data)
{
    if (!zvmsg_payload_ok(h, "zvkopa_ng"))
        return;
    ZV_COD c;
    if (zvwire_cod_decode(data, (size_t)h->len, &c) != 0)
        return;
    // The order is constructed on the first message that decodes; order_fresh stays set until that
    // succeeds, and ORDER_CTX_shutdown reads it to know whether there is an order to destroy.
    if (G.order_fresh) {
        if (!ZVDB_ORDER_constructor(&order_ctx.order)) {
            ERRLOG_REPORT("ZVDB_ORDER_constructor() failed.");
            return;
        }
        G.order_fresh = 0;
    }
    ORDER *o = &order_ctx.order;
    int flags = h->flags;
    switch (c.type) {
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_GRILL:
        // Noted before the questionable check, so an ignored line still marks the order as
        // batched.
        if (flags & ZV_COD_BATCH_FLG)
            order_ctx.flags |= ORDER_CTX_BATCH_FLG;
        ERRLOG_DEBUG("ZV_COD_ORDER_GRILL/ITEM");
        if (flags & ZV_COD_QUESTIONABLE_FLG) {
            ERRLOG_DEBUG("\tQuestionable validity - ignoring");
            return;
        }
        if (add_line(&c, 0) != 0)
            return;
        break;
    case ZV_COD_ORDER_CONDIMENT:
    case ZV_COD_ORDER_MODIFIER:
        if (flags & ZV_COD_BATCH_FLG)
            order_ctx.flags |= ORDER_CTX_BATCH_FLG;
        ERRLOG_DEBUG("ZV_COD_ORDER_CONDIMENT/MODIFIER");
        if (flags & ZV_COD_QUESTIONABLE_FLG) {
            ERRLOG_DEBUG("\tQuestionable validity - ignoring");
            return;
        }
        if (add_line(&c, (flags & ZV_COD_SUBMODIFIER_FLG) ? 3 : 1) != 0)
            return;
        break;
    case ZV_COD_ORDER_DISCOUNT:
    case ZV_COD_ITEM_DISCOUNT:
        if (flags & ZV_COD_BATCH_FLG)
            order_ctx.flags |= ORDER_CTX_BATCH_FLG;
        ERRLOG_DEBUG("ZV_COD_ORDER/ITEM_DISCOUNT");
        if (add_line(&c, 2) != 0)
            return;
        break;
    case ZV_COD_ORDER_TAX:
        o->tax = c.price;
        break;
    case ZV_COD_ORDER_TOTAL:
        o->order_total = c.price;
        ERRLOG_DEBUG("ZV_COD_TOTAL");
        break;
    case ZV_COD_ORDER_CLEAR:
        ZVDB_ORDER_remove_item(o, c.item_id);
        break;
    case ZV_COD_ORDER_VOID:
        ZVDB_ORDER_set_duration(o);
        o->is_void = 1;
        break;
    case ZV_COD_ORDER_START: {
        ERRLOG_DEBUG("ZV_COD_ORDER_START");
        remove_timer(&order_ctx.timeout_timer);
        struct timeval delay = {G.cfg.order_scr.timeout_secs > 0 ? G.cfg.order_scr.timeout_secs : 0, 0};
        order_ctx.timeout_timer =
            EVENTSRV_register_timer_handler(G.main_srv, 10, &delay, &once, order_timeout_h, nullptr);
        ZVDB_ORDER_reset(o);
        o->order_no = c.order_no;
        order_ctx.flags &= ~ORDER_CTX_BATCH_FLG;
        // With detection on, an order that starts while no vehicle is present does not turn
        // drawing on.
        if (!vehicle_detect() || (order_ctx.flags & ORDER_CTX_VEHICLE_FLG))
            order_ctx.flags |= ORDER_CTX_SHOWN_FLG;
        break;
    }
    case ZV_COD_ORDER_FINISH:
        remove_timer(&order_ctx.timeout_timer);
        ZVDB_ORDER_set_duration(o);
        // The flag has to be read before it is cleared below; after that, late lines still change
        // the order but draw nothing.
        if (G.cfg.show_total_screen && (order_ctx.flags & ORDER_CTX_SHOWN_FLG))
            end_order_screen(TOTAL_UPDATE_new(o));
        order_ctx.flags &= ~ORDER_CTX_SHOWN_FLG;
        return;
    case ZV_COD_CANCEL_ORDER:
        remove_timer(&order_ctx.timeout_timer);
        ZVDB_ORDER_set_duration(o);
        o->is_void = 1;
        if (order_ctx.flags & ORDER_CTX_SHOWN_FLG)
            end_order_screen(CANCEL_UPDATE_new());
        order_ctx.flags &= ~ORDER_CTX_SHOWN_FLG;
        return;
    case ZV_COD_CLEAR_ORDER:
        ZVDB_ORDER_clear_items(o);
        return;
    case ZV_COD_ORDER_MESSAGE:
    case ZV_COD_CLOSE:
    case ZV_COD_REGISTER_DESCRIPTOR:
    case ZV_COD_SUGGESTIVE_SELL:
    case ZV_COD_ORDER_TENDER:
    case ZV_COD_ORDER_SERVE:
        return;
    default:
        ERRLOG_REPORT("Unrecognized cod type= %d", c.type);
        return;
    }
    redraw(flags);
}

} // namespace

void zvmsg_h(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    const uint8_t *data = msg + ZV_HDR_SIZE;
    if (h.id == ZV_ID_TOD)
        return;
    switch (h.type) {
    case ZV_MSG_TRIP:
        // In a trip message the header's flags field carries the detector code.
        trip(h.flags);
        break;
    case ZV_MSG_TOD:
        break;
    case ZV_MSG_COD:
        cod(&h, data);
        break;
    default:
        ERRLOG_REPORT("Unimplemented type= %d", h.type);
        break;
    }
}

int dpy_retired_h(void *arg)
{
    ZVCLIENT *hub = static_cast<ZVCLIENT *>(arg);
    DPY_UPDATE *u;
    while (MSGQUEUE_extractMsg(&G.retired_q, &u) == 0) {
        // on_retire is called just for updates that were shown, and before the dispose that ends
        // u.
        if (u->shown && u->ops->on_retire)
            u->ops->on_retire(u, hub);
        DPY_UPDATE_dispose(u);
    }
    return 0;
}

void ORDER_CTX_shutdown(void)
{
    remove_timer(&order_ctx.redraw_timer);
    remove_timer(&order_ctx.timeout_timer);
    DPY_UPDATE_QUEUE_destructor(&order_ctx.update_q);
    DPY_UPDATE *u;
    // Leftover updates are disposed of without on_retire, so no impressions are sent for them at
    // exit.
    while (MSGQUEUE_extractMsg(&G.retired_q, &u) == 0)
        DPY_UPDATE_dispose(u);
    if (!G.order_fresh)
        ZVDB_ORDER_destructor(&order_ctx.order);
}
