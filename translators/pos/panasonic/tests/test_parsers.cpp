// Panasonic parsers: one order per model, the line layouts, and each model's
// own rules for starting, finishing and repeated screens.
#include "translators/pos/panasonic/panasonic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "translators/framework/command.h"
#include "translators/framework/oscreen.h"
#include "translators/framework/tests/cod_sink.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {
using namespace panfeed;
using Lines = std::vector<std::string>;

// Looks up the model a feed names. at() throws for a program missing from the map, so a new feed
// without an entry here fails its test instead of running under a wrong model.
const PAN_MODEL *by_name(const std::string &name)
{
    static const std::map<std::string, const PAN_MODEL *> models = {
        {"zvpan90", &PAN_ZVPAN90},   {"zvpan79", &PAN_ZVPAN79}, {"zvpan77", &PAN_ZVPAN77}, {"zvpan75w", &PAN_ZVPAN75W},
        {"zvpan75a", &PAN_ZVPAN75A}, {"zvpan55", &PAN_ZVPAN55}, {"zvpan70", &PAN_ZVPAN70}};
    return models.at(name);
}

// Hands one whole packet straight to the dispatcher in this process, with no hub or child program
// between. Tests therefore see the records as soon as it returns.
void send(const std::string &p) { PAN_dispatch(p.data(), int(p.size())); }

// Googletest builds a new sink for each test, but g_feed and g_consolidate are globals that
// outlive it, so a test calls use() before its first send().
struct Pan : ::testing::Test {
    CodSink sink;
    // Starts a model from a known state; order numbers begin at 1 again, which the loops over
    // several models rely on. The take() stays last so that records caused by the reset don't turn
    // up in the test's first result.
    void use(const PAN_MODEL *m)
    {
        g_consolidate = 1;
        PAN_select(m, 1);
        clear_order();
        sink.take();
    }
};

TEST_F(Pan, OneOrderPerModelCarriesItsNumberOnEveryRecord)
{
    for (auto &f : feeds()) {
        SCOPED_TRACE(f.program);
        use(by_name(f.program));
        for (auto &p : f.packets)
            send(p);
        Lines all = sink.take();
        for (auto &r : all)
            EXPECT_NE(r.find(" o1 "), std::string::npos) << r;
        EXPECT_EQ(all.front(), "4 o1 i0 q0 p0 --unknown--");
        EXPECT_EQ(tail(all), expected_tail(f.condiment_qty));
    }
}

TEST(PanLines, Model90ItemRows)
{
    // The kind follows from the price column: "1.98" gives an item (1) at 198, "-1.98" a discount
    // (9) at -198, no price a condiment (6), and a blank row stays all zero. A row without a
    // leading number, such as BIG MEAL, counts as quantity 1.
    struct Case {
        std::string text;
        int kind, qty, price;
        const char *desc;
    } cases[] = {
        {cols({{0, "2 FRIES"}, {18, "1.98"}}), 9 - 8, 2, 198, "FRIES"},
        {cols({{0, "2 FRIES"}, {17, "-1.98"}}), 9, 2, -198, "FRIES"},
        {cols({{0, "BIG MEAL"}, {18, "5.00"}}), 1, 1, 500, "BIG MEAL"},
        {"  NO ICE", 6, 1, 0, "NO ICE"},
        {"3 COOKIES", 6, 3, 0, "COOKIES"}, // no price: a condiment whatever its quantity
        {"     ", 0, 0, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string t = c.text;
        t.resize(160, ' ');
        SCREEN_ITEM line;
        PAN_parse_item90(t.c_str(), &line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.qty, c.qty);
        EXPECT_EQ(line.price, c.price);
        EXPECT_STREQ(line.text, c.desc);
    }
}

TEST_F(Pan, Model79SendsNothingBeforeItsTaxRow)
{
    use(&PAN_ZVPAN79);
    send(command("OS"));
    sink.take();
    for (int row = 1; row <= 16; row++)
        send(row90(row, cols({{0, "1 TEA"}, {18, "1.00"}})));
    EXPECT_TRUE(sink.take().empty());
    // Row 17 holds both tax and total on this model, and it is what releases the sixteen rows held
    // so far: 16 x 1.00 = 16.00.
    send(row90(17, cols({{0, "TAX"}, {3, " 0.00"}, {20, "  16.00"}})));
    EXPECT_FALSE(sink.take().empty());
}

TEST_F(Pan, Model90LoneRow16IsADiscountAndRow11RefreshesTwice)
{
    use(&PAN_ZVPAN90);
    send(command("OS"));
    send(row90(1, cols({{0, "1 TEA"}, {18, "1.00"}})));
    sink.take();
    send(row90(16, cols({{0, "COUPON"}, {17, "-0.50"}})));
    Lines r = sink.take();
    // The lone row 16 makes the whole order go out again, not just the coupon. Tax and total are
    // still 0 because no row 11 has been read.
    EXPECT_EQ(r, (Lines{"17 o1 i0 q0 p0 --unknown--", "17 o1 i0 q0 p0 --unknown--", "1 o1 i1 q1 p100 TEA",
                        "9 o1 i2 q1 p-50 COUPON", "2 o1 i0 q0 p0 --unknown--", "3 o1 i0 q0 p0 --unknown--"}));
    send(row90(11, cols({{0, "TAX"}, {3, " 0.05"}, {20, "   0.55"}})));
    // Only the count is checked: two refreshes of the six records above make twelve. The amounts
    // agree too: 1.00 - 0.50 + 0.05 = 0.55.
    EXPECT_EQ(sink.take().size(), 2 * r.size());
}

TEST_F(Pan, Model90CommandsAndAcks)
{
    use(&PAN_ZVPAN90);
    send(command("OS"));
    send(command("OS")); // already open: nothing
    send(command("DD"));
    // The first two records come from the first OS and the last two from DD, which closes the
    // order with a 14 here rather than the finish record 5.
    EXPECT_EQ(sink.take(), (Lines{"4 o1 i0 q0 p0 --unknown--", "17 o1 i0 q0 p0 --unknown--",
                                  "14 o1 i0 q0 p0 --unknown--", "17 o1 i0 q0 p0 --unknown--"}));
    EXPECT_EQ(g_feed.order_open, 0);
    // These commands are answered although DD has just closed the order. The answers are replies
    // to the POS, not COD records, so they are read with take_frames().
    send(command("AT"));
    send(command("PS"));
    send(command("PV"));
    EXPECT_EQ(pos_replies(sink.take_frames()), (Lines{"OK\x03", "12345678\x03", "000000000000\x03"}));
}

TEST_F(Pan, Model75wTotalsNegativeAmountsAndRepeatedScreens)
{
    use(&PAN_ZVPAN75W);
    std::string screen =
        packet({rec('W', 1, cols({{0, "1 PIE"}, {18, "3.00"}})), rec('W', 2, cols({{0, "1 COUPON"}, {18, "-1.50"}})),
                rec('W', 12, cols({{0, "TOTAL"}, {18, "1.50"}}))});
    send(screen); // no order yet: dropped
    EXPECT_TRUE(sink.take().empty());
    // On this model C opens an order; on zvpan75a the same record finishes one.
    send(packet({rec('C', 0)}));
    sink.take();
    send(screen);
    Lines r = sink.take();
    // The total of 150 is the pie less the coupon, 300 - 150, so the rows explain it and no line
    // has to be adjusted.
    EXPECT_EQ(tail(r), (Lines{"17 o1 i0 q0 p0 --unknown--", "1 o1 i1 q1 p300 PIE", "9 o1 i2 q1 p-150 COUPON",
                              "2 o1 i0 q0 p0 --unknown--", "3 o1 i0 q0 p150 --unknown--"}));
    send(screen);
    // An unchanged screen yields a single record with the current total; the lines are not ordered
    // a second time.
    EXPECT_EQ(sink.take(), (Lines{"18 o1 i0 q0 p150 --unknown--"}));
}

TEST_F(Pan, Model75aDiscountWithoutQuantityIsSentAndCFinishes)
{
    use(&PAN_ZVPAN75A);
    send(command("EA"));
    send(packet({rec('W', 1, amount(" 1 PIE", "3.00")), rec('W', 2, amount("COUPON", "-1.00")),
                 rec('W', 12, amount("TOTAL", "2.00"))}));
    Lines r = tail(sink.take());
    // The coupon row has no leading number and keeps quantity 0 here, where the zvpan90 layout
    // would give it 1.
    EXPECT_EQ(r, (Lines{"17 o1 i0 q0 p0 --unknown--", "1 o1 i1 q1 p300 PIE", "9 o1 i2 q0 p-100 COUPON",
                        "2 o1 i0 q0 p0 --unknown--", "3 o1 i0 q0 p200 --unknown--"}));
    send(packet({rec('C', 0)}));
    EXPECT_EQ(sink.take(), (Lines{"5 o1 i0 q0 p200 --unknown--"}));
}

TEST_F(Pan, Model55SettlesAnUnchangedScreenByPrice)
{
    use(&PAN_ZVPAN55);
    send(command("EA"));
    std::string screen = packet({rec('W', 1, amount(" 2 PIE", "6.00")), rec('W', 2, amount(" 1 TEA", "1.00")),
                                 rec('W', 11, amount("TAX", "0.00")), rec('W', 12, amount("TOTAL", "7.00"))});
    send(screen);
    sink.take();
    // The same screen, but the POS total says one pie came off.
    std::string less = packet({rec('W', 1, amount(" 2 PIE", "6.00")), rec('W', 2, amount(" 1 TEA", "1.00")),
                               rec('W', 11, amount("TAX", "0.00")), rec('W', 12, amount("TOTAL", "4.00"))});
    send(less);
    // The rows still add up to 7.00 against a total of 4.00. The missing 3.00 is the price of one
    // pie (6.00 / 2), so one of the two is taken off and 300 + 100 matches the new total.
    EXPECT_EQ(tail(sink.take()), (Lines{"17 o1 i0 q0 p0 --unknown--", "1 o1 i1 q1 p300 PIE", "1 o1 i2 q1 p100 TEA",
                                        "2 o1 i0 q0 p0 --unknown--", "3 o1 i0 q0 p400 --unknown--"}));
    // A record of its letter alone ends the packet's parse: row 12 is never reached.
    send(packet({rec('W', 1, amount(" 1 PIE", "3.00")), "\x02W", rec('W', 12, amount("TOTAL", "3.00"))}));
    EXPECT_TRUE(sink.take().empty());
}

TEST_F(Pan, Model70FinishesOnRow12AndNumbersTo999)
{
    use(&PAN_ZVPAN70);
    send(packet({rec('C', 0)}));
    sink.take();
    // Erasing row 11 must leave the order open; only the erase of row 12 ends it.
    send(packet({rec('E', 11)}));
    EXPECT_EQ(g_feed.order_open, 1);
    send(packet({rec('E', 12)}));
    EXPECT_EQ(g_feed.order_open, 0);
    // Sets the last number before the wrap, so the next order gets 1, not 1000 or 0. The second C
    // arrives while that order is open and must not use up another number.
    g_feed.order_no = 999;
    send(packet({rec('C', 0)}));
    EXPECT_EQ(g_feed.order_no, 1);
    send(packet({rec('C', 0)}));
    EXPECT_EQ(g_feed.order_no, 1);
}

// The screen rows a packet left in the Frame, "row:kind qty price text"
// each, and the tax and total read.
std::string screen_state()
{
    // Blank rows are left out, so an untouched screen reads just "tax 0 total 0". "16:9 1 0 X.; "
    // means row 16, kind 9, quantity 1, price 0, text "X.".
    std::string out;
    for (int i = 0; i < g_feed.frame_lines; i++) {
        const SCREEN_ITEM &l = g_feed.frame[i];
        if (l.kind || l.qty || l.price || l.text[0])
            out += std::to_string(i + 1) + ":" + std::to_string(l.kind) + " " + std::to_string(l.qty) + " " +
                   std::to_string(l.price) + " " + l.text + "; ";
    }
    return out + "tax " + std::to_string(g_feed.tax) + " total " + std::to_string(g_feed.total);
}

// A row's missing text reads as blanks: a short row is an empty line and
// a row is read as far as it goes; odd packets open, close and answer
// nothing. The rows each packet leaves, per model (the others: none).
TEST_F(Pan, ShortAndOddPacketsAreReadAsBlanks)
{
    // A model absent from rows is expected to show an empty screen, so a new case must name each
    // model on which its packet leaves something.
    struct Case {
        const char *packet;
        std::map<std::string, std::string> rows;
    } cases[] = {
        {"\x02\x03", {}},
        {"\x02W\x03", {}},
        {"\x02W1\x03", {}},
        {"\x02W01\x03", {}},
        {"\x02W0101\x03", {}},
        {"\x02~\x03", {}},
        {"\x02~O\x03", {}},
        // Row 16 exists on the 16-line screens only, where alone it is a discount.
        {"\x02W16011 X.\x03", {{"zvpan90", "16:9 1 0 X.; "}}},
        // The tax row (zvpan90) or an amount row: a lone point is no amount.
        {"\x02W1101.\x03", {}},
        // A lone "-" is text where the layout reads text from the first column.
        {"\x02W0101-\x02\x03", {{"zvpan90", "1:6 1 0 -; "}, {"zvpan75w", "1:1 1 0 -; "}, {"zvpan70", "1:1 1 0 -; "}}},
    };
    for (const PAN_MODEL *m : {&PAN_ZVPAN90, &PAN_ZVPAN75W, &PAN_ZVPAN75A, &PAN_ZVPAN55, &PAN_ZVPAN70}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(m->name) + " " + testing::PrintToString(std::string(c.packet)));
            // Runs for every packet, so a row left by the previous case can't pass for this one's
            // result.
            use(m);
            // Opens the order by its flag alone, without a start command, so that rows are not
            // dropped and the check below shows whether the packet itself closed it.
            g_feed.order_open = 1;
            send(c.packet);
            auto rows = c.rows.find(m->name);
            EXPECT_EQ(screen_state(), (rows == c.rows.end() ? "" : rows->second) + "tax 0 total 0");
            EXPECT_EQ(g_feed.order_open, 1);
            for (const std::string &r : sink.take())
                EXPECT_NE(r, "?") << "only order records: no reply to a broken command";
        }
    }
    // Empties the command table, so no model's commands stay behind for a test that runs later in
    // this process.
    clear_commands();
}
} // namespace
