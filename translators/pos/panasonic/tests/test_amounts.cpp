// Panasonic amounts: rows whose amount runs past its columns or does not fit
// in 32 bits are refused instead of read as another price, sums of list
// prices do not wrap, and scrolled screens with absurd condiment lines
// reach the price matching without ending the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "runtime/errlog.h"
#include "translators/framework/command.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/tests/cod_sink.h"
#include "translators/pos/panasonic/panasonic.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {
using namespace panfeed;
using Lines = std::vector<std::string>;

void send(const std::string &p) { PAN_dispatch(p.data(), int(p.size())); }

// A 10-line model's row: the lead, and value with its point at t + 21.
std::string at_point(const std::string &lead, const std::string &value)
{
    return cols({{0, lead}, {21 - int(value.find('.')), value}});
}

std::string padded(const std::string &text)
{
    std::string t = text;
    t.resize(160, ' ');
    return t;
}

// Every line parser: sound rows are read, overrunning or oversized ones refused.
TEST(PanAmounts, LineParsersRefuseAmountsPastTheirColumns)
{
    enum { P90, P75W, P75A, P70 };
    struct Case {
        int parser;
        std::string text;
        int result, price;
    } cases[] = {
        {P90, cols({{0, "2 FRIES"}, {18, "1.98"}}), 0, 198},
        {P90, cols({{0, "1 MEAL"}, {16, "123.45"}}), 0, 12345},
        {P90, cols({{0, "1 NUGGETS 10PC"}, {18, "1.98"}}), 0, 198}, // a digit in the descriptor is no overrun
        {P90, cols({{0, "2 FRIES"}, {15, "1234.50"}}), -1, 0},      // read 234.50 before
        {P90, cols({{0, "2 FRIES"}, {18, "1.985"}}), -1, 0},        // read 10.85 before
        {P90, cols({{0, "2 FRIES"}, {17, "-99999999999.99"}}), -1, 0},
        {P75W, cols({{0, "2 FRIES"}, {18, "1.98"}}), 0, 198},
        {P75W, cols({{0, "2 FRIES"}, {18, "99999999999.99"}}), -1, 0}, // saturated before
        {P75W, cols({{0, "2 FRIES"}, {18, "1.999"}}), -1, 0},
        {P75A, amount(" 2 FRIES", "1.98"), 0, 198},
        {P75A, cols({{0, "2 FRIES"}, {10, "99999999999.99"}}), -1, 0}, // saturated before
        {P75A, cols({{0, " 1 WRAP"}, {12, "-999999999.99"}}), -1, 0},
        {P75A, cols({{0, " 2 FRIES"}, {20, "1.989"}}), -1, 0},
        {P70, cols({{0, "2 FRIES"}, {19, "12.34"}}), 0, 1234},
        {P70, cols({{0, "2 FRIES"}, {10, "99999999999.99"}}), -1, 0}, // read 99.99 before
        {P70, cols({{0, "1 COUPON"}, {19, "-99999999999.99"}}), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string t = padded(c.text);
        SCREEN_ITEM line;
        int r = c.parser == P90    ? PAN_parse_item90(t.c_str(), &line)
                : c.parser == P75W ? PAN_parse_item75w(t.c_str(), int(c.text.size()), &line)
                : c.parser == P75A ? PAN_parse_item75a(t.c_str(), &line, nullptr)
                                   : PAN_parse_item70(t.c_str(), &line);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_EQ(line.price, c.price);
        }
    }
}

struct PanRefusal : ::testing::Test {
    CodSink sink;
    void use(const PAN_MODEL *m)
    {
        g_consolidate = 0;
        PAN_select(m, 1);
        clear_order();
        sink.take();
    }
};

// A refused row is dropped and reported once per order; the rest of the
// screen, and the tax and total rows, are read as before.
TEST_F(PanRefusal, OverrunningRowsAreDroppedAndReportedOncePerOrder)
{
    use(&PAN_ZVPAN75A);
    send(command("EA"));
    std::string bad_total = cols({{0, "TOTAL"}, {14, "1234567.89"}});
    std::string screen =
        packet({rec('W', 1, amount(" 1 PIE", "3.00")), rec('W', 2, cols({{0, "2 FRIES"}, {10, "99999999999.99"}})),
                rec('W', 12, amount("TOTAL", "3.00")), rec('W', 12, bad_total)});
    ::testing::internal::CaptureStderr();
    debug_mode = 1;
    send(screen);
    send(screen);
    debug_mode = 0;
    std::string log = ::testing::internal::GetCapturedStderr();
    Lines r = sink.take();
    EXPECT_EQ(tail(r), (Lines{"17 o1 i0 q0 p0 --unknown--", "1 o1 i1 q1 p300 PIE", "2 o1 i0 q0 p0 --unknown--",
                              "3 o1 i0 q0 p300 --unknown--"}));
    size_t reports = 0;
    for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
        reports++;
    EXPECT_EQ(reports, 1u) << log;
}

// The sum of the list's prices once wrapped in 32 bits: four billion cents
// of lines read as one dollar, so an unchanged screen was "settled" by
// taking one pie off the order.
TEST_F(PanRefusal, Model55SumsListPricesWithoutWrapping)
{
    use(&PAN_ZVPAN55);
    send(command("EA"));
    std::vector<std::string> rows = {amount(" 2 PIE", "2.00")};
    for (int i = 0; i < 9; i++)
        rows.push_back(at_point(" 1 GOLD" + std::to_string(i), "4294967.20"));
    rows.push_back(at_point(" 1 GOLD9", "4294967.16")); // the lines sum to 2^32 + 100 cents
    auto screen = [&](size_t first) {
        std::string p;
        for (int r = 1; r <= 10; r++)
            p += rec('W', r, rows[first + size_t(r) - 1]);
        return p + rec('W', 11, amount("TAX", "0.00")) + rec('W', 12, amount("TOTAL", "0.00")) + "\x03";
    };
    send(screen(0));
    send(screen(1)); // scrolled by one: the pie is off the screen
    sink.take();
    send(screen(1)); // unchanged: validated against the total
    Lines r = sink.take();
    auto pie = std::find_if(r.begin(), r.end(), [](const std::string &l) { return l.find("PIE") != l.npos; });
    ASSERT_NE(pie, r.end());
    EXPECT_EQ(*pie, "1 o1 i1 q2 p200 PIE");
}

// Two ten-row screens of zvpan75a, the second scrolled by one, with a
// condiment of quantity -1 at a saturated price: the price matching then
// divided that price by that quantity in 32 bits (a floating-point
// exception). Its row is refused now, and the matching itself divides in
// 64 bits.
TEST_F(PanRefusal, Model75aScrolledScreenWithAbsurdCondimentKeepsRunning)
{
    use(&PAN_ZVPAN75A);
    send(command("EA"));
    std::vector<std::string> rows = {
        at_point(" 2 BURGER", "10.00"),
        cols({{0, "  -1"}, {11, "-999999999.00"}}),
        cols({{0, "   2"}, {12, "999999999.00"}}),
    };
    for (int i = 0; i < 8; i++)
        rows.push_back(amount(" 1 TEA" + std::to_string(i), "1.00"));
    auto screen = [&](size_t first, const char *total) {
        std::string p;
        for (int r = 1; r <= 10; r++)
            p += rec('W', r, rows[first + size_t(r) - 1]);
        return p + rec('W', 11, amount("TAX", "0.00")) + rec('W', 12, at_point("TOTAL", total)) + "\x03";
    };
    send(screen(0, "13.00"));
    send(screen(1, "13.00"));
    for (const std::string &line : sink.take()) {
        EXPECT_EQ(line.find(std::to_string(INT32_MIN)), std::string::npos) << line;
        EXPECT_EQ(line.find(std::to_string(INT32_MAX)), std::string::npos) << line;
    }
    send(packet({rec('C', 0)}));
    EXPECT_EQ(sink.take().size(), 1u);
}

} // namespace
