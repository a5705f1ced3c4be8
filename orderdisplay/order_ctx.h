// The main thread's handling of hub messages: COD order lines, detector
// events, the redraw and order timers, and retired update objects.
#pragma once
#include "db/order.h"
#include "dpy_update_queue.h"
#include "runtime/framer.h"

enum : uint32_t {
    ORDER_CTX_DB_FLG = 0x1,
    ORDER_CTX_VEHICLE_FLG = 0x2,
    ORDER_CTX_SHOWN_FLG = 0x4,
    ORDER_CTX_BATCH_FLG = 0x8,
};

struct ORDER_CTX {
    ORDER order;
    DPY_UPDATE_QUEUE update_q;
    uint32_t flags;
    EVENTSRV_HANDLER *redraw_timer;
    EVENTSRV_HANDLER *timeout_timer;
};
extern ORDER_CTX order_ctx;

// A hub message (header, then its data) for the order display.
void zvmsg_h(const unsigned char *msg, void *user);
// Retires the update objects the display thread took off the screen; the
// argument is the hub link (ZVCLIENT) impressions are sent on.
int dpy_retired_h(void *arg);
// Releases what the order handling holds (at exit).
void ORDER_CTX_shutdown(void);
