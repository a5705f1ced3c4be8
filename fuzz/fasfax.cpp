// The Fasfax 8.30 parser over a stream of packets: the input is cut into
// reads at every 0xFF byte and fed through the skeleton's reassembly, so
// packets of any length and content, split anywhere, reach the parser.
// There is no hub link: the records are built and dropped.
#include <cstddef>
#include <cstdint>

#include "translators/framework/oscreen.h"
#include "translators/framework/skeleton.h"
#include "translators/pos/fasfax/fasfax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XLT_ASSEMBLER a; // large: kept between runs
    XLT_ASSEMBLER_init(&a, XLT_ASSEMBLE_BASIC, FASFAX_dispatch);
    FASFAX_reset();
    size_t from = 0;
    for (size_t i = 0; i <= size; i++)
        if (i == size || data[i] == 0xff) {
            XLT_assemble(&a, reinterpret_cast<const char *>(data + from), int(i - from));
            from = i + 1;
        }
    clear_order();
    return 0;
}
