// zvmic24's amounts: currency units read exactly into cents.
#include "translators/pos/mic24/mic24.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(Mic24Amount, CurrencyUnitsReadExactly)
{
    struct Case {
        const char *field;
        int cents;
    } cases[] = {
        {" 0.29", 29},                                    // not 28, as through a binary double
        {"  2.5", 250},                                   // one decimal is tenths
        {"   12", 1200}, {"12.34", 1234}, {"3.994", 399}, // a third decimal rounds to the nearest cent
        {"0.295", 30},   {" -1.5", -150}, {"  .99", 99},  {"     ", 0}, {"  abc", 0}, {"99999", 9999900},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mic24_amount(c.field, int(strlen(c.field))), c.cents) << c.field;
    // Only the field's own bytes are read.
    EXPECT_EQ(mic24_amount("1.2345", 3), 120);
}
