#pragma once
// The TotalTouch POS (kind "zvtotaltouch"): STX, a command byte and
// fixed-width fields, ETX; the whole order is sent after every line change.
#include "xlator/identifier.h"
#include "xlator/xlator.h"

// The kind's create operation; the identifier is not used.
XLATOR *TOTALTOUCH_create(IdentifierObject *ident);
