// The Xpient XML document reader and its libxml2 handler on the translator's raw-input path.
#include "fuzz/xlator_kind.h"
#include "xlator/xpient_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FUZZ_xlator_kind(XPIENT_XML_create, data, size);
}
