// The Focus POS kind: messages in, acknowledgements and order records out.
#include <gtest/gtest.h>

#include "xlator/focus.h"
#include "xlator/tests/focus_messages.h"
#include "xlator/tests/kind_harness.h"

namespace {

using Texts = std::vector<std::string>;

// What every case begins with: an open order and its start record.
std::string order_start() { return focus("SO"); }

// The records of a list are held back until the burst is over, while acknowledgements and the
// start record go out during the feed. The amounts add up: 299 + 135 + 35 tax = 469, which the
// finish record repeats.
TEST(Focus, OrderIsRebuiltAfterTheBurstAndFinished)
{
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "one byte at a time" : "one write");
        KindHarness k(FOCUS_create);
        std::string burst = order_start() + focus_line("AI", 1, 1, 299, 24, 323, "BURGER") +
                            focus_line("AM", 101, 1, 0, 24, 323, "NO ONION") +
                            focus_line("AI", 2, 1, 135, 35, 469, "FRIES");
        // Feeding single bytes must give the same records as one write, so neither message borders
        // nor the burst may depend on how the input is cut. The cast gives both branches the type
        // void.
        bytewise ? k.feed_bytewise(burst) : (void)k.feed(burst);
        // Every message is acknowledged at once; the list follows the burst.
        EXPECT_EQ(k.take(), (Texts{"ack", "start 0 -", "ack", "ack", "ack"}));
        EXPECT_EQ(k.take_after_timers(6), (Texts{"clear 0 b", "item 0 b 1 299 BURGER", "mod 0 b 1 0 NO ONION",
                                                 "item 0 b 1 135 FRIES", "tax 0 b 35", "total 0 - 469"}));
        k.feed(focus("EO"));
        EXPECT_EQ(k.take(), (Texts{"ack", "finish 0 - 469"}));
    }
}

// When the end of the order arrives in the same burst as a line, the pending list must go out
// first, or the display would finish or cancel an order whose last line it never got. The records
// are all there without waiting for a timer, and the acknowledgement of the ending message
// precedes the list.
TEST(Focus, LinesOfTheLastBurstAreSentBeforeFinishOrCancel)
{
    struct {
        const char *end;
        Texts last;
    } cases[] = {{"EO", {"finish 0 - 200"}}, {"CO", {"cancel 0 -"}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.end);
        KindHarness k(FOCUS_create);
        k.feed(order_start() + focus_line("AI", 1, 2, 200, 0, 200, "COLA") + focus(c.end));
        Texts expected = {"ack",       "start 0 -",           "ack",       "ack",
                          "clear 0 b", "item 0 b 2 200 COLA", "tax 0 b 0", "total 0 - 200"};
        expected.insert(expected.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(k.take(), expected);
        // Sending the list early must also settle the pending rebuild; otherwise the same list
        // would come a second time after the order has ended.
        EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3)); // nothing left pending
    }
}

// A POS may send a message again, so a repeat is answered but must not start, change or finish the
// order twice. Four messages here give four acknowledgements but one start and one item.
TEST(Focus, RepeatedMessagesAreAcknowledgedAndIgnored)
{
    KindHarness k(FOCUS_create);
    std::string cola = focus_line("AI", 1, 1, 100, 0, 100, "COLA");
    k.feed(order_start() + order_start() + cola + cola);
    EXPECT_EQ(k.take_after_timers(9), (Texts{"ack", "start 0 -", "ack", "ack", "ack", "clear 0 b",
                                             "item 0 b 1 100 COLA", "tax 0 b 0", "total 0 - 100"}));
    k.feed(focus("EO") + focus("EO"));
    EXPECT_EQ(k.take(), (Texts{"ack", "finish 0 - 100", "ack"}));
    // The same line again after another command is a change, not a repeat.
    k.feed(order_start() + cola + focus_delete("DD", "01") + cola);
    // Had the last line been dropped as a repeat of the first, the delete between them would have
    // left the list without an item.
    EXPECT_EQ(k.take_after_timers(9), (Texts{"ack", "start 0 -", "ack", "ack", "ack", "clear 0 b",
                                             "item 0 b 1 100 COLA", "tax 0 b 0", "total 0 - 100"}));
}

// The cases share one pattern: an open order, a burst of messages, then a single list. The price
// of a line is its full amount, not multiplied by the quantity: 200 for two A, 100 for B and 24
// tax make the total of 324.
TEST(Focus, TableOfLines)
{
    struct Case {
        const char *name;
        std::string messages; // after SO
        Texts lines;          // the list without its clear record
        Texts log;
    };
    // Keys order the lines: 101 is a modifier of item 1 and 201 one of item 2, so a modifier lands
    // behind its item even when it arrives later. With TT 35 469 after a line of 100, the logged
    // difference is 469 - 35 - 100 = 334. A long description keeps its first 31 characters.
    const std::vector<Case> cases = {
        {"a line is replaced under its key",
         focus_line("AI", 1, 1, 100, 0, 100, "COLA") + focus_line("AI", 1, 2, 200, 0, 200, "COLA"),
         {"item 0 b 2 200 COLA", "tax 0 b 0", "total 0 - 200"},
         {}},
        {"a modifier sorts after its item",
         focus_line("AI", 2, 1, 135, 0, 434, "FRIES") + focus_line("AI", 1, 1, 299, 0, 299, "BURGER") +
             focus_line("AM", 101, 1, 0, 0, 434, "NO ONION"),
         {"item 0 b 1 299 BURGER", "mod 0 b 1 0 NO ONION", "item 0 b 1 135 FRIES", "tax 0 b 0", "total 0 - 434"},
         {}},
        {"tax and total of the latest command, not of the last line",
         focus_line("AI", 1, 1, 100, 8, 108, "A") + focus_line("AI", 2, 1, 100, 16, 216, "B") +
             focus_line("AI", 1, 2, 200, 24, 324, "A"),
         {"item 0 b 2 200 A", "item 0 b 1 100 B", "tax 0 b 24", "total 0 - 324"},
         {}},
        {"discount",
         focus_line("AD", 3, 1, -50, 0, -50, "COUPON"),
         {"discount 0 b 1 -50 COUPON", "tax 0 b 0", "total 0 - -50"},
         {}},
        {"the modifier of a deleted item goes under the item before it",
         focus_line("AI", 1, 1, 100, 0, 100, "A") + focus_line("AI", 2, 1, 100, 0, 200, "B") +
             focus_line("AM", 201, 1, 0, 0, 200, "NO ICE") + focus_delete("DI", "02"),
         {"item 0 b 1 100 A", "mod 0 b 1 0 NO ICE", "tax 0 b 0", "total 0 - 200"},
         {}},
        {"a modifier before every item is dropped",
         focus_line("AI", 1, 1, 100, 0, 100, "A") + focus_line("AM", 101, 1, 0, 0, 100, "NO ICE") +
             focus_delete("DD", "01"),
         {"tax 0 b 0", "total 0 - 100"},
         {}},
        {"DM deletes by the first four digits of its text",
         focus_line("AI", 1, 1, 100, 0, 100, "A") + focus_line("AM", 101, 1, 0, 0, 100, "NO ICE") +
             focus_delete("DM", " 01-01"),
         {"item 0 b 1 100 A", "tax 0 b 0", "total 0 - 100"},
         {}},
        {"DM with fewer than four digits deletes nothing",
         focus_line("AI", 1, 1, 100, 0, 100, "A") + focus_delete("DM", "01"),
         {"item 0 b 1 100 A", "tax 0 b 0", "total 0 - 100"},
         {"WARNING: Can't find modifier: \"DM01                 \""}},
        {"TT holds until the next line",
         focus_line("AI", 1, 1, 100, 8, 108, "A") + focus("TT 35 469"),
         {"item 0 b 1 100 A", "tax 0 b 35", "total 0 - 469"},
         {"WARNING: inconsistent order, diff=334"}},
        {"a line after TT brings its own totals",
         focus("TT 35 469") + focus_line("AI", 1, 1, 100, 8, 108, "A"),
         {"item 0 b 1 100 A", "tax 0 b 8", "total 0 - 108"},
         {}},
        {"refused messages",
         focus("A") + focus("AI01   1     100") + focus("AI01   x     100       0     100 COLA") + focus("DD01") +
             focus("AM0101   1") + focus("XX") + focus("TT 1") + focus_line("AI", 1, 1, 100, 0, 100, "COLA"),
         {"item 0 b 1 100 COLA", "tax 0 b 0", "total 0 - 100"},
         {"AI command is too short: \"AI01   1     100\"", "sscanf failed on \"AI01   x     100       0     100 COLA\"",
          "ENTRY_create() failed.", "DD command is too short: \"DD01\"", "AM command is too short: \"AM0101   1\"",
          "Unrecognized POS command: \"XX\"", "sscanf failed on \"TT 1\""}},
        {"a long description is cut",
         focus_line("AI", 1, 1, 100, 0, 100, "0123456789012345678901234567890123456789"),
         {"item 0 b 1 100 0123456789012345678901234567890", "tax 0 b 0", "total 0 - 100"},
         {}},
        {"control bytes inside a message are dropped",
         "\x01"
         "AI01   1     100       0     100CO\x02\x03\x1bLA\x04",
         {"item 0 b 1 100 COLA", "tax 0 b 0", "total 0 - 100"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KindHarness k(FOCUS_create);
        k.feed(order_start());
        // The acknowledgement and start record of the opening message are taken away here, so that
        // the comparison below begins with the messages of the case.
        k.take();
        // Every message is acknowledged, the refused ones too; then the list.
        size_t acks = (size_t)std::count(c.messages.begin(), c.messages.end(), '\x04');
        Texts expected(acks, "ack");
        expected.push_back("clear 0 b");
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        Texts got;
        // The wait for the timers lies inside the capture, so that messages logged while the list
        // is built are compared too.
        Texts log = KindHarness::logged([&] {
            k.feed(c.messages);
            got = k.take_after_timers(expected.size());
        });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(problems(log), c.log);
    }
}

// Lines, cancels and ends are acknowledged without an order but must leave nothing behind: the
// COLA sent before the start does not turn up in the order opened later.
TEST(Focus, NothingChangesWithoutAnOpenOrder)
{
    KindHarness k(FOCUS_create);
    k.feed(focus_line("AI", 1, 1, 100, 0, 100, "COLA") + focus("CO"));
    EXPECT_EQ(k.take(), (Texts{"ack", "ack"}));
    // A line without an open order must not set off a delayed list either, hence the wait of 0.3
    // seconds.
    EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
    // An end of order with none open (never started; or finished, and the
    // next start lost) sends no finish.
    k.feed(focus_line("AI", 1, 1, 100, 0, 100, "COLA") + focus("EO"));
    EXPECT_EQ(k.take(), (Texts{"ack", "ack"}));
    k.feed(order_start() + focus("EO") + focus_line("AI", 1, 1, 100, 0, 100, "COLA") + focus("EO"));
    // An order that ends without lines still gets a full list, clear, tax and total, before its
    // finish. The line and the second end after it bring only their acknowledgements.
    EXPECT_EQ(k.take(), (Texts{"ack", "start 0 -", "ack", "clear 0 b", "tax 0 b 0", "total 0 - 0", "finish 0 - 0",
                               "ack", "ack"}));
    EXPECT_FALSE(ZVTEST_pump_until([&] { return !k.link().take().empty(); }, 0.3));
}

// A message beyond the buffer must not damage its neighbours: the start before it and the line
// after it both take effect, and the overflow is logged once.
TEST(Focus, OverlongMessageIsAcknowledgedAndDropped)
{
    KindHarness k(FOCUS_create);
    int result = 0;
    std::string big = focus("AI01   1     100       0     100 " + std::string(1100, 'A'));
    EXPECT_EQ(problems(k.feed_logged(order_start() + big + focus_line("AI", 2, 1, 50, 0, 50, "B"), &result)),
              (Texts{"Buffer overflow encountered."}));
    // The failure is still reported to the caller although a good message follows in the same
    // feed.
    EXPECT_NE(result, 0);
    EXPECT_EQ(k.take_after_timers(8),
              (Texts{"ack", "start 0 -", "ack", "ack", "clear 0 b", "item 0 b 1 50 B", "tax 0 b 0", "total 0 - 50"}));
    // A message whose EOT was lost ends at the next SOH once it is too long.
    k.feed("\x01"
           "AI03" +
           std::string(1100, ' ') + focus_line("AI", 4, 1, 25, 0, 75, "D"));
    // Only one acknowledgement comes, for the line D, because the message without an EOT gets
    // none. The line B from the earlier burst is still stored, so the total is 50 + 25 = 75.
    EXPECT_EQ(k.take_after_timers(6),
              (Texts{"ack", "clear 0 b", "item 0 b 1 50 B", "item 0 b 1 25 D", "tax 0 b 0", "total 0 - 75"}));
}

// The line past the limit is refused and logged, while the 200 stored before it are still sent.
TEST(Focus, AnOrderHoldsAtMost200Lines)
{
    KindHarness k(FOCUS_create);
    k.feed(order_start());
    std::string lines;
    for (int item = 0; item < 67; item++) { // 67 items with two modifiers each: 201 lines
        // Modifier keys are the item number times 100 plus a position, so each of the 201 lines
        // has its own key and none replaces another. The last one, the second modifier of item 66,
        // is the one refused.
        lines += focus_line("AI", item, 1, 1, 0, 0, "I");
        lines += focus_line("AM", item * 100 + 1, 1, 0, 0, 0, "M");
        lines += focus_line("AM", item * 100 + 2, 1, 0, 0, 0, "N");
    }
    std::vector<std::string> log = k.feed_logged(lines);
    EXPECT_EQ(problems(log), (Texts{"ERROR: Attempt to store more than 200 items"}));
    // The count is made up of 2 records for the start message, 201 acknowledgements, and a list of
    // 203: clear, 200 lines, tax and total.
    Texts got = k.take_after_timers(2 + 201 + 203);
    EXPECT_EQ(std::count(got.begin(), got.end(), "item 0 b 1 1 I") +
                  std::count(got.begin(), got.end(), "mod 0 b 1 0 M") +
                  std::count(got.begin(), got.end(), "mod 0 b 1 0 N"),
              200);
}

} // namespace
