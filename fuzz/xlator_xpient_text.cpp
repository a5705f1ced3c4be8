// The Xpient text protocol parser on the translator's raw-input path.
#include "fuzz/xlator_kind.h"
#include "xlator/xpient_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_xlator_kind(XPIENT_TEXT_create, data, size);
}
