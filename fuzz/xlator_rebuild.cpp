// Order reconstruction: successive screens (rows separated by LF, screens by
// FF) read by an identifier and merged by IDENT_rebuild into its whole order,
// which goes to an order model after every screen.
#include <cstring>

#include "fuzz/xlator_feed.h"
#include "xlator/xorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    IdentifierObject *id = fuzz_identifier(data[0]);
    unsigned window = 1 + data[1] % 30;
    XORDER order;
    if (!XORDER_constructor(&order))
        return 0;
    order.flags |= (data[1] & 0x80) ? XORDER_CONSOLIDATE : 0;
    Entry rows[24];
    unsigned n = 0;
    char text[44];
    size_t len = 0;
    for (size_t i = 2; i <= size; i++) {
        uint8_t c = i < size ? data[i] : '\f';
        if (c != '\n' && c != '\f') {
            if (len < sizeof text - 1)
                text[len++] = c ? (char)c : ' ';
            continue;
        }
        text[len] = '\0';
        if (n < 24)
            id->parseRow(&rows[n++], text, len > 42 ? 42 : len);
        len = 0;
        if (c == '\f') {
            IDENT_rebuild(id, window, rows, n);
            IDENT_send(id, nullptr, &order);
            n = 0;
        }
    }
    XORDER_destructor(&order);
    return 0;
}
