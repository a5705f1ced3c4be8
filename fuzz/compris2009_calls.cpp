// zvQhbCompris2009's call parser: POS bytes through the skeleton's packet
// reassembly into the calls, the order model and the OrderScreen.
//
// Input: a control byte (consolidation, read size), then the POS bytes,
// fed in reads of that size. There is no hub link: the records are built
// and dropped. The order still open at the end is freed, so nothing a run
// allocates outlives it.
#include <cstdint>

#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/compris/compris2009.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER assembler; // large: kept between runs
    if (size == 0)
        return 0;
    g_consolidate = data[0] & 1;
    size_t chunk = 1 + (data[0] >> 1);
    XLT_ASSEMBLER_init(&assembler, XLT_ASSEMBLE_NEXT, processPacket);
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        XLT_assemble(&assembler, reinterpret_cast<const char *>(data + at), int(n));
    }
    freeOrder(g_compris_order);
    g_compris_order = nullptr;
    clear_order();
    return 0;
}
