// The Texas Digital display emulator under each screen kind that embeds it,
// with any identifier: commands, rows and the orders the kinds build.
#include "fuzz/xlator_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XLATOR *(*const kinds[])(IdentifierObject *) = {SCREENKIND_nec2_create,       SCREENKIND_nec_create,
                                                           SCREENKIND_oldRadiant_create, SCREENKIND_pan78_create,
                                                           SCREENKIND_pixelpoint_create, SCREENKIND_radiant_create,
                                                           SCREENKIND_xpient_create,     SCREENKIND_aloha530_create};
    if (size < 2)
        return 0;
    fuzz_kind(kinds[data[0] % 8], fuzz_identifier(data[0] / 8), data[1], data + 2, size - 2);
    return 0;
}
