// The POSERA record parser and its STX/SOH reassembly over a sequence of
// reads (see records.h), with its commands attached.
#include "fuzz/records.h"
#include "translators/framework/command.h"
#include "translators/pos/posera/posera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool attached = false;
    if (!attached) {
        for (const XLT_COMMAND *c = POSERA_PROGRAM.commands; c->name; c++)
            attach_command(c->name, c->handler);
        attached = true;
    }
    POSERA_reset();
    fuzz_feed_reads(&POSERA_PROGRAM, data, size);
    return 0;
}
