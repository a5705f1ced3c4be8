#pragma once
// One order line as the screen-feed translators keep it: in the OrderScreen,
// the Frame (the screen as last received) and the OrderList (the whole order).
#include <cstdint>

constexpr int SCREEN_TEXT_SIZE = 52;

struct SCREEN_ITEM {
    int32_t qty;     // 0 on a line without one
    int32_t kind;    // COD kind: 1 item, 6 condiment, 8 modifier, 9 discount; 0 empty line
    int32_t price;   // whole line, cents; negative for discounts (discount_price)
    int32_t replace; // non-zero: supersedes an earlier line instead of adding to it
    char text[SCREEN_TEXT_SIZE];
};
// Lines are compared byte for byte, so the record must have no padding.
static_assert(sizeof(SCREEN_ITEM) == 16 + SCREEN_TEXT_SIZE);

// Quantities and amounts come from POS text: arithmetic on them saturates
// instead of overflowing.
inline int32_t sat_int(long long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// The one sign convention for discounts: a discount line (kind 9) carries
// its amount as a negative price, whichever sign the POS wrote it with.
inline int32_t discount_price(long long amount) { return sat_int(amount < 0 ? amount : -amount); }
