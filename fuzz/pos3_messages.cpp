// zvpos3ev's ENQ/ETX screen messages and the order-list engine behind
// them: any POS stream, no hub link (records are built and dropped).
#include <cstddef>
#include <cstdint>

#include "translators/framework/old/oldinit.h"
#include "translators/pos/pos3/pos3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        pos_init(&order);
        started = true;
    }
    pos3_reset();
    pos3_input(data, int(size));
    pos_clear_order(); // nothing of one run outlives it
    return 0;
}
