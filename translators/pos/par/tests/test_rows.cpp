// The PAR row tables: what a row write becomes in each feed's own layout,
// with the amounts each feed's reading gives (rounding, signs, fixed widths,
// amounts too large for a line).
#include <gtest/gtest.h>

#include "runtime/zvwire.h"
#include "translators/pos/par/par_gtx.h"
#include "translators/pos/par/par_screen.h"

namespace {

struct Case {
    const char *record;
    int qty, kind, price;
    const char *text;
};

void check(int (*parse)(const char *, SCREEN_ITEM *), const Case &c)
{
    SCOPED_TRACE(c.record);
    SCREEN_ITEM line;
    parse(c.record, &line);
    EXPECT_EQ(line.qty, c.qty);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.price, c.price);
    EXPECT_STREQ(line.text, c.text);
}

int gtx_parse(const char *record, SCREEN_ITEM *line)
{
    GTX_parse_row(record, line);
    return 0;
}

constexpr int I = ZV_COD_ORDER_ITEM, C = ZV_COD_ORDER_CONDIMENT, D = ZV_COD_ORDER_DISCOUNT;

TEST(ParRows, Gtx)
{
    //  positions:        0    5 7 9             23
    const Case cases[] = {
        {"W0101  2 BURGER        6.50", 2, I, 650, "BURGER"},
        {"W0101  1 COKE          0.29", 1, I, 29, "COKE"},
        {"W0101  1 COKE          0.295", 1, I, 30, "COKE"}, // to the nearest cent
        {"W0101  1 COKE          0.294", 1, I, 29, "COKE"},
        {"W0101  1 COUPON        -1.00", 1, D, -100, "COUPON"},
        {"W0101  1 SENIOR        10%", 1, D, 0, "SENIOR 0%"},
        {"W0101  1 SENIOR         10%", 1, D, 0, "SENIOR 10%"},
        {"W0201  + BACON         0.50", 0, C, 50, "+ BACON"},
        {"W0201  / NO ONION", 0, C, 0, "/ NO ONION"},
        {"W0201   2 PICKLE        0.20", 2, C, 20, "PICKLE"},
        {"W0101  1 PIE           99999999999999999.99", 1, I, INT32_MAX, "PIE"},
        {"W0101", 0, I, 0, ""},
    };
    for (const Case &c : cases)
        check(gtx_parse, c);
}

TEST(ParRows, Parit)
{
    const Case cases[] = {
        {"W0101 2 BURGER           6.50", 2, I, 650, "BURGER"},
        {"W0101 1 BURGER", 1, I, 0, "BURGER"},
        {"W0201    BACON           0.50", 0, C, 50, "BACON"},
        {"W0201    COUPON          0.50-", 0, D, -50, "COUPON"},
        {"W0201    COUPON         -1.50", 0, D, -150, "COUPON"}, // the sign in the amount
        {"W0201    Discount        1.00", 0, D, -100, "Discount"},
        {"W0201    Discount        1.00-", 0, D, -100, "Discount"},         // off once, not back on
        {"W0201    NO ONION AND NO PICKLE", 0, C, 0, "NO ONION AND NO PI"}, // 18 characters without a point,
        {"W0101 1 SHAKE          1234.56", 1, I, 23456, "SHAKE"},           // three places before the point
        {"W0201               ", 0, 0, 0, ""},
    };
    for (const Case &c : cases)
        check(PARIT_parse_row, c);
}

TEST(ParRows, Exalt)
{
    const Case cases[] = {
        {"W0101  1 BURGER        $3.49", 1, I, 349, "BURGER"},
        {"W0101  1 LARGE MEAL   $12.50", 1, I, 1250, "LARGE MEAL"},
        {"W0101  1 LARGE MEAL   100.00", 1, I, 10000, "LARGE MEAL"},
        {"W0201    COUPON       -$3.00", 0, D, -300, "COUPON"},
        {"W0201    COUPON        -3.00", 0, D, -300, "COUPON"},
        {"W0201   NO ONION", 0, C, 0, "NO ONION"},
        {"W0201  2+PICKLE         0.40", 2, C, 40, "PICKLE"},
        {"W0101  1 PIE $99999999999999.99", 1, I, INT32_MAX, "PIE"},
        {"W0101  1 NOTE 1.", 1, I, 0, "NOTE"}, // a point with nothing after it,
        {"W0101           ", 0, 0, 0, ""},
    };
    for (const Case &c : cases)
        check(EXALT_parse_row, c);
}

} // namespace
