// The progiris screen-feed parser on any POS bytes
// (fuzz/screen_program.h).
#include "fuzz/screen_program.h"
#include "translators/pos/progiris/progiris.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const XLT_PROGRAM *const programs[] = {&PGI_ZVPROGIRIS};
    fuzz_screen_program(programs, 1, data, size);
    return 0;
}
