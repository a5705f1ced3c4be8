#pragma once
// The system's own POS line protocol (POS kind "zv"): STX, records of the
// form TAG:field:... separated by LF, ETX.
#include "xlator/identifier.h"
#include "xlator/xlator.h"

enum { ZENTROVA_BUFSIZE = 1024, ZENTROVA_MAX_LINES = 200 };

// The kind's create operation; the identifier is not used.
XLATOR *ZENTROVA_create(IdentifierObject *ident);
