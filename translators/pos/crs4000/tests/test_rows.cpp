// The CRS 4000 row table: what each kind of row becomes (an order line, the
// tax, the total, or nothing), with the amounts its own reading gives.
#include "translators/pos/crs4000/crs4000.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "translators/framework/frame.h"

namespace {

TEST(CrsRows, RowTable)
{
    struct Case {
        const char *row;
        int skipped, total_row;
        int qty, kind, price;
        const char *text;
        int tax, total;
    } cases[] = {
        {"  1 CHEESEBURG      0.79", 0, 0, 1, 1, 79, "CHEESEBURG", 0, 0},
        {"  1 L. FILLET       0.79", 0, 0, 1, 1, 79, "L. FILLET", 0, 0},
        {"  1 HOT SAUCE2.99", 0, 0, 1, 1, 299, "HOT SAUCE", 0, 0}, // runs into the price
        {"  1 COUPON        -1.00", 0, 0, 1, 9, -100, "COUPON", 0, 0},
        {"    COUPON        -1.00", 0, 0, 1, 9, -100, "COUPON", 0, 0}, // a discount has a quantity
        {"    NO ONION", 0, 0, 0, 6, 0, "NO ONION", 0, 0},
        {"  2 KETCHUP", 0, 0, 2, 1, 0, "KETCHUP", 0, 0},
        {"  1 PIE 99999999999999.99", 0, 0, 1, 1, INT32_MAX, "PIE", 0, 0},
        {"--------------------------", 1, 0, 0, 0, 0, "", 0, 0},
        {"  Sub Total   $    4.49", 1, 0, 0, 0, 0, "", 0, 0},
        {"  1           ", 1, 0, 0, 0, 0, "", 0, 0},
        {" TAX          $    0.39", 1, 0, 0, 0, 0, "", 39, 0},
        {" TAX", 1, 0, 0, 0, 0, "", 0, 0},
        {" TOTAL        $   12.50", 1, 1, 0, 0, 0, "", 0, 1250},
        {" TAX TOTAL    $    1.00", 1, 0, 0, 0, 0, "", 100, 0}, // only a tax row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        CRS_reset();
        char row[64];
        strcpy(row, c.row);
        SCREEN_ITEM line;
        int total_row = -1;
        EXPECT_EQ(CRS_parse_row(row, &line, &total_row), c.skipped);
        EXPECT_EQ(total_row, c.total_row);
        EXPECT_EQ(line.qty, c.qty);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.price, c.price);
        EXPECT_STREQ(line.text, c.text);
        EXPECT_EQ(g_feed.tax, c.tax);
        EXPECT_EQ(g_feed.total, c.total);
    }
}

} // namespace
