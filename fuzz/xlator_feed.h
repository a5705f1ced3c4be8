// What the screen kinds' fuzz targets share: a screen kind with one of the
// identifiers fed the hub's raw bytes through the translator's raw-input path
// (fuzz/xlator_kind.h), cut into chunks of a size taken from the input.
#pragma once
#include <cstdint>

#include "fuzz/xlator_kind.h"
#include "runtime/config_dict.h"
#include "xlator/identifiers.h"
#include "xlator/screenkind.h"

inline IdentifierObject *fuzz_identifier(uint8_t pick)
{
    static IdentifierObject *const all[] = {&IDENT_txdig, &IDENT_delphi,  &IDENT_brindleys,
                                            &IDENT_qhb,   &IDENT_verdano, &IDENT_harwick,
                                            &IDENT_aloha, &IDENT_quillby, &IDENT_brindleys_nec2};
    IdentifierObject *id = all[pick % (sizeof all / sizeof all[0])];
    id->whole_count = id->out_count = id->flags = 0;
    return id;
}

// A screen kind with the identifier; the control byte sets consolidation,
// aloha530's display rows and the chunk size.
inline void fuzz_kind(XLATOR *(*create)(IdentifierObject *), IdentifierObject *ident, uint8_t control,
                      const uint8_t *data, size_t size)
{
    XLATOR *xl = create(ident);
    if (!xl)
        return;
    CFG_DICT cfg;
    CFG_DICT_constructor_nofile(&cfg);
    CFG_DICT_add(&cfg, "consolidate", 11, (control & 1) ? "yes" : "no");
    static const char *const rows[] = {"15", "2", "24", "10"};
    CFG_DICT_add(&cfg, "ocs_dpy_rows", 12, rows[(control >> 1) & 3]);
    XLATOR_initialize(xl, &cfg);
    CFG_DICT_destructor(&cfg);
    FUZZ_xlator_feed(xl, 1 + (control >> 3) * 8, data, size);
}
