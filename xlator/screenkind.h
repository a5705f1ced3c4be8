#pragma once
// The screen POS kinds: POS systems that drive a customer display instead of
// sending orders. Each embeds a display emulator, reads the rows of its
// screen through an identifier and drives an order model.
#include <sys/time.h>

#include "runtime/eventsrv.h"
#include "xlator/identifier.h"
#include "xlator/xlator.h"

// The Texas Digital family.
XLATOR *SCREENKIND_nec2_create(IdentifierObject *ident);
XLATOR *SCREENKIND_nec_create(IdentifierObject *ident);
XLATOR *SCREENKIND_oldRadiant_create(IdentifierObject *ident);
XLATOR *SCREENKIND_pan78_create(IdentifierObject *ident);
XLATOR *SCREENKIND_pixelpoint_create(IdentifierObject *ident);
XLATOR *SCREENKIND_radiant_create(IdentifierObject *ident);
XLATOR *SCREENKIND_xpient_create(IdentifierObject *ident);
// Aloha 5.30, which rebuilds long orders from its scrolling display.
XLATOR *SCREENKIND_aloha530_create(IdentifierObject *ident);
// PcPos3 on the Everbrite display.
XLATOR *SCREENKIND_pcpos3_create(IdentifierObject *ident);

// How long pan78 waits on an order screen without any command before it
// cancels the order: 540 s (tests shorten it).
extern struct timeval SCREENKIND_pan78_timeout;

// What the kinds share.
// A one-shot update timer on the thread's event server (priority 100).
void SCREENKIND_arm(EVENTSRV_HANDLER **timer, const struct timeval *delay, EVENTSRV_CALLBACK expire, void *arg);
// Removes a pending timer; true when one was pending.
bool SCREENKIND_disarm(EVENTSRV_HANDLER **timer);
// In debug mode: text on the standard output.
void SCREENKIND_say(const char *text);
