#pragma once
// An order line as a translator sends it, one whole hub frame, for the tests
// that run the real hub.
#include <cstdio>
#include <string>

#include "support/hubtest.h"

inline std::string cod_frame(int order_no, const char *tag = "xlator:1")
{
    ZV_COD c = {};
    c.type = ZV_COD_ORDER_ITEM;
    c.order_no = order_no;
    c.qty = 1;
    snprintf(c.mnemonic, sizeof c.mnemonic, "BURGER %d", order_no);
    return HUBTEST_cod_frame(0, c, tag);
}
