// The screen-feed parsers (CRS 4000, Micros 3700, exit41, Aloha, Positouch,
// emap, NCR 2170) on any POS bytes (fuzz/screen_program.h).
#include "fuzz/screen_program.h"
#include "translators/pos/aloha/aloha.h"
#include "translators/pos/crs4000/crs4000.h"
#include "translators/pos/emap/emap.h"
#include "translators/pos/exit41/exit41.h"
#include "translators/pos/micros3700/micros_screen.h"
#include "translators/pos/ncr2170/ncr2170.h"
#include "translators/pos/positouch/positouch.h"

// Passes the input to fuzz_screen_program, whose first-byte choice decides which of these parsers
// runs on the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const XLT_PROGRAM *const programs[] = {&CRS_PROGRAM,    &MIC_ZVMIC37_V40_SER, &MIC_ZVMIC37_V31_TCP,
                                                  &EXIT41_PROGRAM, &ALOHA_PROGRAM,       &POSITOUCH_PROGRAM,
                                                  &EMAP_PROGRAM,   &NCR_PROGRAM};
    // The count must match the array's length. A first byte of 19 picks entry 3, EXIT41_PROGRAM,
    // and its quotient of 2 leaves consolidation off.
    fuzz_screen_program(programs, 8, data, size);
    return 0;
}
