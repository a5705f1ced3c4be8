#pragma once
// The Focus POS (kind "focus"): SOH, a two-letter command and its text, EOT.
// Every message is acknowledged; the order is rebuilt from a table of lines
// keyed by the POS's line numbers 0.1 s after the last command of a burst.
#include "xlator/identifier.h"
#include "xlator/xlator.h"

enum { FOCUS_MAX_LINES = 200 };

// The kind's create operation; the identifier is not used.
XLATOR *FOCUS_create(IdentifierObject *ident);
