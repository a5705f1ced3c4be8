// The screen-feed parsers (CRS 4000, Micros 3700, exit41, Aloha, Positouch,
// emap, NCR 2170) on any POS bytes, through
// the translator skeleton's read loop pieces (the escape pass for the
// Micros 4.0 build) and packet reassembly. The first byte picks the parser;
// the rest is cut into reads at the input's 0xFE bytes. There is no hub link:
// the records are built and dropped.
#include <cstdint>
#include <cstring>

#include "translators/framework/command.h"
#include "translators/framework/oscreen.h"
#include "translators/pos/aloha/aloha.h"
#include "translators/pos/crs4000/crs4000.h"
#include "translators/pos/emap/emap.h"
#include "translators/pos/exit41/exit41.h"
#include "translators/pos/micros3700/micros_screen.h"
#include "translators/pos/ncr2170/ncr2170.h"
#include "translators/pos/positouch/positouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER assembler;
    static char read_buf[XLT_CARRY_SIZE];
    if (size == 0)
        return 0;
    const XLT_PROGRAM *const programs[] = {&CRS_PROGRAM,   &MIC_ZVMIC37_V40_SER, &MIC_ZVMIC37_V31_TCP, &EXIT41_PROGRAM,
                                           &ALOHA_PROGRAM, &POSITOUCH_PROGRAM,   &EMAP_PROGRAM,        &NCR_PROGRAM};
    const XLT_PROGRAM *prog = programs[data[0] % 8];
    g_consolidate = (data[0] >> 3) & 1;
    clear_commands();
    for (const XLT_COMMAND *c = prog->commands; c->name; c++)
        attach_command(c->name, c->handler);
    prog->on_start();
    XLT_ASSEMBLER_init(&assembler, prog->assemble, prog->dispatch);
    size_t at = 1;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xFE && end - at < sizeof read_buf)
            end++;
        int n = int(end - at);
        memcpy(read_buf, data + at, size_t(n));
        if (prog->loop == XLT_LOOP_ESCAPE)
            escape_eq_nul(read_buf, n);
        XLT_assemble(&assembler, read_buf, n);
        at = end + 1;
    }
    clear_order();
    return 0;
}
