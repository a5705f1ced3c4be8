// What the screen-feed fuzz targets share: one single-POS translator program
// fed any POS bytes through the skeleton's read loop pieces (the escape pass
// where the program's loop has it) and its packet reassembly, with its
// commands attached. The first byte picks the program (its remainder by the
// count) and consolidation (the low bit of its quotient); the rest is cut into
// reads at the input's 0xFE bytes. There is no hub link:
// the records are built, checked (cod_invariants.h) and dropped.
#pragma once
#include <cstdint>
#include <cstring>

#include "fuzz/cod_invariants.h"
#include "translators/framework/command.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"

inline void fuzz_screen_program(const XLT_PROGRAM *const *programs, int count, const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER assembler;
    static char read_buf[XLT_CARRY_WIDE];
    if (size == 0)
        return;
    const XLT_PROGRAM *prog = programs[data[0] % count];
    g_consolidate = (data[0] / count) & 1;
    fuzz_check_records();
    fuzz_check_numbers(data, size);
    clear_commands();
    for (const XLT_COMMAND *c = prog->commands; c && c->name; c++)
        attach_command(c->name, c->handler);
    if (prog->on_start)
        prog->on_start();
    const bool wide = prog->assemble == XLT_ASSEMBLE_WIDE || prog->loop == XLT_LOOP_WIDE_KEEPALIVE;
    XLT_ASSEMBLER_program(&assembler, prog, wide ? XLT_ASSEMBLE_WIDE : prog->assemble);
    const size_t read_size = wide ? XLT_CARRY_WIDE : XLT_CARRY_SIZE;
    size_t at = 1;
    char last = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0xFE && end - at < read_size)
            end++;
        int n = int(end - at);
        memcpy(read_buf, data + at, size_t(n));
        if (prog->loop == XLT_LOOP_ESCAPE)
            escape_eq_nul(read_buf, n, &last);
        XLT_assemble(&assembler, read_buf, n);
        at = end + 1;
    }
    clear_order();
}
