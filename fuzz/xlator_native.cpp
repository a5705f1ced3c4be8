// The translator's raw-input path: hub bytes through the broadcast-frame
// stripper into the native line protocol parser, cut into chunks at points
// taken from the input. There is no hub: records are built and not sent.
#include <cstdint>
#include <cstdlib>

#include "runtime/config_dict.h"
#include "fuzz/xlator_feed.h"
#include "xlator/zentrova.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t control = data[0];
    data++;
    size--;

    XLATOR *xl = ZENTROVA_create(nullptr);
    if (!xl)
        return 0;
    CFG_DICT cfg;
    CFG_DICT_constructor_nofile(&cfg);
    CFG_DICT_add(&cfg, "consolidate", 11, (control & 1) ? "yes" : "no");
    XLATOR_initialize(xl, &cfg);
    CFG_DICT_destructor(&cfg);

    fuzz_feed(xl, 1 + (control >> 1), data, size);
    return 0;
}
