#pragma once
// The POS-kind table and the identifier table of the translator program.
#include <cstdio>

#include "xlator/identifier.h"
#include "xlator/xlator.h"

struct IdentifierRow {
    const char *name;
    IdentifierObject *object;
    const char *description;
};

// Makes the kind's object with the identifier (kinds that use none ignore
// it); null on failure.
typedef XLATOR *(*XLATOR_create_fn)(IdentifierObject *ident);

struct PosSystemRow {
    const char *name;
    XLATOR_create_fn create; // null: the kind is not available in this build
    const char *default_identifier;
    const char *description;
};

// Both tables end with a row whose name is null.
extern const IdentifierRow IdentifierTable[];
extern const PosSystemRow PosSystemTable[];

const IdentifierRow *IDENTIFIER_find(const char *name);
const PosSystemRow *POS_SYSTEM_find(const char *name);
// Prints both tables sorted by name, as -l shows them.
void POS_TABLES_print(FILE *out);
