#pragma once
// The Xpient XML POS (kind "xpient_xml"): every order event is a small XML
// document after a 6-byte prefix, turned straight into one COD record.
// Documents may arrive split over several reads or several in one read.
// The parser loads no DTD, substitutes no entity and opens no file or
// connection.
#include "xlator/identifier.h"
#include "xlator/xlator.h"

enum { XPIENT_XML_PREFIX = 6, XPIENT_XML_MAX_DOCUMENT = 65536 };

// The kind's create operation; the identifier is not used.
XLATOR *XPIENT_XML_create(IdentifierObject *ident);
