// The SL 17 receipt-line parser over a stream of DC3 .. DC1 packets: the
// input is cut into reads at every 0xFF byte; each read passes the escape
// loop's NUL fix and the skeleton's reassembly (with the next-packet flag).
// There is no hub link: the records are built and dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/sl/sl17.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER a;               // large: kept between runs
    static char read_buf[XLT_CARRY_SIZE]; // one read
    XLT_ASSEMBLER_init(&a, XLT_ASSEMBLE_NEXT, SL17_dispatch);
    XLT_ASSEMBLER_framing(&a, DC3, DC1);
    SL17_reset();
    size_t from = 0;
    char last = 0;
    for (size_t i = 0; i <= size; i++)
        if (i == size || data[i] == 0xff || i - from == sizeof read_buf) {
            const int n = int(i - from);
            memcpy(read_buf, data + from, size_t(n));
            escape_eq_nul(read_buf, n, &last);
            XLT_assemble(&a, read_buf, n);
            from = i == size || data[i] != 0xff ? i : i + 1;
        }
    clear_order();
    return 0;
}
