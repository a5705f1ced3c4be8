// The Xpient text POS kind: colon-separated records in, the whole order out
// 0.1 s after the last record of a burst and at once at the finish.
#include <gtest/gtest.h>

#include "xlator/tests/kind_harness.h"
#include "xlator/tests/line_messages.h"
#include "xlator/xpient_text.h"

namespace {

using Texts = std::vector<std::string>;

// An item is quantity, description, price and id; a modifier has the id of its item before its
// own. The last record is subtotal, tax and total: 2.99 + 1.35 = 4.34, and with 0.35 tax 4.69.
const std::string BURST = xt_start() + xt('\x11', "1:BURGER:2.99:1") + xt('\x12', "1:NO ONION:0:1:1") +
                          xt('\x11', "1:FRIES:1.35:2") + xt('#', "4.34:0.35:4.69");

// What the burst yields after its start record, which is sent at once. numbered puts the order
// number in place of #; b marks the records of the batch, and the total, which closes it, has a
// dash instead.
const Texts BURST_RECORDS = {"clear # b",  "item # b 1 299 BURGER", "mod # b 1 0 NO ONION", "item # b 1 135 FRIES",
                             "tax # b 35", "total # - 469"};

TEST(XpientText, OneListAfterTheBurstAndTheFinish)
{
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte at a time" : "one write");
        KindHarness k(XPIENT_TEXT_create);
        // The cast gives both arms of the conditional the type void, as the language requires when
        // one of them has it.
        bytewise ? k.feed_bytewise(BURST) : (void)k.feed(BURST);
        Texts start = k.take();
        ASSERT_EQ(start.size(), 1u);
        int n = started_number(start);
        EXPECT_EQ(start, numbered({"start # -"}, n));
        EXPECT_EQ(k.take_after_timers(6), numbered(BURST_RECORDS, n));
        // The finish sends the list at once, then the finish.
        k.feed(xt('\x11', "1:COLA:1.00:3") + xt_finish());
        // COLA is added but no new tax and total record came, so the amounts of the burst stand:
        // 4.69 in the total and in the finish.
        Texts expected = {"clear # b",
                          "item # b 1 299 BURGER",
                          "mod # b 1 0 NO ONION",
                          "item # b 1 135 FRIES",
                          "item # b 1 100 COLA",
                          "tax # b 35",
                          "total # - 469",
                          "finish # - 469"};
        EXPECT_EQ(k.take(), numbered(expected, n));
        // The finish has to cancel the 0.1 s wait that COLA began, or the list would go out a
        // second time. Waiting 0.3 s gives such a repeat time to show.
        EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
        // The next order: its start carries the next number too.
        k.feed(xt_start() + xt_finish());
        EXPECT_EQ(k.take(), numbered({"start # -", "clear # b", "tax # b 0", "total # - 0", "finish # - 0"}, n + 1));
    }
}

// A stray start byte, or a message cut before its end, costs only itself:
// the order that follows is read whole, and the loss is logged once.
TEST(XpientText, ABrokenMessageCostsOnlyItself)
{
    // A lone start byte, then the first six bytes of an item. The loss is noticed only when the
    // start byte of the burst arrives, and that same byte must begin the new message.
    for (const std::string &broken : {std::string("\x02"), xt('\x11', "1:BURGER:2.99:1").substr(0, 6)}) {
        KindHarness k(XPIENT_TEXT_create);
        EXPECT_EQ(problems(k.feed_logged(broken + BURST)),
                  (Texts{"ERROR: unfinished POS message dropped: a new message began before its end"}));
        Texts start = k.take();
        ASSERT_EQ(start.size(), 1u);
        EXPECT_EQ(k.take_after_timers(6), numbered(BURST_RECORDS, started_number(start)));
    }
}

TEST(XpientText, Records)
{
    struct Case {
        const char *name;
        std::string messages; // after the order start
        Texts lines;          // of the list sent 0.1 s later, or none
        Texts log;
    };
    // Prices are rounded to cents with halves away from zero: 2.675 gives 268 and -0.125 gives
    // -13. The double nearest to 2.675 lies just below it, so rounding that value would give 267.
    // Deletes go by id: 0x17 takes the item's, 0x10 the item's and the modifier's, so 1:7 removes
    // CHEESE but not BACON. The quantity does not multiply the price: 3 of C at 1.5 go out as 150.
    const std::vector<Case> cases = {
        {"deleting an item leaves its modifiers",
         xt('\x11', "1:BURGER:2.99:1") + xt('\x12', "1:CHEESE:0.30:1:7") + xt('\x11', "1:COLA:1:2") + xt('\x17', "1"),
         {"mod # b 1 30 CHEESE", "item # b 1 100 COLA"},
         {}},
        {"deleting a modifier",
         xt('\x11', "1:BURGER:2.99:1") + xt('\x12', "1:CHEESE:0.30:1:7") + xt('\x12', "1:BACON:1:1:8") +
             xt('\x10', "1:7"),
         {"item # b 1 299 BURGER", "mod # b 1 100 BACON"},
         {}},
        {"a long description is cut, not refused",
         xt('\x11', "1:" + std::string(40, 'D') + ":1:1"),
         {"item # b 1 100 " + std::string(31, 'D')},
         {}},
        {"amounts are exact",
         xt('\x11', "1:A:2.675:1") + xt('\x11', "1:B:-0.125:2") + xt('\x11', "3: C :1.5:3"),
         {"item # b 1 268 A", "item # b 1 -13 B", "item # b 3 150 C"},
         {}},
        {"ignored records", xt('\x16') + stx("1OCS_ENABLE") + xt('\x11', "1:A:1:1"), {"item # b 1 100 A"}, {}},
        {"a malformed record cancels the pending list; the next good one sends it",
         xt('\x11', "1:A:1:1") + xt('\x11', "1::1:2") + xt('\x11', "x:B:1:3"),
         {},
         {"ERROR: malformed menu item command.", "ERROR processing: \"<0x11>1::1:2\"",
          "ERROR: malformed menu item command.", "ERROR processing: \"<0x11>x:B:1:3\""}},
        {"malformed records",
         xt('\x12', "1:A:1:1") + xt('\x17', "") + xt('\x10', "1") + xt('#', "1:2") + xt('\x07', "1"),
         {},
         {"ERROR: malformed modifier item command.", "ERROR processing: \"<0x12>1:A:1:1\"",
          "ERROR: malformed menu item delete command.", "ERROR processing: \"<0x17>\"",
          "ERROR: malformed modifier delete command.", "ERROR processing: \"<0x10>1\"",
          "ERROR: malformed tax & total command.", "ERROR processing: \"#1:2\"", "ERROR processing: \"<0x07>1\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KindHarness k(XPIENT_TEXT_create);
        k.feed(xt_start());
        int n = started_number(k.take());
        EXPECT_EQ(problems(k.feed_logged(c.messages)), c.log);
        // No lines means silence: a malformed record stops the wait, although items stored before
        // it are kept.
        if (c.lines.empty()) {
            EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
            continue;
        }
        Texts expected = {"clear # b"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("tax # b 0");
        expected.push_back("total # - 0");
        EXPECT_EQ(k.take_after_timers(expected.size()), numbered(expected, n));
    }
}

TEST(XpientText, MalformedThenGoodRecordSendsTheList)
{
    KindHarness k(XPIENT_TEXT_create);
    k.feed(xt_start() + xt('\x11', "1:A:1:1") + xt('\x11', "bad"));
    int n = started_number(k.take());
    EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
    // A good record of another kind starts the wait again, and the list still holds A from before
    // the bad one: 1.00 + 0.08 = 1.08.
    k.feed(xt('#', "1:0.08:1.08"));
    EXPECT_EQ(k.take_after_timers(4), numbered({"clear # b", "item # b 1 100 A", "tax # b 8", "total # - 108"}, n));
}

TEST(XpientText, NothingWithoutAnOpenOrder)
{
    KindHarness k(XPIENT_TEXT_create);
    // Before an order start the records are ignored, so even the malformed one leaves no message.
    EXPECT_EQ(problems(k.feed_logged(xt('\x11', "1:A:1:1") + xt('\x11', "bad") + xt_finish())), Texts{});
    EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
}

TEST(XpientText, OverlongMessageIsDroppedAndTheNextOneRead)
{
    KindHarness k(XPIENT_TEXT_create);
    int result = 0;
    Texts log = k.feed_logged(xt_start() + stx("\x11" + std::string(1100, '1')) + xt('\x11', "1:A:1:1"), &result);
    ASSERT_EQ(problems(log).size(), 1u);
    EXPECT_TRUE(placed_message(problems(log)[0], "xpient_expl", "Buffer overflow encountered."));
    // The result tells of the loss although the next message in the same feed was read and its
    // list is sent.
    EXPECT_NE(result, 0);
    // Five records, as the start was not taken off the link beforehand.
    Texts got = k.take_after_timers(5);
    EXPECT_EQ(
        got, numbered({"start # -", "clear # b", "item # b 1 100 A", "tax # b 0", "total # - 0"}, started_number(got)));
}

TEST(XpientText, AnOrderHoldsAtMost200Lines)
{
    KindHarness k(XPIENT_TEXT_create);
    std::string order = xt_start();
    // The ids run from 0 to 200, so no item repeats an earlier one and the 201st needs a line of
    // its own.
    for (int i = 0; i < 201; i++)
        order += xt('\x11', "1:I:0.01:" + std::to_string(i));
    EXPECT_EQ(problems(k.feed_logged(order)), (Texts{"ERROR: Attempt to store more than 200 items"}));
    // The start, then clear, 200 items, tax and total. Unlike a malformed record, the refused item
    // does not hold back the list.
    Texts got = k.take_after_timers(1 + 203);
    EXPECT_EQ(std::count(got.begin(), got.end(), "item " + std::to_string(started_number(got)) + " b 1 1 I"), 200);
}

} // namespace
