// SL 18 receipt lines: the column layout and the amounts, one row per form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "translators/pos/sl/sl17.h"
#include "translators/pos/sl/sl18.h"

namespace {

// Checks the receipt parsers on single lines, without packets or an open order. Each table row
// pairs a line with the fields it must yield, and the loop runs the parser on a fresh result and
// compares them one by one. The SL 18 tests cover kinds, default quantities, rounding, size limits
// and the flags for tax, total and end; the SL 17 test covers fixed amount columns. Two further
// checks pass a length shorter than the buffer to prove that the parsers stop there.
TEST(Sl18Line, Forms)
{
    struct Case {
        const char *line;
        int qty, kind, price;
        const char *text;
    } cases[] = {
        {"1  BIG BURGER       3.99", 1, 1, 399, "BIG BURGER"},
        {"    ADD CHEESE       0.50", 0, 6, 50, "ADD CHEESE"},
        {"1  SE DISC          1.00-", 1, 9, -100, "Senior Discount"},
        {"1  MA X             2.00-", 1, 9, -200, "Manager Discount"},
        {"2  FRIES            -0.50", 2, 1, -50, "FRIES"},
        {"1  COFFEE           3.5", 1, 1, 350, "COFFEE"},
        {"1  COFFEE           3.999", 1, 1, 399, "COFFEE"},
        {"1  NO PRICE", 1, 1, 0, "NO PRICE"},
        {"1  2 PC MEAL 4 U   5.00", 1, 1, 500, "2 PC MEAL 4 U"}, // digits inside the first 14 characters
        {"   MEAL\r", 1, 1, 0, "MEAL"},
        {"", 0, 0, 0, ""},
        {"1", 0, 0, 0, ""},
        {"ORD# 57", 0, 0, 0, ""},
        {"   *****************", 0, 0, 0, ""},
        {"1  HUGE             99999999999.00", 0, 0, 0, ""}, // past 32 bits: refused
        {"1  HUGE             999999999.00", 0, 0, 0, ""},
        {"1  BIG              21474836.47", 1, 1, 2147483647, "BIG"},
    };
    for (const Case &c : cases) {
        // Names the input line in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(c.line);
        SCREEN_ITEM line;
        SL18_LINE_INFO info{};
        // The parser sets flags in info but does not clear them, so each row needs a zeroed one.
        // The item line is zeroed by the parser itself, which gives refused rows their zeros.
        SL18_parse_line(c.line, int(strlen(c.line)), &line, &info);
        EXPECT_EQ(line.qty, c.qty);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.price, c.price);
        EXPECT_STREQ(line.text, c.text);
    }
}

TEST(Sl18Line, TotalsAndEnds)
{
    struct Case {
        const char *line;
        int end, has_tax, tax, has_total, total;
    } cases[] = {
        {"   TAX              0.26", 0, 1, 26, 0, 0}, {"   TOTAL            4.25", 0, 0, 0, 1, 425},
        {"   CHANGE           0.75", 1, 0, 0, 0, 0},  {"-----------------------", 1, 0, 0, 0, 0},
        {"=======================", 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SCREEN_ITEM line;
        SL18_LINE_INFO info{};
        SL18_parse_line(c.line, int(strlen(c.line)), &line, &info);
        EXPECT_EQ(info.end, c.end);
        EXPECT_EQ(info.has_tax, c.has_tax);
        EXPECT_EQ(info.tax, c.tax);
        EXPECT_EQ(info.has_total, c.has_total);
        EXPECT_EQ(info.total, c.total);
        // The kind is checked for these rows alone, because separator and change lines come back
        // with a nonzero kind and are reported through end.
        if (c.has_tax || c.has_total) {
            EXPECT_EQ(line.kind, 0) << "a TAX or TOTAL line is not an order line";
        }
    }
}

TEST(Sl18Line, NeverReadsPastTheLine)
{
    // The line is cut out of a longer buffer: nothing after its n bytes counts.
    const std::string buf = "1  BURGER     "
                            "4.00";
    SCREEN_ITEM line;
    SL18_LINE_INFO info{};
    // Ten bytes end just after "BURGER ", while the amount starts at byte 14, so the price must
    // stay 0.
    SL18_parse_line(buf.data(), 10, &line, &info);
    EXPECT_STREQ(line.text, "BURGER");
    EXPECT_EQ(line.price, 0);
}

} // namespace

// SL 17 amounts: columns 17-23 of the line, a minus in column 24.
TEST(Sl17Amount, Columns)
{
    // The letter o in either case reads as zero. An amount without a point is in whole units and
    // comes back positive, so "-5" with a minus in column 24 is still 500.
    struct Case {
        const char *amount; // columns 17-23
        char col24;
        int cents;
    } cases[] = {
        {"   4.58", ' ', 458}, {"  1O.5O", ' ', 1050}, {"   1.00", '-', -100}, {"  -1.00", '-', -100},
        {"  -0.50", ' ', -50}, {"    4.5", ' ', 450},  {"      5", ' ', 500},  {"     -5", '-', 500},
        {"   2.o5", ' ', 205}, {"       ", ' ', 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        // The newline is column 0, as it is for every line after a packet's first. Ten characters
        // and seven blanks put the amount at column 17 and col24 right behind its seven
        // characters.
        std::string line = std::string("\n 1 BURGER") + std::string(7, ' ') + c.amount + c.col24;
        // An amount typed with the wrong width would shift the sign column, so the row stops here
        // instead of testing another layout.
        ASSERT_EQ(line.size(), 25u);
        EXPECT_EQ(SL17_amount(line.data(), int(line.size())), c.cents);
    }
    // A line that ends before its amount columns has none; nothing past it is read.
    const std::string buf = "\n 1 BURGER       4.58";
    // Twelve bytes end before column 17, so the amount columns are all NUL and read as 0.
    EXPECT_EQ(SL17_amount(buf.data(), 12), 0);
}
