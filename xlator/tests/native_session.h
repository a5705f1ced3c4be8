#pragma once
// The typical native-protocol order and the records it must give.
#include <initializer_list>
#include <string>
#include <vector>

#include "xlator/tests/cod_capture.h"

// One message: STX, the records separated by LF, ETX.
inline std::string msg(std::initializer_list<const char *> records)
{
    std::string m = "\x02";
    bool first = true;
    for (const char *r : records) {
        if (!first)
            m += '\n';
        m += r;
        first = false;
    }
    return m + "\x03";
}

inline const std::string SESSION = msg({"OS:17"}) +
                                   msg({"OU:17:0.35:4.69", "OI:1:BURGER:2.99", "IM::NO ONION", "OI:1:FRIES:1.35"}) +
                                   msg({"OE:17"}) + msg({"AT:17:5.00"});

// The same with consolidation on and off: no two lines of it are equal.
inline const std::vector<CodRow> SESSION_RECORDS = {
    {ZV_COD_ORDER_START, 17, 0, 0, 0, "", "xorder:303"},
    {ZV_COD_CLEAR_ORDER, 17, 1, 0, 0, "", "xorder:640"},
    {ZV_COD_ORDER_ITEM, 17, 1, 1, 299, "BURGER", "xorder:667"},
    {ZV_COD_ORDER_MODIFIER, 17, 1, 0, 0, "NO ONION", "xorder:667"},
    {ZV_COD_ORDER_ITEM, 17, 1, 1, 135, "FRIES", "xorder:667"},
    {ZV_COD_ORDER_TAX, 17, 1, 0, 35, "", "xorder:676"},
    {ZV_COD_ORDER_TOTAL, 17, 0, 0, 469, "", "xorder:682"},
    {ZV_COD_ORDER_FINISH, 17, 0, 0, 469, "", "xorder:713"},
    {ZV_COD_ORDER_TENDER, 17, 0, 0, 500, "", "xorder:750"},
};
