/*
 * Holds the order display's update objects until they are ready and passes them to the display
 * thread through G.dpy.q, waking it with a virtual signal. New objects enter by enqueue, which
 * pumps the list at once; pump can be called again when a waiting object may have become ready.
 * Besides the list there is at most one scheduled object, built ahead and held until a timer on
 * G.main_srv moves it into the list. Enqueuing or scheduling anything cancels that one first.
 */
#include "dpy_update_queue.h"

#include <cstdlib>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "screens.h"

static int update_seq_counter; // main thread only

void DPY_UPDATE_init(DPY_UPDATE *u, int type, const DPY_UPDATE_OPS *ops)
{
    // The display thread hands the previous object's type and seq to render, which can thus tell a
    // new object from a repeat of the same one.
    u->seq = update_seq_counter++;
    u->type = type;
    u->ops = ops;
}

void DPY_UPDATE_dispose(DPY_UPDATE *u)
{
    if (!u)
        return;
    // destroy returns the block to free; without one the object itself is freed.
    DPY_UPDATE *block = u->ops && u->ops->destroy ? u->ops->destroy(u) : u;
    free(block);
}

DPY_UPDATE_QUEUE *DPY_UPDATE_QUEUE_constructor(DPY_UPDATE_QUEUE *q)
{
    q->rotation_timer = nullptr;
    q->scheduled = nullptr;
    return PTRVEC_constructor(&q->objects, 10) ? q : nullptr;
}

static void cancel_scheduled(DPY_UPDATE_QUEUE *q)
{
    // The timer goes before the object, so rotate_h cannot run for an object already disposed of.
    if (q->rotation_timer) {
        EVENTSRV_remove_handler(G.main_srv, q->rotation_timer);
        q->rotation_timer = nullptr;
    }
    DPY_UPDATE_dispose(q->scheduled);
    q->scheduled = nullptr;
}

DPY_UPDATE_QUEUE *DPY_UPDATE_QUEUE_destructor(DPY_UPDATE_QUEUE *q)
{
    cancel_scheduled(q);
    while (q->objects.count)
        DPY_UPDATE_dispose(static_cast<DPY_UPDATE *>(PTRVEC_removeHead(&q->objects)));
    PTRVEC_destructor(&q->objects);
    return q;
}

// Only -1 from prepare means not ready; an object without prepare is ready at once.
static int is_ready(DPY_UPDATE *u) { return !u->ops->prepare || u->ops->prepare(u) != -1; }

int DPY_UPDATE_QUEUE_pump(DPY_UPDATE_QUEUE *q)
{
    int result = 0;
    uint32_t i = 0;
    // Scans from the oldest. With A and B waiting, C ready and D waiting, A and B are disposed of,
    // C is sent and D stays.
    while (i < q->objects.count) {
        DPY_UPDATE *u = static_cast<DPY_UPDATE *>(PTRVEC_at(&q->objects, i));
        if (!is_ready(u)) {
            i++;
            continue;
        }
        // Everything older than a ready object will never be shown.
        while (i-- > 0)
            DPY_UPDATE_dispose(static_cast<DPY_UPDATE *>(PTRVEC_removeHead(&q->objects)));
        PTRVEC_removeHead(&q->objects);
        // The unsigned i wrapped round when the loop above ended, so it must be reset before the
        // scan goes on with the newer objects.
        i = 0;
        if (MSGQUEUE_submitMsg(&G.dpy.q, &u) != 0) {
            ERRLOG_REPORT("MSGQUEUE_submitMsg() failed.");
            DPY_UPDATE_dispose(u);
            result = 1;
        } else {
            // Signalled after the submit, so the display thread finds the object when it wakes.
            EVENTSRV_vsignal(G.dpy.srv, VSIG_DPY_INPUT);
        }
    }
    return result;
}

int DPY_UPDATE_QUEUE_enqueue(DPY_UPDATE_QUEUE *q, DPY_UPDATE *u)
{
    cancel_scheduled(q);
    // The queue owns u from the call on: it is disposed of even when it cannot be added.
    if (!PTRVEC_addTail(&q->objects, u)) {
        DPY_UPDATE_dispose(u);
        return 1;
    }
    return DPY_UPDATE_QUEUE_pump(q);
}

static int rotate_h(void *arg)
{
    DPY_UPDATE_QUEUE *q = static_cast<DPY_UPDATE_QUEUE *>(arg);
    DPY_UPDATE *u = q->scheduled;
    // Both fields are cleared before anything else, or a later cancel_scheduled would dispose of
    // an object that has moved on to the list.
    q->scheduled = nullptr;
    q->rotation_timer = nullptr;
    if (!u)
        return 0;
    // Read now, because the pump may pass u to the display thread or dispose of it.
    int type = u->type;
    double display_sec = u->display_sec;
    int failed = 0;
    if (!PTRVEC_addTail(&q->objects, u)) {
        DPY_UPDATE_dispose(u);
        failed = 1;
    } else {
        failed = DPY_UPDATE_QUEUE_pump(q);
    }
    if (failed)
        ERRLOG_REPORT("DPY_UPDATE_QUEUE_enqueue() failed.");
    // POP objects keep themselves going: each sets the delay to the next, even if queuing it
    // failed, until POP_UPDATE_new returns null.
    if (type == DPY_POP)
        DPY_UPDATE_QUEUE_schedule_change(q, DPY_POP, display_sec);
    return 0;
}

int DPY_UPDATE_QUEUE_schedule_change(DPY_UPDATE_QUEUE *q, int type, double seconds)
{
    cancel_scheduled(q);
    DPY_UPDATE *u = nullptr;
    if (type == DPY_POP)
        u = POP_UPDATE_new();
    else if (type == DPY_SAVER)
        u = SCREEN_SAVER_UPDATE_new();
    else if (type == DPY_ORDER)
        u = ORDER_UPDATE_new(nullptr);
    // With no object to show, the call has still cancelled the earlier schedule.
    if (!u)
        return 0;
    struct timeval delay;
    TIMEVAL_from_double(&delay, seconds);
    q->scheduled = u;
    static const struct timeval once = {0, 0};
    q->rotation_timer = EVENTSRV_register_timer_handler(G.main_srv, 10, &delay, &once, rotate_h, q);
    if (!q->rotation_timer) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        DPY_UPDATE_dispose(u);
        q->scheduled = nullptr;
    }
    return 0;
}
