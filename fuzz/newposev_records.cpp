// The SOH line-record parser over a sequence of reads (see records.h).
#include "fuzz/records.h"
#include "translators/pos/newposev/newposev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NPV_reset();
    fuzz_feed_reads(&NPV_PROGRAM, data, size);
    return 0;
}
