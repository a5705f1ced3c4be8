// What the translators' fuzz targets assert for every input, beyond "no
// crash": a record's text, as it goes on the wire, holds no control byte;
// and the one reader of POS numbers never wraps: every run of digits in the
// input (with the sign in front of it) reads as its value, or as the 32-bit
// limit when it is larger.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "runtime/posnum.h"
#include "runtime/zvwire.h"
#include "translators/framework/hublink.h"

inline void fuzz_check_record(const ZV_COD *cod)
{
    uint8_t out[ZV_COD_SIZE];
    zvwire_cod_encode(cod, out);
    for (size_t i = ZV_COD_SIZE - ZV_COD_MNEMONIC_SIZE; i < ZV_COD_SIZE && out[i]; i++)
        if (out[i] < 32 || out[i] == 127)
            abort(); // a control byte would reach the order display
}

inline bool fuzz_digit(uint8_t c) { return c >= '0' && c <= '9'; }

inline void fuzz_check_numbers(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at < size; at++) {
        if (!fuzz_digit(data[at]) || (at > 0 && fuzz_digit(data[at - 1])))
            continue;
        size_t from = at > 0 && data[at - 1] == '-' ? at - 1 : at;
        long long want = 0;
        size_t end = at;
        for (; end < size && fuzz_digit(data[end]); end++)
            want = want > 10000000000LL ? want : want * 10 + (data[end] - '0');
        if (from < at)
            want = -want;
        want = want > INT32_MAX ? INT32_MAX : want < INT32_MIN ? INT32_MIN : want;
        int32_t got;
        if (POSNUM_read(reinterpret_cast<const char *>(data + from), int(end - from), &got) != int(end - from) ||
            got != want)
            abort(); // a POS number wrapped
    }
}

inline void fuzz_check_records(void) { xlt_cod_tap = fuzz_check_record; }
