#pragma once
// The row identifiers of the identifier table. ostrel, aloha_verdano and
// velmora share the Aloha object.
#include "xlator/identifier.h"

extern IdentifierObject IDENT_txdig;          // Texas Digital rows
extern IdentifierObject IDENT_delphi;         // Pixelpoint rows
extern IdentifierObject IDENT_brindleys;      // Xpient rows
extern IdentifierObject IDENT_qhb;            // NEC rows
extern IdentifierObject IDENT_verdano;        // Panasonic 7800 rows
extern IdentifierObject IDENT_harwick;        // Everbrite rows
extern IdentifierObject IDENT_aloha;          // Aloha rows
extern IdentifierObject IDENT_quillby;        // Aloha rows with groups
extern IdentifierObject IDENT_brindleys_nec2; // NEC2 rows
