#pragma once
// An order line as a translator sends it, one whole hub frame, for the tests
// that run the real hub.
#include <cstdio>
#include <vector>

#include "support/hubsys.h"

inline std::vector<uint8_t> cod_frame(int order_no, const char *tag = "xlator:1")
{
    ZV_COD c = {};
    c.type = ZV_COD_ORDER_ITEM;
    c.order_no = order_no;
    c.qty = 1;
    snprintf(c.mnemonic, sizeof c.mnemonic, "BURGER %d", order_no);
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&c, data);
    return hubsys::frame(ZV_MSG_COD, ZV_ID_RPORT, 0, tag, data, sizeof data);
}
