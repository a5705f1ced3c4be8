// The screen-line helpers on any row text: every helper reads one
// NUL-terminated row and must stay inside it (the row is copied into a
// buffer of its exact size, so a read past it is caught), and the record
// cutter must stay inside the packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include "translators/framework/screenline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> row(data, data + size);
    row.push_back('\0');
    const char *r = row.data();
    if (const char *point = decimalPosition(r))
        parseAmount(r, point), parsePointAmount(r, point);
    if (const char *point = decimalPosition_zvparexalt_v22(r))
        if (point[1])
            parseAmount(r, point);
    priceStart(r);
    parsePrice(r);
    parseQuantity(r);
    SCREEN_ITEM line;
    parseDescriptor(r, &line);
    if (strnlen(line.text, sizeof line.text) >= sizeof line.text)
        __builtin_trap();
    isSubTotalLine(r);
    isBlankPrice(r);
    isBlankStart(r);
    isSeparatorLine(row.data());
    quote_to_star(row.data());

    SCREEN_RECORD rec;
    int pos = 0;
    char text[64];
    while (SCREEN_next_record(reinterpret_cast<const char *>(data), int(size), &pos, &rec)) {
        SCREEN_record_row(&rec);
        SCREEN_record_column(&rec);
        SCREEN_record_text(&rec, 5, text, sizeof text);
    }
    return 0;
}
