// zvmic24's screen feed and the order-list engine behind it: any POS
// stream, no hub link (records are built and dropped).
#include <cstddef>
#include <cstdint>

#include "translators/framework/old/oldinit.h"
#include "translators/pos/mic24/mic24.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        pos_init(&order);
        started = true;
    }
    mic24_reset();
    assemble_packets(data, int(size));
    pos_clear_order(); // nothing of one run outlives it
    return 0;
}
