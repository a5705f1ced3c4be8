// The native line protocol parser on the translator's raw-input path.
#include "fuzz/xlator_kind.h"
#include "xlator/zentrova.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_xlator_kind(ZENTROVA_create, data, size);
}
