// The PAR card table readers: the text forms zvpar2_gen reads at start and
// the images, the first byte picking the table, the form and the name
// length. Names must stay terminated and within their length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "translators/pos/par2/partable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    par_tables_reset();
    par_name_len = data[0] & 8 ? 6 : 8;
    const char *text = reinterpret_cast<const char *>(data + 1);
    int n = int(size - 1);
    int table = data[0] & 3;
    if (data[0] & 4) {
        par_parse_image(table, data + 1, n);
    } else {
        switch (table) {
        case PAR_TABLE_NAMES:
            par_parse_names_text(text, n);
            break;
        case PAR_TABLE_PRICES:
            par_parse_prices_text(text, n);
            break;
        case PAR_TABLE_OPTIONS:
            par_parse_options_text(text, n);
            break;
        default:
            par_parse_taxes_text(text, n);
        }
    }
    for (const auto &name : par_tables.names)
        if (strnlen(name, sizeof name) > size_t(par_name_len))
            abort();
    return 0;
}
