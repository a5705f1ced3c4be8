// Constructors of the order display's screens (update objects).
#pragma once
#include "db/order.h"
#include "dpy.h"

DPY_UPDATE *ORDER_UPDATE_new(const ORDER *order);
// Starts loading the order screen's background, so that the first order
// after start-up does not wait for it; 0, or -1 when it cannot be had.
int ORDER_UPDATE_preload(void);
DPY_UPDATE *TOTAL_UPDATE_new(const ORDER *order);
DPY_UPDATE *CANCEL_UPDATE_new(void);
DPY_UPDATE *SCREEN_SAVER_UPDATE_new(void);
DPY_UPDATE *POP_UPDATE_new(void);
