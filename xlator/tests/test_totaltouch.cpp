// The TotalTouch POS kind: fixed-width records in, the whole order out after
// every change.
#include <gtest/gtest.h>

#include "xlator/tests/kind_harness.h"
#include "xlator/tests/line_messages.h"
#include "xlator/totaltouch.h"

namespace {

using Texts = std::vector<std::string>;

// The amounts add up as on a real order: 299 + 24 tax is 323, then 299 + 135 + 35 is 469. The
// modifier costs nothing and repeats the totals before it. The 57 in the finish message appears in
// none of the expected records.
const std::string SESSION = tt_start() + tt_item(1, 299, "BURGER", 24, 323, 1) +
                            tt_modifier(1, 0, "NO ONION", 24, 323, 1, 1) + tt_item(1, 135, "FRIES", 35, 469, 2) +
                            tt_finish(57, 35, 469);

// Each change resends the order from a clear record on, so the groups grow: one line, then two,
// then three, each closed by the tax and total of the message that caused it. The finish sends no
// list again, only its total. The # stands for the order number, which numbered() fills in.
const Texts SESSION_RECORDS = {
    "start # -",
    "clear # b",
    "item # b 1 299 BURGER",
    "tax # b 24",
    "total # - 323",
    "clear # b",
    "item # b 1 299 BURGER",
    "mod # b 1 0 NO ONION",
    "tax # b 24",
    "total # - 323",
    "clear # b",
    "item # b 1 299 BURGER",
    "mod # b 1 0 NO ONION",
    "item # b 1 135 FRIES",
    "tax # b 35",
    "total # - 469",
    "finish # - 469",
};

TEST(TotalTouch, EveryRecordOfAnOrderCarriesItsNumber)
{
    // Feeding single bytes checks that a message split over many reads is put together again and
    // gives the same records as one write.
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte at a time" : "one write");
        KindHarness k(TOTALTOUCH_create);
        // Both arms of a conditional must agree in type, hence the cast of feed's result to void.
        bytewise ? k.feed_bytewise(SESSION) : (void)k.feed(SESSION);
        Texts got = k.take();
        // The number is read from the start record because the test does not fix where counting
        // begins.
        int n = started_number(got);
        EXPECT_GT(n, 0);
        EXPECT_EQ(got, numbered(SESSION_RECORDS, n));
        // The next order has the next number, whatever the POS's finish says.
        k.feed(SESSION);
        // The same harness is used again, so the count carries on from the first order.
        EXPECT_EQ(k.take(), numbered(SESSION_RECORDS, n + 1));
    }
}

// A stray start byte, or a message cut before its end, costs only itself:
// the order that follows is read whole, and the loss is logged once.
TEST(TotalTouch, ABrokenMessageCostsOnlyItself)
{
    // The three prefixes are a lone start byte, two in a row, and an item message cut inside its
    // description. The start byte of SESSION is what ends each of them, and two start bytes still
    // give a single log line.
    for (const std::string &broken :
         {std::string("\x02"), std::string("\x02\x02"), tt_start().substr(0, 1) + "\x11  1 BURG"}) {
        KindHarness k(TOTALTOUCH_create);
        EXPECT_EQ(problems(k.feed_logged(broken + SESSION)),
                  (Texts{"ERROR: unfinished POS message dropped: a new message began before its end"}));
        Texts got = k.take();
        EXPECT_EQ(got, numbered(SESSION_RECORDS, started_number(got)));
    }
}

TEST(TotalTouch, Records)
{
    // Kept in a variable so that the message and its expected log are cut from the same bytes.
    // substr(1, 61) drops the first byte and keeps the command byte with 60 more; the log shows
    // the command as <0x10>, then those 60 bytes from index 2.
    const std::string MODIFIER = tt_modifier(1, 0, "X", 0, 0, 1, 1);
    struct Case {
        const char *name;
        std::string messages; // after the order start
        Texts records;        // every record sent for them
        Texts log;
    };
    // Tax and total are taken from each message and not summed from the lines: the COLA at 100
    // with tax 8 reports the 108 it was sent with. A rejected message sends no records, and the
    // log quotes it with control bytes as <0xNN>. The literal "\x12" stands apart from "A\x01"
    // because a hex escape would otherwise swallow the A.
    const std::vector<Case> cases = {
        {"a negative price has 8 columns and the description 25",
         tt_item(1, -50, "COUPON", 0, -50, 3),
         {"clear # b", "item # b 1 -50 COUPON", "tax # b 0", "total # - -50"},
         {}},
        {"deleting an item deletes its modifiers",
         tt_item(1, 299, "BURGER", 0, 299, 1) + tt_modifier(1, 0, "NO ONION", 0, 299, 1, 1) +
             tt_item(1, 100, "COLA", 0, 399, 2) + tt_delete(0, 100, 1),
         {"clear # b", "item # b 1 299 BURGER", "tax # b 0", "total # - 299", "clear # b", "item # b 1 299 BURGER",
          "mod # b 1 0 NO ONION", "tax # b 0", "total # - 299", "clear # b", "item # b 1 299 BURGER",
          "mod # b 1 0 NO ONION", "item # b 1 100 COLA", "tax # b 0", "total # - 399", "clear # b",
          "item # b 1 100 COLA", "tax # b 0", "total # - 100"},
         {}},
        {"a deleted free item is gone from the list",
         tt_item(1, 0, "WATER", 0, 0, 1) + tt_item(1, 100, "COLA", 0, 100, 2) + tt_delete(0, 100, 1),
         {"clear # b", "item # b 1 0 WATER", "tax # b 0", "total # - 0", "clear # b", "item # b 1 0 WATER",
          "item # b 1 100 COLA", "tax # b 0", "total # - 100", "clear # b", "item # b 1 100 COLA", "tax # b 0",
          "total # - 100"},
         {}},
        {"fields are read by their columns: a total of 7 then an item id of 3 digits",
         tt_item(1, 100, "COLA", 8, 108, 123),
         {"clear # b", "item # b 1 100 COLA", "tax # b 8", "total # - 108"},
         {}},
        {"description without surrounding spaces",
         tt_item(2, 398, "  COLA  ", 0, 398, 4),
         {"clear # b", "item # b 2 398 COLA", "tax # b 0", "total # - 398"},
         {}},
        {"ignored commands", stx("\x14") + stx("\x21"), {}, {}},
        {"a short item",
         stx("\x11  1"),
         {},
         {"ERROR: malformed menu item command.", "ERROR processing: \"<0x11>  1\""}},
        {"a modifier without its modifier id",
         stx(MODIFIER.substr(1, 61)),
         {},
         {"ERROR: malformed modifier item command.", "ERROR processing: \"<0x10>" + MODIFIER.substr(2, 60) + "\""}},
        {"a bad number",
         stx("\x17 x"),
         {},
         {"ERROR: malformed menu item delete command.", "ERROR processing: \"<0x17> x\""}},
        {"an unknown command",
         stx("\x12"
             "A\x01"),
         {},
         {"ERROR processing: \"<0x12>A<0x01>\""}},
        {"a finish without its totals",
         stx("\x15 57"),
         {},
         {"ERROR: malformed order finish command.", "ERROR processing: \"<0x15> 57\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KindHarness k(TOTALTOUCH_create, "no");
        k.feed(tt_start());
        // Taking the records here also removes the start record, so a case lists only what its own
        // messages send.
        int n = started_number(k.take());
        EXPECT_EQ(problems(k.feed_logged(c.messages)), c.log);
        EXPECT_EQ(k.take(), numbered(c.records, n));
    }
}

TEST(TotalTouch, NothingWithoutAnOpenOrder)
{
    KindHarness k(TOTALTOUCH_create);
    // The last message is malformed, yet it must log nothing either: without an open order a
    // message is ignored before its fields are judged.
    std::string lines = tt_item(1, 100, "COLA", 0, 100, 1) + tt_modifier(1, 0, "X", 0, 0, 1, 1) + tt_delete(0, 0, 1) +
                        tt_finish(1, 0, 0) + stx("\x11 bad");
    EXPECT_EQ(problems(k.feed_logged(lines)), Texts{});
    EXPECT_EQ(k.take(), Texts{});
    // A finish closes the order.
    k.feed(tt_start() + tt_finish(5, 0, 0) + lines);
    // Just the start and the finish; the second finish inside lines adds no record.
    EXPECT_EQ(k.take().size(), 2u);
}

TEST(TotalTouch, OverlongMessageIsDroppedAndTheNextOneRead)
{
    KindHarness k(TOTALTOUCH_create);
    int result = 0;
    // The 1100 digits overflow the message buffer in the middle of an open order. The order
    // survives, and the item behind them is added to it.
    Texts log = k.feed_logged(tt_start() + stx("\x11" + std::string(1100, '1')) + tt_item(1, 5, "A", 0, 5, 1), &result);
    ASSERT_EQ(problems(log).size(), 1u);
    EXPECT_TRUE(placed_message(problems(log)[0], "totaltouch", "Buffer overflow encountered.")) << problems(log)[0];
    // The call reports the failure even though the message after the overlong one was read.
    EXPECT_NE(result, 0);
    Texts got = k.take();
    EXPECT_EQ(got,
              numbered({"start # -", "clear # b", "item # b 1 5 A", "tax # b 0", "total # - 5"}, started_number(got)));
}

TEST(TotalTouch, AnOrderHoldsAtMost200Lines)
{
    KindHarness k(TOTALTOUCH_create);
    k.feed(tt_start());
    // Without this the start record would be counted with the first item's records.
    k.take();
    Texts log;
    for (int i = 0; i < 201; i++) {
        for (const std::string &l : problems(k.feed_logged(tt_item(1, 1, "I", 0, i + 1, i % 1000))))
            log.push_back(l);
        Texts got = k.take();
        ASSERT_FALSE(got.empty());
        // Each list is its lines plus clear, tax and total: 4 records after the first item, 203
        // after the 200th. The 201st is refused, but the list is sent again with 200 lines, so the
        // count stays 203.
        EXPECT_EQ(got.size(), (size_t)std::min(i + 1, 200) + 3);
    }
    // One line in the whole run shows that the limit is 200 inclusive and that only the item past
    // it is reported.
    EXPECT_EQ(log, (Texts{"ERROR: Attempt to store more than 200 items"}));
}

} // namespace
