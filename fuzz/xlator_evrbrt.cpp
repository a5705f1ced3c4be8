// The Everbrite display emulator under pcpos3, with any identifier.
#include "fuzz/xlator_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fuzz_kind(SCREENKIND_pcpos3_create, fuzz_identifier(data[0]), data[1], data + 2, size - 2);
    return 0;
}
