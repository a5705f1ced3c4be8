// zvpartc's arithmetic: percentages of the net, tax by rate or breakpoint,
// combo upcharges from the pick and drink lists.
#include <gtest/gtest.h>

#include "translators/pos/par/partc.h"
#include "translators/pos/par/partc_tables.h"

namespace {

class Sums : public ::testing::Test {
protected:
    void SetUp() override
    {
        partc_tables_reset();
        partc_reset();
    }
};

TEST_F(Sums, PercentagesRoundUpOnlyPastHalf)
{
    struct Case {
        int64_t amount, percent, expect;
    } cases[] = {
        {1010, 5, 50}, // 50.5: exactly a half stays down
        {1011, 5, 51}, // 50.55
        {1009, 5, 50}, // 50.45
        {0, 5, 0},
        {1000, 0, 0},
        {-1011, 5, -51}, // a negative net rounds the same way, away from zero
        {3000000000LL, 100, 3000000000LL},
        // 200 priced items and 5 markup records at their largest: held, not wrapped
        {200LL * 99 * 999999, 5LL * 99 * 999999, PARTC_AMOUNT_MAX},
        {-200LL * 99 * 999999, 5LL * 99 * 999999, -PARTC_AMOUNT_MAX},
        {INT64_MAX, INT64_MAX, PARTC_AMOUNT_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(partc_percent_of(c.amount, c.percent), c.expect) << c.amount << " x " << c.percent;
}

TEST_F(Sums, TaxByRateOrBreakpoint)
{
    struct Case {
        int64_t taxable;
        int rounding;
        std::vector<int32_t> breakpoints;
        int64_t expect;
    } cases[] = {
        {1000, 1, {}, 83},                                     // 82.5 rounded half up
        {1000, 2, {}, 83},                                     // any fraction up
        {1000, 0, {}, 82},                                     // truncated
        {1212, 1, {}, 100},                                    // 99.99
        {-1000, 1, {}, -83},                                   // the tax takes the sign of the taxable amount
        {30, 1, {0, 12, 25, 40}, 3},                           // breakpoint 3 is the first at or above 30 cents
        {12, 1, {0, 12, 25}, 1},     {100, 1, {0, 12, 25}, 8}, // above every breakpoint: the rate
        {0, 1, {0, 12}, 0},                                    // breakpoint 0: the rate
    };
    for (const Case &c : cases) {
        partc_tables_reset();
        partc_tables.tax.rate = 82500;
        partc_tables.tax.rounding = c.rounding;
        for (size_t i = 0; i < c.breakpoints.size(); i++)
            partc_tables.tax.breakpoint[i] = c.breakpoints[i];
        partc_set_sums(c.taxable, c.taxable, 0, 0, 0);
        EXPECT_EQ(partc_tax(), c.expect) << c.taxable << " rounding " << c.rounding;
    }
}

// A rate and an amount at their largest: the tax is held within bounds.
TEST_F(Sums, TaxOfTheLargestAmountsIsHeld)
{
    partc_tables.tax.rate = 2147483647;
    partc_tables.tax.rounding = 1;
    for (int64_t taxable : {200LL * 99 * 2147483647LL, -200LL * 99 * 2147483647LL}) {
        partc_set_sums(taxable, taxable, 0, 0, 0);
        EXPECT_EQ(partc_tax(), taxable < 0 ? -PARTC_AMOUNT_MAX : PARTC_AMOUNT_MAX);
    }
    partc_set_sums(1000, 1000, 2147483647, 0, 0); // the markup is taxed too: past 64 bits on the way
    EXPECT_EQ(partc_tax(), 46116862288808LL);
}

TEST_F(Sums, MarkupIsTaxedUnlessItsItemSaysNot)
{
    partc_tables.tax.rate = 100000; // 10 %
    partc_tables.tax.rounding = 1;
    partc_set_sums(1000, 1000, 10, 0, 0); // markup 100; no markup item (701): taxed
    EXPECT_EQ(partc_markup(), 100);
    EXPECT_EQ(partc_tax(), 110);
}

TEST_F(Sums, LimitedDiscountStopsAtItsItemsMaxPrice)
{
    partc_set_sums(2000, 0, 0, 10, 50);
    EXPECT_EQ(partc_discount(), 200);
    EXPECT_EQ(partc_limited_discount(), 1000); // no item (701): no cap
}

TEST_F(Sums, UpchargeFromPickAndDrinkLists)
{
    PARTC_COMBO &c = partc_tables.combo[4];
    c.menu_index = 12;
    c.part[0] = {0, 1, 3};  // slot 1: pick list 3
    c.part[1] = {0, 2, 17}; // slot 2: drink list 1
    c.part[2] = {0, 1, 0};  // slot 3: no list
    c.part[3] = {0, 1, 21}; // slot 4: past the drink lists
    partc_tables.pick[2][5] = {44, 1, 30};
    partc_tables.pick[2][6] = {45, 2, 30};
    partc_tables.pick[2][7] = {46, 7, 30};
    partc_tables.drink[1][2] = {60, 0, 50, 0, 61, 20, 0, 62, 40, 0};
    struct Case {
        int item, qty, slot, key;
        int64_t expect;
    } cases[] = {
        {12, 2, 1, 44, 60},  // 2 items x 1 x 30
        {12, 2, 1, 45, -60}, // type 2 takes off
        {12, 2, 1, 46, 0},   // other types nothing
        {12, 1, 1, 99, 0},   // no row
        {12, 1, 2, 60, 100}, // 2 x price A
        {12, 1, 2, 61, 140}, // 2 x (2A + A)
        {12, 3, 2, 62, 540}, // 3 x 2 x (3A + A)
        {12, 1, 0, 44, 0},   // slot 0
        {12, 1, 9, 44, 0},   // past the eight slots
        {12, 1, 3, 44, 0},   // selector 0
        {12, 1, 4, 60, 0},   // selector 21
        {13, 1, 1, 44, 0},   // no combo for the item
    };
    for (const Case &k : cases)
        EXPECT_EQ(partc_upcharge(k.item, k.qty, k.slot, k.key), k.expect) << "slot " << k.slot << " key " << k.key;
}

} // namespace
