// The Compris parser and the order-list engine behind it: POS bytes cut
// into framed calls, each call's lines taken in by the engine (or sent as
// they come). The first byte picks the build and whether lines go through
// the engine; the rest is the POS stream. There is no hub link (records are
// built and dropped) and the clock is never set.
#include <cstddef>
#include <cstdint>

#include "translators/framework/old/oldinit.h"
#include "translators/pos/compris/compris.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        compris_set_clock = [](const char *) {};
        if (compris_start() != 0)
            return 0;
        pos_init(&order);
        started = true;
    }
    if (size < 1)
        return 0;
    static const COMPRIS_BUILD *const builds[] = {&compris_zvcom, &compris_zvcom_b, &compris_zvwand};
    compris_build = builds[data[0] % 3];
    consolidate_flag = (data[0] >> 2) & 1;
    compris_input(data + 1, int(size - 1));
    compris_input(reinterpret_cast<const unsigned char *>("\x02\x03\x00"), 3); // ends a frame left open
    pos_clear_order();                                                         // nothing of one run outlives it
    return 0;
}
