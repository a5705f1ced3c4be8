// The Focus protocol parser on the translator's raw-input path.
#include "fuzz/xlator_kind.h"
#include "xlator/focus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_xlator_kind(FOCUS_create, data, size);
}
