// The Micros 3700 parsers: the 3.1 W records and commands and the v4.0
// fixed-column commands, each over a sequence of reads (see records.h). The
// second byte picks the program.
#include "fuzz/records.h"
#include "translators/pos/micros3700/micros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    bool v31 = data[0] & 1;
    if (v31)
        MIC31_reset();
    else
        MIC40_reset();
    fuzz_feed_reads(v31 ? &MIC31_PROGRAM : &MIC40_PROGRAM, data + 1, size - 1);
    return 0;
}
