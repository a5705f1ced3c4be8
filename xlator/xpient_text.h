#pragma once
// The Xpient text POS (kind "xpient_expl"): STX, a command byte and
// colon-separated fields, ETX; the whole order is sent 0.1 s after the last
// record of a burst and at once at the finish.
#include "xlator/identifier.h"
#include "xlator/xlator.h"

// The kind's create operation; the identifier is not used.
XLATOR *XPIENT_TEXT_create(IdentifierObject *ident);
