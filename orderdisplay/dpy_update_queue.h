// DPY_UPDATE_QUEUE: update objects waiting for their pictures on the main
// thread, and the scheduled change (promotion rotation, screen saver).
#pragma once
#include "dpy.h"
#include "runtime/ptrvec.h"

struct DPY_UPDATE_QUEUE {
    PTRVEC objects;
    EVENTSRV_HANDLER *rotation_timer;
    DPY_UPDATE *scheduled;
};

DPY_UPDATE_QUEUE *DPY_UPDATE_QUEUE_constructor(DPY_UPDATE_QUEUE *q);
DPY_UPDATE_QUEUE *DPY_UPDATE_QUEUE_destructor(DPY_UPDATE_QUEUE *q);
int DPY_UPDATE_QUEUE_enqueue(DPY_UPDATE_QUEUE *q, DPY_UPDATE *u);
int DPY_UPDATE_QUEUE_schedule_change(DPY_UPDATE_QUEUE *q, int type, double seconds);
int DPY_UPDATE_QUEUE_pump(DPY_UPDATE_QUEUE *q);

// The display thread's function; its argument is G.dpy.q.
int dpy_main(void *arg);
