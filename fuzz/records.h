#pragma once
// Feeds fuzz input to a record translator as the hub would: the first byte
// sets the read size, the rest is cut into reads of that size and each read
// goes through the program's own read hook and packet reassembly. There is
// no hub link: records and answers are built, checked (cod_invariants.h)
// and dropped.
#include <cstddef>
#include <cstdint>

#include "fuzz/cod_invariants.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"

inline void fuzz_feed_reads(const XLT_PROGRAM *prog, const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER assembler; // large: kept between runs
    if (size < 1)
        return;
    size_t chunk = 1 + data[0] % 64;
    if (data[0] >= 192)
        chunk = size; // now and then everything in one read
    fuzz_check_records();
    fuzz_check_numbers(data, size);
    XLT_ASSEMBLER_program(&assembler, prog, prog->assemble);
    for (size_t at = 1; at < size; at += chunk) {
        int n = int(size - at < chunk ? size - at : chunk);
        const char *bytes = reinterpret_cast<const char *>(data + at);
        if (prog->on_read)
            prog->on_read(bytes, n);
        XLT_assemble(&assembler, bytes, n);
    }
    clear_order(); // nothing allocated in a run outlives it
}
