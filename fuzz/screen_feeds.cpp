// The CRS 4000 and Micros 3700 screen-feed parsers on any POS bytes
// (fuzz/screen_program.h).
#include "fuzz/screen_program.h"
#include "translators/pos/crs4000/crs4000.h"
#include "translators/pos/micros3700/micros_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const XLT_PROGRAM *const programs[] = {&CRS_PROGRAM, &MIC_ZVMIC37_V40_SER, &MIC_ZVMIC37_V31_TCP};
    fuzz_screen_program(programs, 3, data, size);
    return 0;
}
