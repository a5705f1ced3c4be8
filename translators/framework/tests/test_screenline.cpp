// Row helpers of the free-text screen feeds: one table of rows, each with what
// every helper makes of it; the edge rows (no price, price only, negative
// count, a separator at the row's end, rows shorter than the price columns)
// are where reading outside the row or cutting the descriptor would show.
#include "translators/framework/screenline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translators/framework/skeleton.h"

namespace {

TEST(ScreenLine, RowTable)
{
    struct Case {
        const char *row;
        int point;  // offset of the decimal point, -1 none
        int start;  // priceStart
        int price;  // parsePrice
        int qty_at; // quantityPosition
        int qty;    // parseQuantity
        const char *desc;
    } cases[] = {
        {"  1 L.    Fill      0.79", 21, 19, 79, 2, 1, "L.    Fill"},
        {"  3 PROMO DOZEN    12.87  ", 21, 18, 1287, 2, 3, "PROMO DOZEN"},
        {"  2 BURGER 2.99", 12, 10, 299, 2, 2, "BURGER"},       // one blank before the price
        {"  1 ST. LOUIS RIB", -1, 0, 0, 2, 1, "ST. LOUIS RIB"}, // a '.' not followed by a digit
        {"  1 A.1 SAUCE. ", -1, 0, 0, 2, 1, "A.1 SAUCE."},      // last '.' decides
        {"  NO ICE", -1, 0, 0, 0, 0, "NO ICE"},                 // no price: the whole row
        {"1 FRIES    1.00", 12, 10, 100, 0, 0, "1 FRIES"},      // quantity at offset 0 is none
        {"  COUPON   -1.50", 13, 11, -150, 0, 0, "COUPON"},
        {"  COUPON   $1.50", 13, 11, 50, 0, 0, "COUPON"},
        {"  ONION RINGS1.50", 14, 12, 50, 0, 0, "ONION RINGS"}, // descriptor runs into the digits
        {"1.50", 1, 0, 150, 0, 0, ""},                          // price only, digits from the row's start
        {".50", 0, 0, 50, 0, 0, ""},                            // price only, no whole digits
        {"  -2 FRIES  3.00", 13, 11, 300, 3, -2, "FRIES"},      // negative count
        {"  12 NUGGETS 4.00", 14, 12, 400, 2, 12, "NUGGETS"},   // two-digit quantity
        {"  1 X", -1, 0, 0, 2, 1, "X"},                         // shorter than the price columns
        {"  1", -1, 0, 0, 0, 0, "1"},                           // quantity without its blank
        {"", -1, 0, 0, 0, 0, ""},
        {"  1 PIE 99999999999999.99", 22, 7, INT32_MAX, 2, 1, "PIE"}, // saturates
        {"  1 PIE -99999999999999.99", 23, 8, INT32_MIN, 2, 1, "PIE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const char *point = decimalPosition(c.row);
        EXPECT_EQ(point ? int(point - c.row) : -1, c.point);
        EXPECT_EQ(priceStart(c.row), c.start);
        EXPECT_EQ(parsePrice(c.row), c.price);
        EXPECT_EQ(quantityPosition(c.row), c.qty_at);
        EXPECT_EQ(parseQuantity(c.row), c.qty);
        SCREEN_ITEM line;
        memset(&line, 'x', sizeof line);
        parseDescriptor(c.row, &line);
        EXPECT_STREQ(line.text, c.desc);
    }
}

TEST(ScreenLine, AmountAtAPoint)
{
    const char *row = "TOTAL 12.";
    EXPECT_EQ(parseAmount(row, row + 8), -1); // nothing after the point
    const char *both = "Tax:   0.39 Total:   6.88 ";
    EXPECT_EQ(parseAmount(both, strchr(both, '.')), 39);
    EXPECT_EQ(parseAmount(both, strrchr(both, '.')), 688);
    // Fixed width: three characters before the point, two after it.
    struct Case {
        const char *row;
        int cents;
    } fixed[] = {{"SHAKE  1234.567", 23456}, {"  3.49", 349}, {"4.50", 450},
                 {"  -1.50", -150},          {" 0.50-", 50},  {"X.05", 5}};
    for (const Case &c : fixed)
        EXPECT_EQ(parseFixedAmount(c.row, strchr(c.row, '.')), c.cents) << c.row;
}

TEST(ScreenLine, RowsThatRunIntoTheNextPacket)
{
    const char *row = "  1 A.B 1.25\x02W02 9.99";
    EXPECT_EQ(decimalPosition_zvparexalt_v22(row) - row, 9);
    const char *first_only = ".50\x02";
    EXPECT_EQ(decimalPosition_zvparexalt_v22(first_only), nullptr); // the row's first byte is not searched
    const char *plain = "  1 FRIES 1.x";
    EXPECT_EQ(decimalPosition_zvparexalt_v22(plain) - plain, 11);
}

TEST(ScreenLine, SeparatorSubtotalAndBlankPriceRows)
{
    struct Case {
        std::string row;
        int separator;
        std::string after;
        int subtotal, blank_price, blank_start;
    } cases[] = {
        {"------------------------------------", 1, std::string(29, ' ') + "-------", 0, 0, 0},
        {"  ITEMS -----", 1, "             ", 0, 0, 0}, // at the row's end: nothing past it is touched
        {"-----", 1, "     ", 0, 0, 0},
        {"---- -", 0, "---- -", 0, 0, 0},
        {"  Sub Total      5.00", 0, "  Sub Total      5.00", 1, 0, 0},
        {"  1           ", 0, "  1           ", 0, 1, 0},
        {"  1           x", 0, "  1           x", 0, 0, 0},
        {"  1        ", 0, "  1        ", 0, 0, 0},
        {"          TOTAL 1.00", 0, "          TOTAL 1.00", 0, 0, 1},
        {"         X", 0, "         X", 0, 0, 0},
        {"    ", 0, "    ", 0, 0, 1}, // a short blank row
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<char> buf(c.row.begin(), c.row.end());
        buf.push_back('\0');
        buf.push_back('Z'); // a byte past the row's end
        EXPECT_EQ(isSubTotalLine(buf.data()), c.subtotal);
        EXPECT_EQ(isBlankPrice(buf.data()), c.blank_price);
        EXPECT_EQ(isBlankStart(buf.data()), c.blank_start);
        EXPECT_EQ(isSeparatorLine(buf.data()), c.separator);
        EXPECT_EQ(std::string(buf.data()), c.after);
        EXPECT_EQ(buf.back(), 'Z');
    }
}

TEST(ScreenLine, QuoteToStar)
{
    char text[] = "12\" SUB \"HOT\"";
    quote_to_star(text);
    EXPECT_STREQ(text, "12* SUB *HOT*");
}

std::vector<std::string> fed;
void keep(const char *p, int len, int more)
{
    EXPECT_EQ(more, 0);
    fed.emplace_back(p, size_t(len));
}

TEST(ScreenLine, FeederAndRecords)
{
    fed.clear();
    feed_test_packet(keep, "\x02W%02d01%s", 3, "  1 FRIES");
    static const char *const screens[] = {"\x02~OS15",
                                          "\x02"
                                          "E13\x02"
                                          "E12",
                                          nullptr};
    run_self_tests(keep, screens);
    EXPECT_EQ(fed, (std::vector<std::string>{"\x02W0301  1 FRIES", "\x02~OS15",
                                             "\x02"
                                             "E13\x02"
                                             "E12"}));

    // Records end at the next STX, the ETX or a NUL; the row needs two digits.
    const std::string packet("\x02W0101abc\x02"
                             "E7\x02W1201x\0y\x03\x02~AT\x03",
                             27);
    std::vector<std::string> records;
    std::vector<int> rows, columns;
    SCREEN_RECORD rec;
    int pos = 0;
    while (SCREEN_next_record(packet.data(), int(packet.size()), &pos, &rec)) {
        records.emplace_back(rec.at, size_t(rec.len));
        rows.push_back(SCREEN_record_row(&rec));
        columns.push_back(SCREEN_record_column(&rec));
    }
    EXPECT_EQ(records, (std::vector<std::string>{"W0101abc", "E7", "W1201x"}));
    EXPECT_EQ(rows, (std::vector<int>{1, -1, 12}));
    EXPECT_EQ(columns, (std::vector<int>{1, -1, 1}));
    SCREEN_RECORD short_rec = {"W120", 4};
    EXPECT_EQ(SCREEN_record_column(&short_rec), -1);
    char text[4];
    memset(text, 'q', sizeof text);
    SCREEN_RECORD w = {"W0101abcdef", 11};
    EXPECT_EQ(SCREEN_record_text(&w, 5, text, sizeof text), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(SCREEN_record_text(&w, 20, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

} // namespace
