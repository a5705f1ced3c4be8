// zvncc's text calls: any POS stream through the packetizer, and any call
// text straight to the parser; no hub link (records are built and dropped).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/old_engine.h"
#include "translators/pos/ncc/ncc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OLD_fuzz_engine_start();
    ncc_reset();
    if (ncc_start() != 0)
        return 0;
    ncc_input(data, int(size));
    ncc_call(std::string(reinterpret_cast<const char *>(data), size).c_str());
    OLD_fuzz_engine_clear();
    return 0;
}
