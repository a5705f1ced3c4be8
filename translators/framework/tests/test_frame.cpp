// Frame and OrderList: block reconciliation, price matching, applying a screen.
#include "translators/framework/frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "translators/framework/oscreen.h"
#include "translators/framework/tests/cod_sink.h"

namespace {
// Checks how a stored order list is brought in line with the lines a POS screen shows. The first
// tests build a list and a frame in memory and call the comparison and price matching directly,
// judging the return value and the list left behind. The later ones run whole screens through the
// shared g_feed state and read the records that reach a socket pair in place of the hub. An order
// must be started before a screen is applied, which the fixture does for its tests.
SCREEN_ITEM L(const char *text, int qty = 1, int price = 100, int kind = 1)
{
    SCREEN_ITEM it{};
    it.kind = kind;
    it.qty = qty;
    it.price = price;
    strncpy(it.text, text, sizeof it.text - 1);
    return it;
}
SCREEN_ITEM C(const char *text, int qty, int price) { return L(text, qty, price, 6); }

using Items = std::vector<SCREEN_ITEM>;

// The context points into this object's own arrays, so a copied Lists would still work on the
// arrays of the one it was copied from. The frame size is passed apart from the frame lines, which
// lets a test set a screen height without filling any rows.
struct Lists {
    SCREEN_ITEM list[ORDERLIST_SIZE]{};
    SCREEN_ITEM frame[FRAME_MAX]{};
    COMPARE_CTX ctx{list, frame, ORDERLIST_SIZE, 0};
    Lists(const Items &l, const Items &f, int m)
    {
        for (size_t i = 0; i < l.size(); i++)
            list[i] = l[i];
        for (size_t i = 0; i < f.size(); i++)
            frame[i] = f[i];
        ctx.frame_size = m;
    }
    // "TEXT qty price" of the used list lines.
    std::vector<std::string> show() const
    {
        std::vector<std::string> out;
        // A line of kind 0 is unused and ends the list; the index bound covers a list that is
        // full.
        for (int i = 0; i < ORDERLIST_SIZE && list[i].kind; i++)
            out.push_back(std::string(list[i].text) + " " + std::to_string(list[i].qty) + " " +
                          std::to_string(list[i].price));
        return out;
    }
};

TEST(CompareLists, BlockReconciliationCases)
{
    struct Case {
        const char *name;
        Items list, frame;
        int result;
        std::vector<std::string> after;
    } cases[] = {
        {"scrolled by one",
         {L("A"), L("B"), L("C"), L("D")},
         {L("B"), L("C"), L("D"), L("E")},
         1,
         {"A 1 100", "B 1 100", "C 1 100", "D 1 100", "E 1 100"}},
        {"first screen line differs",
         {L("A"), L("B"), L("C"), L("D")},
         {L("X"), L("C"), L("D"), L("E")},
         2,
         {"A 1 100", "B 1 100", "C 1 100", "D 1 100", "E 1 100"}},
        {"no overlap",
         {L("A"), L("B"), L("C"), L("D")},
         {L("W"), L("X"), L("Y"), L("Z")},
         0,
         {"W 1 100", "X 1 100", "Y 1 100", "Z 1 100"}},
        {"last match wins",
         {L("A"), L("B"), L("A"), L("B")},
         {L("A"), L("B"), L("Q"), L("R")},
         1,
         {"A 1 100", "B 1 100", "A 1 100", "B 1 100", "Q 1 100", "R 1 100"}},
        {"quantity differs, no match", {L("A"), L("B", 2, 200)}, {L("B"), L("C")}, 0, {"B 1 100", "C 1 100"}},
    };
    // In the scrolled case B, C, D match from list index 1 and only E is appended. When the first
    // screen line differs, C and D still match, the result is 2, and the list keeps its B rather
    // than taking X. With no overlap the frame replaces the list. For A B A B against A B Q R the
    // match at index 2 counts, so Q and R follow the fourth line; matching at index 0 would have
    // lost the second pair.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Lists t(c.list, c.frame, int(c.frame.size()));
        EXPECT_EQ(CompareLists(&t.ctx), c.result);
        EXPECT_EQ(t.show(), c.after);
    }
}

TEST(CompareLists, RefusesBadContexts)
{
    Lists t({L("A")}, {L("A")}, 1);
    // In turn: no list, no frame, a list size of 0, a frame size of 0, and a list of 2 lines that
    // is shorter than its frame of 3.
    COMPARE_CTX bad[] = {{nullptr, t.frame, 100, 1},
                         {t.list, nullptr, 100, 1},
                         {t.list, t.frame, 0, 1},
                         {t.list, t.frame, 100, 0},
                         {t.list, t.frame, 2, 3}};
    for (auto &ctx : bad)
        EXPECT_EQ(CompareLists(&ctx), 0);
    EXPECT_EQ(t.show(), (std::vector<std::string>{"A 1 100"}));
}

TEST(CompareLists, BlockNearTheListEndStaysInside)
{
    Lists t({}, {}, 4);
    for (int i = 0; i < ORDERLIST_SIZE; i++)
        t.list[i] = L(std::to_string(i).c_str());
    // The first two frame lines match the list at indexes 98 and 99, so NEW and NEWER would fall
    // at 100 and 101, past the end. The match still counts as 1, and the last lines must stay as
    // they were.
    t.frame[0] = L("98");
    t.frame[1] = L("99");
    t.frame[2] = L("NEW");
    t.frame[3] = L("NEWER");
    EXPECT_EQ(CompareLists(&t.ctx), 1);
    EXPECT_STREQ(t.list[98].text, "98");
    EXPECT_STREQ(t.list[99].text, "99");
}

TEST(PriceMatching, RemoveAndAddOffScreenLines)
{
    // A price covers the line's whole quantity, and a condiment belongs to the item above it. One
    // burger with cheese is therefore 300 / 2 + 100 / 2 = 200, which is why an amount of 200 takes
    // one off and 400 takes both lines away.
    const Items order = {L("BURGER", 2, 300), C("CHEESE", 2, 100), L("X", 1, 111), L("Y", 1, 222), L("Z", 1, 333)};
    struct Case {
        const char *name;
        Items list;
        int amount;
        int add;
        int result;
        std::vector<std::string> after;
    } cases[] = {
        {"one of two removed", order, 200, 0, 1, {"BURGER 1 150", "CHEESE 1 50", "X 1 111", "Y 1 222", "Z 1 333"}},
        {"both removed", order, 400, 0, 1, {"X 1 111", "Y 1 222", "Z 1 333"}},
        {"no line at that price", order, 170, 0, 0, {"BURGER 2 300", "CHEESE 2 100", "X 1 111", "Y 1 222", "Z 1 333"}},
        {"identical prices",
         {L("A", 1, 150), L("B", 1, 150), L("Y"), L("Z")},
         150,
         0,
         0,
         {"A 1 150", "B 1 150", "Y 1 100", "Z 1 100"}},
        {"same text twice: the later one",
         {L("A", 1, 150), L("A", 1, 150), L("Y"), L("Z")},
         150,
         0,
         1,
         {"A 1 150", "Y 1 100", "Z 1 100"}},
        {"zero quantity lines are passed over",
         {L("NOTE", 0, 150), L("A", 1, 150), L("Y"), L("Z")},
         150,
         0,
         1,
         {"NOTE 0 150", "Y 1 100", "Z 1 100"}},
        {"added back", order, 200, 1, 1, {"BURGER 3 450", "CHEESE 3 150", "X 1 111", "Y 1 222", "Z 1 333"}},
        // A condiment quantity of 0 or less is none, and a saturated price is
        // divided in 64 bits (INT32_MIN / -1 ended the program).
        {"condiment of quantity -1 at a saturated price",
         {L("BURGER", 2, 1000), C("CHEESE", -1, INT32_MIN), C("BACON", 2, INT32_MAX), L("Y"), L("Z")},
         499,
         0,
         1,
         {"BURGER 1 500", "CHEESE -1 -1073741824", "BACON 1 1073741823", "Y 1 100", "Z 1 100"}},
        {"empty list", {}, 100, 0, 0, {}},
    };
    // Two different texts at 150 leave the choice open, so nothing is removed. In the saturated
    // case the cheese has no usable quantity and its price is shared over the 2 burgers: 500 -
    // 1073741824 + 1073741823 = 499. Its quantity stays at -1 while its price is halved.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Lists t(c.list, {}, 2);
        int r = c.add ? add_by_price(&t.ctx, c.amount) : remove_by_price(&t.ctx, c.amount);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(t.show(), c.after);
    }
}

TEST(PriceMatching, RemovalBelowZeroAndEmptyAdditionAreRefused)
{
    Lists t({L("A", 1, 100), L("Y"), L("Z")}, {}, 2);
    SCREEN_ITEM two = L("A", 2, 200), none = L("A", 0, 0);
    // Taking 2 from a line of quantity 1 would go below zero, and adding a quantity of 0 changes
    // nothing; both return 0 and leave the list alone.
    EXPECT_EQ(remove_from_order_list(&t.ctx, &t.list[0], &two), 0);
    EXPECT_EQ(add_to_order_list(&t.ctx, &t.list[0], &none), 0);
    EXPECT_EQ(t.show(), (std::vector<std::string>{"A 1 100", "Y 1 100", "Z 1 100"}));
}

// Applying screens of a 4-line Frame through the order model.
struct Apply : ::testing::Test {
    // Built before SetUp runs, so the hub link is already in place when the order is started
    // there.
    CodSink sink;
    void SetUp() override
    {
        g_consolidate = 1;
        SCREENFEED_init(4, 100, APPLY_PLAIN);
        start_order_cmd();
        // Discards what starting the order sent, so that a test sees only the records of its own
        // screens.
        sink.take();
    }
    void screen(const Items &rows, int tax, int total)
    {
        // Clears the rows of the previous screen first; a shorter screen would otherwise keep its
        // old lower lines.
        memset(g_feed.frame, 0, sizeof g_feed.frame);
        for (size_t i = 0; i < rows.size(); i++)
            g_feed.frame[i] = rows[i];
        g_feed.tax = tax;
        g_feed.total = total;
        apply_frame();
    }
};

TEST_F(Apply, PartialScreenIsCopiedAndSentWithTwoClears)
{
    screen({L("A", 1, 100), C("SALT", 1, 0)}, 8, 108);
    // The first number is the record type: two of type 17 come before the lines, then the item and
    // its condiment under the same item id 1, then tax 8 as type 2 and total 108 as type 3.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"17 o1 i0 q0 p0 --unknown--", "17 o1 i0 q0 p0 --unknown--",
                                                     "1 o1 i1 q1 p100 A", "6 o1 i1 q1 p0 SALT",
                                                     "2 o1 i0 q0 p8 --unknown--", "3 o1 i0 q0 p108 --unknown--"}));
}

TEST_F(Apply, ScrolledScreenWithAnOffScreenRemovalIsSettledByPrice)
{
    // The lines add up to 300 + 110 + 120 + 130 = 660. After the scroll the list with E appended
    // would come to 800 against a total of 650; the missing 150 is the price of one A, so A drops
    // to 1 at 150 although it is no longer on the screen.
    screen({L("A", 2, 300), L("B", 1, 110), L("C", 1, 120), L("D", 1, 130)}, 0, 660);
    // Scrolled by one; meanwhile one A (150) was taken off above the screen.
    screen({L("B", 1, 110), L("C", 1, 120), L("D", 1, 130), L("E", 1, 140)}, 0, 650);
    Lists shown({}, {}, 0);
    memcpy(shown.list, g_feed.list, sizeof shown.list);
    EXPECT_EQ(shown.show(), (std::vector<std::string>{"A 1 150", "B 1 110", "C 1 120", "D 1 130", "E 1 140"}));
}

TEST_F(Apply, OrderNumbersWrapAndSecondStartIsIgnored)
{
    // The fixture has already started order 1, so this start must not move the number on.
    start_order_cmd();
    EXPECT_EQ(g_feed.order_no, 1);
    // After 99 the next order is number 1 again; the finish in between is needed because a start
    // is ignored while an order is open.
    g_feed.order_no = 99;
    finish_order_cmd();
    start_order_cmd();
    EXPECT_EQ(g_feed.order_no, 1);
    sink.take();
    finish_order_cmd();
    // The order is already closed, so the second finish sends nothing and a single type 5 record
    // is expected.
    finish_order_cmd();
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"5 o1 i0 q0 p0 --unknown--"}));
}
} // namespace
