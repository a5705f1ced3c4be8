// The binary-packet tables (zvtrim's and zvpossol's) over a stream of
// packets: the first byte picks the table, the rest is cut into reads at
// every 0xFF byte and fed through the skeleton's wide reassembly. There is
// no hub link: the records are built and dropped.
#include <cstddef>
#include <cstdint>

#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/binpacket/pktable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static XLT_ASSEMBLER a; // large: kept between runs
    const PKT_TABLE *table = data[0] & 1 ? &PKT_ZVPOSSOL : &PKT_ZVTRIM;
    XLT_ASSEMBLER_init(&a, XLT_ASSEMBLE_WIDE, PKT_dispatch);
    PKT_select(table);
    size_t from = 1;
    for (size_t i = 1; i <= size; i++)
        if (i == size || data[i] == 0xff) {
            XLT_assemble(&a, reinterpret_cast<const char *>(data + from), int(i - from));
            from = i + 1;
        }
    PKT_select(table); // the order's lines are freed
    clear_order();
    return 0;
}
