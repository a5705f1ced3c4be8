// The PAR card lexer, record scan and decoder with the order-list engine
// behind them, over any stream fed in chunks of varying size. The first
// byte picks the build; frames whose CRC fails are decoded too (the CRC
// would keep the fuzzer out of the decoder), and downloads fill the tables
// without files. There is no hub link: records are built and dropped.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "translators/framework/old/oldinit.h"
#include "translators/pos/par2/par2.h"
#include "translators/pos/par2/partable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        pos_init(&order);
        started = true;
    }
    if (size < 1)
        return 0;
    par2_build = data[0] & 1 ? &par2_hwks : &par2_gen;
    par_name_len = par2_build->name_len;
    par_files = {};
    par2_reset();
    par_tables_reset();
    const uint8_t *p = data + 1;
    size_t left = size - 1;
    if (data[0] & 2) {
        // the whole rest as one frame, decoded whatever its CRC
        if (left >= 8 && left <= PAR2_BUF)
            par_decode_frame(p, int(left));
    } else {
        while (left > 0) {
            size_t n = 1 + p[0] % 97;
            if (n > left)
                n = left;
            state_machine(p, int(n));
            p += n;
            left -= n;
        }
    }
    pos_clear_order(); // nothing of one run outlives it
    return 0;
}
