// zvmic24's screen feed and the order-list engine behind it: any POS
// stream, no hub link (records are built and dropped).
#include <cstddef>
#include <cstdint>

#include "fuzz/old_engine.h"
#include "translators/pos/mic24/mic24.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OLD_fuzz_engine_start();
    mic24_reset();
    assemble_packets(data, int(size));
    OLD_fuzz_engine_clear();
    return 0;
}
