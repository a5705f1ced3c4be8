// zvpos3ev's ENQ/ETX screen messages and the order-list engine behind
// them: any POS stream, no hub link (records are built and dropped).
#include <cstddef>
#include <cstdint>

#include "fuzz/old_engine.h"
#include "translators/pos/pos3/pos3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OLD_fuzz_engine_start();
    pos3_reset();
    pos3_input(data, int(size));
    OLD_fuzz_engine_clear();
    return 0;
}
