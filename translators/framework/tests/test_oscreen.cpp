// OrderScreen: consolidation, condiments, the records one update sends.
#include "translators/framework/oscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

#include "translators/framework/tests/cod_sink.h"

namespace {
using Lines = std::vector<std::string>;

// Zeroing the whole struct first and copying at most one byte less than the field leaves the text
// terminated however long it is; longer text is cut.
SCREEN_ITEM line(int kind, int qty, int price, const char *text, int replace = 0)
{
    SCREEN_ITEM it{};
    it.kind = kind;
    it.qty = qty;
    it.price = price;
    it.replace = replace;
    strncpy(it.text, text, sizeof it.text - 1);
    return it;
}

// Order 7 is open in each test with consolidation on. The screen model is global, so the order is
// cleared at the end to keep its lines out of the next test. Expected strings read: record type,
// order, item number, quantity, price, text.
struct OScreen : ::testing::Test {
    CodSink sink;
    void SetUp() override
    {
        g_consolidate = 1;
        start_new_order(7);
        // Starting an order sends records of its own (types 4 and 17); they are dropped here so
        // that a test sees just what it causes.
        sink.take();
    }
    void TearDown() override { clear_order(); }
    void item(int qty, int price, const char *text, int replace = 0)
    {
        SCREEN_ITEM it = line(1, qty, price, text, replace);
        order_item(&it);
    }
    void condiment(int qty, int price, const char *text, int replace = 0)
    {
        SCREEN_ITEM it = line(6, qty, price, text, replace);
        item_condiment(&it);
    }
    // The lines of one update between the opening CLEAR_ORDER and TAX/TOTAL.
    Lines update()
    {
        // The sink must be empty of earlier records before this call, since the first record taken
        // has to be the CLEAR_ORDER. That one and the closing TAX and TOTAL are checked and cut
        // off: five records come back as two lines.
        update_order_screen();
        Lines all = sink.take();
        EXPECT_GE(all.size(), 3u);
        EXPECT_EQ(all.front(), "17 o7 i0 q0 p0 --unknown--");
        EXPECT_EQ(all[all.size() - 2].substr(0, 2), "2 ");
        EXPECT_EQ(all.back().substr(0, 2), "3 ");
        return Lines(all.begin() + 1, all.end() - 2);
    }
};

TEST_F(OScreen, ConsolidationMergesIdenticalLinesOnlyWhenOn)
{
    item(1, 100, "FRIES");
    item(1, 100, "FRIES");
    // Merging adds up both quantity and price: twice 1 at 100 gives q2 p200 under one item number.
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q2 p200 FRIES"}));
    clear_order();
    g_consolidate = 0;
    item(1, 100, "FRIES");
    item(1, 100, "FRIES");
    // Drops whatever clearing the order has sent, which would otherwise stand before the
    // CLEAR_ORDER that update() expects first.
    sink.take();
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q1 p100 FRIES", "1 o7 i2 q1 p100 FRIES"}));
}

TEST_F(OScreen, CondimentsDecideWhetherLinesMerge)
{
    item(1, 300, "BURGER");
    condiment(1, 50, "CHEESE");
    item(1, 300, "BURGER");
    condiment(1, 0, "NO ONION");
    item(1, 300, "BURGER");
    condiment(1, 50, "CHEESE");
    // The first and third burgers match down to their condiment and merge across the one between
    // them. The merged line stands at the later place, so NO ONION is item 1, and the condiment is
    // summed too: q2 p100.
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q1 p300 BURGER", "6 o7 i1 q1 p0 NO ONION", "1 o7 i2 q2 p600 BURGER",
                               "6 o7 i2 q2 p100 CHEESE"}));
}

TEST_F(OScreen, ReplaceSupersedesWithoutAdding)
{
    item(1, 100, "COLA");
    item(2, 250, "COLA", 1);
    // The replacing line's own values stand, 2 at 250; adding would have given q3 p350.
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q2 p250 COLA"}));
}

TEST_F(OScreen, ZeroQuantityLinesAreSkippedButDiscountsAlwaysGoOut)
{
    item(0, 0, "NOTE");
    condiment(1, 0, "HIDDEN");
    SCREEN_ITEM d = line(1, 0, -150, "COUPON");
    item_discount(&d);
    EXPECT_EQ(d.kind, 9);
    item(1, 199, "SHAKE");
    // NOTE and its condiment are not sent, yet the line keeps its number: the coupon goes out as
    // i2, not i1. The coupon also has quantity 0 but is sent, because order_item's skipping does
    // not apply to kind 9, which order_item_discount sets in the caller's struct.
    EXPECT_EQ(update(), (Lines{"9 o7 i2 q0 p-150 COUPON", "1 o7 i3 q1 p199 SHAKE"}));
}

TEST_F(OScreen, TextIsTrimmedEmptyNamedAndHashesReplaced)
{
    item(1, 1, "  MEAL #2  ");
    item(1, 2, "   ");
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q1 p1 MEAL *2", "1 o7 i2 q1 p2 --unknown--"}));
}

TEST_F(OScreen, ReplacingCondimentOverwritesThePrefixMatch)
{
    item(1, 300, "BURGER");
    condiment(1, 0, "ADD");
    condiment(1, 40, "ADD BACON", 1);
    condiment(1, 10, "PICKLE", 1);
    // ADD is a prefix of ADD BACON, so it is overwritten, price included. PICKLE matches nothing
    // and is added as a new condiment despite its replace flag.
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q1 p300 BURGER", "6 o7 i1 q1 p40 ADD BACON", "6 o7 i1 q1 p10 PICKLE"}));
}

TEST_F(OScreen, CondimentAfterConsolidationSplitsOffTheUnitsLastOrdered)
{
    item(1, 300, "BURGER");
    item(1, 300, "BURGER");
    // This update merges the two burgers into one line of quantity 2, so the cheese that follows
    // has to take one unit out again: 2 at 600 becomes two lines of 1 at 300, with the cheese
    // under the second.
    update();
    condiment(1, 50, "CHEESE");
    g_consolidate = 0;
    EXPECT_EQ(update(), (Lines{"1 o7 i1 q1 p300 BURGER", "1 o7 i2 q1 p300 BURGER", "6 o7 i2 q1 p50 CHEESE"}));
}

TEST_F(OScreen, CondimentWithoutItemIsDropped)
{
    clear_order();
    sink.take();
    condiment(1, 10, "KETCHUP");
    EXPECT_EQ(update(), Lines{});
}

TEST_F(OScreen, EveryOrderRecordCarriesTheOrderNumber)
{
    item(1, 100, "TEA");
    // Tax and total are just stored here; their records (types 2 and 3) go out with the repaint,
    // after the item lines.
    order_tax(8);
    order_total(108);
    update_order_screen();
    finish_order(108);
    cancel_order();
    suggestive_sell(300);
    tender_order(7, 500);
    serve_order(7);
    EXPECT_EQ(sink.take(),
              (Lines{"17 o7 i0 q0 p0 --unknown--", "1 o7 i1 q1 p100 TEA", "2 o7 i0 q0 p8 --unknown--",
                     "3 o7 i0 q0 p108 --unknown--", "5 o7 i0 q0 p108 --unknown--", "14 o7 i0 q0 p0 --unknown--",
                     "17 o7 i0 q0 p0 --unknown--", "18 o7 i0 q0 p300 --unknown--", "55 o7 i0 q0 p500 --unknown--",
                     "66 o7 i0 q0 p0 --unknown--"}));
    start_new_order(8);
    EXPECT_EQ(sink.take(), (Lines{"4 o8 i0 q0 p0 --unknown--", "17 o8 i0 q0 p0 --unknown--"}));
}

TEST_F(OScreen, WithoutHubLinkNothingIsSentAndTheModelStillChanges)
{
    ZVCLIENT *hub = xlt_hub;
    xlt_hub = nullptr;
    item(1, 100, "TEA");
    update_order_screen();
    // The link is restored before the checks, so a failing ASSERT, which leaves the test at once,
    // cannot leave later code without it.
    xlt_hub = hub;
    EXPECT_TRUE(sink.take().empty());
    ASSERT_NE(g_oscreen.head, nullptr);
    EXPECT_STREQ(g_oscreen.head->item->text, "TEA");
}
// A hub link whose socket takes nothing and whose queue holds a little more
// than the reserve: a repaint that does not fit whole waits, never sent in
// part; the order's latest state goes out once the link has written (or
// before the finish), and the repaints in between are never sent.
struct Behind : OScreen {
    void SetUp() override
    {
        // The base set-up has to run first, while the socket still takes the records of the new
        // order.
        OScreen::SetUp();
        // Room for 4 * 13 = 52 frames above the reserve. Twelve repaints growing from 1 to 12
        // items need n + 3 records each, 114 in all, so ring(1, 12) must fall behind.
        sink.link.conf.tx_max = XLT_HUB_RESERVE + 4 * XLT_COD_FRAME * 13;
        int small = 1;
        setsockopt(sink.sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // Without this the filling loop below would block on the full socket instead of ending
        // when write() fails.
        fcntl(sink.sv[0], F_SETFL, O_NONBLOCK);
        const std::string junk(512, 'x'); // not frames: the reader skips them
        while (write(sink.sv[0], junk.data(), junk.size()) > 0) {
        }
    }
    void TearDown() override
    {
        // Order matters: emptying the link makes room, catching up queues the repaint held back,
        // and the second drain takes that out before the base class clears the order.
        drain(); // nothing waits for the next test
        OSCREEN_catch_up();
        drain();
        OScreen::TearDown();
    }
    // Every record the link holds, read as the hub would take them.
    Lines drain()
    {
        Lines all;
        // At least one round runs even with an empty queue, as records may already lie in the
        // socket. The limit of 1000 keeps a link that never empties from hanging the test.
        for (int i = 0; i < 1000 && (i == 0 || sink.link.tx_len > 0); i++) {
            Lines got = sink.take();
            all.insert(all.end(), got.begin(), got.end());
            ZVCLIENT_cork(&sink.link, 1); // uncorking writes what the socket takes
            ZVCLIENT_cork(&sink.link, 0);
        }
        // Collects what the last uncorking wrote after that round's take().
        Lines got = sink.take();
        all.insert(all.end(), got.begin(), got.end());
        return all;
    }
    // The repaints among records: "n" items of each whole one (CLEAR_ORDER,
    // items 1..n, TAX, TOTAL), "part" for anything else.
    static Lines repaints(const Lines &records)
    {
        Lines out;
        for (size_t i = 0; i < records.size(); i++) {
            if (records[i].rfind("17 ", 0) != 0)
                continue;
            size_t n = 0;
            while (i + 1 + n < records.size() && records[i + 1 + n].rfind("1 ", 0) == 0 &&
                   records[i + 1 + n].find(" ITEM" + std::to_string(n + 1)) != std::string::npos)
                n++;
            // The bound comes first so that a repaint cut off at the end of the records counts as
            // "part". CLEAR_ORDER, ITEM1, ITEM2, TAX, TOTAL gives "2"; without the TOTAL it gives
            // "part".
            bool whole = i + n + 2 < records.size() && records[i + n + 1].rfind("2 ", 0) == 0 &&
                         records[i + n + 2].rfind("3 ", 0) == 0;
            out.push_back(whole ? std::to_string(n) : "part");
        }
        return out;
    }
    // Repaints after each item, so the k-th repaint holds ITEM1 to ITEMk and its count tells which
    // one it was.
    void ring(int from, int to)
    {
        for (int i = from; i <= to; i++) {
            item(1, 100, ("ITEM" + std::to_string(i)).c_str());
            update_order_screen();
        }
    }
};

TEST_F(Behind, RepaintsWaitWholeAndTheLatestStateFollows)
{
    g_consolidate = 0;
    ring(1, 12);
    EXPECT_TRUE(OSCREEN_behind());
    // Draining alone does not send the held repaint; it yields the first few, "1", "2" and so on
    // without a gap, and "12" comes only after OSCREEN_catch_up().
    Lines seen = repaints(drain());
    OSCREEN_catch_up(); // the link has written: the latest state, whole
    Lines latest = repaints(drain());
    EXPECT_EQ(latest, Lines{"12"});
    EXPECT_FALSE(OSCREEN_behind());
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), 12u);
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], std::to_string(i + 1)) << "repaints sent before the link filled";
}

TEST_F(Behind, TheFinishComesAfterTheLatestState)
{
    g_consolidate = 0;
    ring(1, 12);
    ASSERT_TRUE(OSCREEN_behind());
    // Called while the link is still full and with no OSCREEN_catch_up() after it: finish_order
    // itself has to queue the held repaint ahead of its own record.
    finish_order(1200);
    Lines all = drain();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "5 o7 i0 q0 p1200 --unknown--");
    Lines seen = repaints(all);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "12");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "part"), 0);
    EXPECT_FALSE(OSCREEN_behind());
}
} // namespace
