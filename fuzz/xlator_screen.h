// What the screen-kind fuzz targets share: a kind fed the hub's raw bytes
// through the broadcast-frame stripper, cut into chunks at points taken from
// the input, with no hub (records are built and not sent).
#pragma once
#include <cstdint>
#include <cstdlib>

#include "runtime/config_dict.h"
#include "runtime/hubstrip.h"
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

    HUBSTRIP strip;
    HUBSTRIP_init(&strip);
    size_t chunk = 1 + (control >> 3) * 8;
    uint8_t out[256 + HUBSTRIP_HOLD_MAX];
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        int kept = HUBSTRIP_feed(&strip, data + at, (int)n, out);
        XLATOR_processMsg(xl, out, kept, nullptr);
    }
    int kept = HUBSTRIP_flush(&strip, out);
    XLATOR_processMsg(xl, out, kept, nullptr);
    free(XLATOR_destroy(xl));
}
