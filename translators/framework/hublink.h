#pragma once
// The hub link of the single-POS translators: the raw POS stream in, COD
// records and the acknowledgements for the POS (type-10 replies) out.
#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

// The link, null when the program runs without one.
extern ZVCLIENT *xlt_hub;

// Opens the link, registered under name for the raw POS stream (class 8, mask
// 0x1000); bytes go to on_bytes with the hub's broadcast frames taken out. A
// hub that cannot be reached at start leaves the program running without a
// link; a hub that goes away ends it with status 252. 0, or -1.
int XLT_hub_open(const char *name, ZVCLIENT_RAW_CB on_bytes);
void XLT_hub_close(void);

// Sends one COD record (nothing without a link); 0, or -1.
int XLT_send_cod(const ZV_COD *cod);

void send_ack(const char *text);
void ack_ok(void);
void ack_digits(void);
void ack_zeros(void);
