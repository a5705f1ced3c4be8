// Micros 3700 row layouts: what an order row of the 4.0 build (positions from
// the 'W') and of the 3.1 build (text from position 5) becomes.
#include "translators/pos/micros3700/micros_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "translators/framework/frame.h"
#include "translators/framework/oscreen.h"

namespace {

struct Case {
    const char *row;
    int qty, kind, price;
    const char *text;
};

void check(void (*parse)(const char *, SCREEN_ITEM *), const Case &c)
{
    SCOPED_TRACE(c.row);
    SCREEN_ITEM line;
    memset(&line, 'x', sizeof line);
    parse(c.row, &line);
    EXPECT_EQ(line.qty, c.qty);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.price, c.price);
    EXPECT_STREQ(line.text, c.text);
    EXPECT_EQ(line.replace, 0);
}

TEST(MicrosRows, Build40)
{
    const Case cases[] = {
        {"W01011  BIG BURGER           6.49 ", 1, 1, 649, "BIG BURGER"},
        {"W01015  BIG BURGER           6.49 ", 5, 1, 649, "BIG BURGER"},
        {"W02011      NO PICKLE ", 1, 6, 0, "NO PICKLE"},            // a modifier at position 12
        {"W02011      EXTRA CHEESE 0.30", 1, 6, 30, "EXTRA CHEESE"}, // priced, still a modifier
        {"W02011  J. R. SPECIAL  3.99", 1, 1, 399, "J. R. SPECIAL"},
        {"W03011  COUPON         -1.00", 1, 9, -100, "COUPON"},
        {"W03010  \"BIG\" MAC       2.00", 0, 6, 200, "*BIG* MAC"},
        {"W0301   SIDE SALAD     2.00", 0, 6, 200, "SIDE SALAD"}, // no quantity digit
        {"W04011  KETCHUP", 1, 6, 0, "KETCHUP"},                  // no price, the whole rest of the row
        {"W0401", 0, 0, 0, ""},
        {"W04011", 1, 6, 0, ""},
    };
    for (const Case &c : cases)
        check(MIC_parse_row40, c);
}

TEST(MicrosRows, Build31)
{
    const Case cases[] = {
        {"01  WHOPPER        3.49", 1, 1, 349, "WHOPPER"},
        {"  02  ONION RING   0.50", 2, 6, 50, "ONION RING"},
        {"01  SALAD", 1, 1, 0, "SALAD"},                    // no price: kind 1 with a quantity
        {"01  COUPON        -1.00", -1, 1, -100, "COUPON"}, // a negative price makes the quantity negative
        {"01  FRIES  1.29\x1c"
         "0101  02  COKE   1.00",
         1, 1, 129, "FRIES"}, // the line ends at the FS
        {"01  FRIES\x1c"
         "0101  02  COKE   1.00",
         1, 1, 0, "FRIES"},
        {"          1.00", 0, 0, 0, ""}, // ten blanks: an empty line
        {"   ", 0, 0, 0, ""},
        {"0", 0, 6, 0, ""},
    };
    for (const Case &c : cases)
        check(MIC_parse_row31, c);
}

// The 3.1 build sends the order at the totals row only when no packet
// follows it in the same read: the later packets repaint the screen.
TEST(MicrosRows, Build31TotalsWaitForTheRestOfTheRead)
{
    MIC_reset(&MIC_V31);
    start_order_cmd();
    static XLT_ASSEMBLER a;
    XLT_ASSEMBLER_init(&a, XLT_ASSEMBLE_NEXT, MIC_dispatch31);
    const std::string rows = "\x02W010101  FRIES          1.29\x03\x02W1501Tax:   0.10 Total:   1.39\x03";
    const std::string more = rows + "\x02W020101  SHAKE          2.00\x03";
    XLT_assemble(&a, more.data(), int(more.size()));
    EXPECT_EQ(g_oscreen.head, nullptr);
    XLT_assemble(&a, rows.data(), int(rows.size()));
    ASSERT_NE(g_oscreen.head, nullptr);
    EXPECT_STREQ(g_oscreen.head->item->text, "FRIES");
    ASSERT_NE(g_oscreen.head->next, nullptr);
    EXPECT_STREQ(g_oscreen.head->next->item->text, "SHAKE");
    EXPECT_EQ(g_feed.total, 139);
    clear_order();
}

} // namespace
