// The PAR screen-feed parsers (GTX, zvparit, zvparexalt_v22) on any POS bytes
// (fuzz/screen_program.h).
#include "fuzz/screen_program.h"
#include "translators/pos/par/par_gtx.h"
#include "translators/pos/par/par_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const XLT_PROGRAM *const programs[] = {&PAR_ZVPARGTX, &PAR_ZVPARIT, &PAR_ZVPAREXALT_V22};
    fuzz_screen_program(programs, 3, data, size);
    return 0;
}
