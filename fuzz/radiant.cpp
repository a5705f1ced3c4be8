// The Radiant screen-feed parsers on any POS bytes
// (fuzz/screen_program.h).
#include "fuzz/screen_program.h"
#include "translators/pos/radiant/radiant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const XLT_PROGRAM *const programs[] = {&RAD_ZVRAD_LH_SER, &RAD_ZVRAD_RPOS_TCP};
    fuzz_screen_program(programs, 2, data, size);
    return 0;
}
