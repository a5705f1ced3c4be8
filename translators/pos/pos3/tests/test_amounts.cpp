// zvpos3ev's amounts: cents read exactly, one decimal digit as tenths.
#include "translators/pos/pos3/pos3.h"

#include <gtest/gtest.h>

// Runs pos3_amount over a table of texts and checks both the cents and how many characters were
// taken, covering cut decimals, a bare point, empty or non-numeric text and saturation.
TEST(Pos3Amount, DecimalsAreReadByTheirPlace)
{
    struct Case {
        const char *text;
        int cents;
        int used; // characters taken
    } cases[] = {
        {"12.34", 1234, 5},
        {"2.5", 250, 3},
        {"0.29", 29, 4},
        {"7.", 700, 2},
        {"15", 15, 2},
        {"3.999", 399, 5},
        {"", 0, 0},
        {"abc", 0, 0},
        {"1.05 TOTAL", 105, 4},
        {"99999999999.99", 2147483647, 14},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(pos3_amount(c.text, &end), c.cents) << c.text;
        // Callers continue parsing at end, so its position matters too.
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
}
