// The Panasonic screen parsers behind the translator skeleton's packet
// reassembly: the first byte picks the model, whether an order is open and
// the read size; the rest is fed as POS reads. There is no hub link: the
// records are built and dropped.

#include <cstdint>

#include "translators/framework/oscreen.h"
#include "translators/pos/panasonic/panasonic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PAN_MODEL *models[] = {&PAN_ZVPAN90,  &PAN_ZVPAN79, &PAN_ZVPAN77, &PAN_ZVPAN75W,
                                        &PAN_ZVPAN75A, &PAN_ZVPAN55, &PAN_ZVPAN70};
    static XLT_ASSEMBLER assembler;
    if (size < 1)
        return 0;
    uint8_t control = data[0];
    data++;
    size--;
    const PAN_MODEL *m = models[control % 7];
    PAN_select(m, 1);
    g_consolidate = (control >> 3) & 1;
    if (control & 0x10)
        start_order_cmd();
    XLT_ASSEMBLER_init(&assembler, XLT_ASSEMBLE_BASIC, m->dispatch);
    size_t chunk = 1 + (control >> 5) * 37;
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        XLT_assemble(&assembler, reinterpret_cast<const char *>(data + at), int(n));
    }
    clear_order();
    return 0;
}
