// The native line protocol (POS kind "zv"): POS messages in, COD records out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "xlator/tests/cod_capture.h"
#include "xlator/tests/native_session.h"
#include "xlator/zentrova.h"

namespace {

// A "zv" kind object wired to a capturing hub link.
struct Native {
    // Owned by this object: made in the constructor and released in the destructor.
    XLATOR *xl;
    // Passed to the kind on every feed, and take() hands over what was sent through it.
    CodLink link;
    // With a null value the key is left out of the configuration, which lets a test see the kind's
    // default.
    explicit Native(const char *consolidate = nullptr)
    {
        xl = ZENTROVA_create(nullptr);
        CFG_DICT cfg;
        CFG_DICT_constructor_nofile(&cfg);
        // 11 is the length of the key "consolidate".
        if (consolidate)
            CFG_DICT_add(&cfg, "consolidate", 11, consolidate);
        XLATOR_initialize(xl, &cfg);
        // The dictionary lives only inside this constructor, so whatever the kind needs from it
        // has to be taken during XLATOR_initialize.
        CFG_DICT_destructor(&cfg);
    }
    // Release takes two steps: XLATOR_destroy ends the object and returns the pointer that free()
    // then gives back.
    ~Native() { free(XLATOR_destroy(xl)); }
    int feed(const std::string &bytes)
    {
        return XLATOR_processMsg(xl, (const uint8_t *)bytes.data(), (int)bytes.size(), link.hub());
    }
    // Feeds the bytes and returns the ERROR lines logged meanwhile.
    std::vector<std::string> feed_logged(const std::string &bytes, int *result = nullptr)
    {
        // debug_mode is a global. It is raised, and stderr captured, before the feed so that the
        // kind's messages end up in err, and it goes back to 0 afterwards.
        debug_mode = 1;
        testing::internal::CaptureStderr();
        int r = feed(bytes);
        std::string err = testing::internal::GetCapturedStderr();
        debug_mode = 0;
        if (result)
            *result = r;
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < err.size()) {
            size_t end = err.find('\n', pos);
            // A last line without a newline runs to the end of the text; pos then moves past the
            // size and the loop stops.
            if (end == std::string::npos)
                end = err.size();
            std::string line = err.substr(pos, end - pos);
            // The line is kept from "ERROR: " on, which cuts whatever stands before it. Lines
            // without that word are ignored, so a warning does not show up in the result.
            size_t at = line.find("ERROR: ");
            if (at != std::string::npos)
                lines.push_back(line.substr(at));
            pos = end + 1;
        }
        return lines;
    }
};

TEST(Zentrova, SessionGivesTheOrderRecords)
{
    for (const char *consolidate : {"yes", "no"}) {
        SCOPED_TRACE(consolidate);
        // Two separate objects get the same bytes, one in a single call and one a byte per call,
        // so message assembly may not depend on how the input is cut.
        Native whole(consolidate), bytewise(consolidate);
        ASSERT_EQ(whole.feed(SESSION), 0);
        for (char c : SESSION)
            ASSERT_EQ(bytewise.feed(std::string(1, c)), 0);
        std::vector<std::string> expected = cod_texts(SESSION_RECORDS);
        EXPECT_EQ(cod_texts(whole.link.take()), expected);
        EXPECT_EQ(cod_texts(bytewise.link.take()), expected);
    }
}

TEST(Zentrova, ConsolidationFollowsTheConfiguration)
{
    // OS goes in a message of its own because an OU in the same message is refused, as
    // OrderLevelRecords shows. The second COLA has no quantity on purpose.
    const std::string order = msg({"OS:5"}) + msg({"OU:5:0:2.00", "OI:1:COLA:1.00", "OI::COLA:1.00"});
    struct {
        const char *value;
        // Merging adds 1.00 and 1.00 to 200 cents and counts the empty quantity as one, giving 2.
        // Unmerged, the same line is sent with quantity 0.
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr, {"COLA 2 200"}}, // consolidation is on by default
        {"yes", {"COLA 2 200"}},
        {"no", {"COLA 1 100", "COLA 0 100"}},
        {"maybe", {"COLA 1 100", "COLA 0 100"}}, // a bad value leaves it off
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        Native n(c.value);
        ASSERT_EQ(n.feed(order), 0);
        std::vector<std::string> lines;
        // Only item records are compared; the other records of the order are passed over.
        for (const SentCod &s : n.link.take())
            if (s.cod.type == ZV_COD_ORDER_ITEM)
                lines.push_back(std::string(s.cod.mnemonic) + " " + std::to_string(s.cod.qty) + " " +
                                std::to_string(s.cod.price));
        EXPECT_EQ(lines, c.lines);
    }
}

// A row for LineRecords. The input is only the inside of a message, and the test puts the order
// and the framing around it.
struct LineCase {
    const char *name;
    std::string input;               // after OS:9 and the OU:9 record of one message
    std::vector<std::string> errors; // ERROR lines logged
    std::vector<std::string> lines;  // order lines sent at ETX: "kind qty price flags text"
};

// Keeps items, modifiers and discounts, which appear as kinds 1, 8 and 9 in the expected texts,
// and drops the order's other records. The flags come from the sent message, not from the record
// itself: 3 for a submodifier in these cases, 1 for the other lines.
std::vector<std::string> order_lines(const std::vector<SentCod> &sent)
{
    std::vector<std::string> v;
    for (const SentCod &s : sent)
        if (s.cod.type == ZV_COD_ORDER_ITEM || s.cod.type == ZV_COD_ORDER_MODIFIER ||
            s.cod.type == ZV_COD_ORDER_DISCOUNT)
            v.push_back(std::to_string(s.cod.type) + " " + std::to_string(s.cod.qty) + " " +
                        std::to_string(s.cod.price) + " " + std::to_string(s.flags) + " " + s.cod.mnemonic);
    return v;
}

TEST(Zentrova, LineRecords)
{
    // Several rows sit on a limit. 4294967297 is 2^32 + 1, which would pass as 1 if cut to 32
    // bits; 30000000 is 3000000000 cents, above the int32_t maximum; the 40-character description
    // keeps 31; and 0.125 is 12.5 cents, sent as 13.
    const std::vector<LineCase> cases = {
        {"quantity, no price", "OI:2:COLA", {}, {"1 2 0 1 COLA"}},
        {"price, no quantity", "OI::COLA:1.00", {}, {"1 0 100 1 COLA"}},
        {"no description", "OI:2", {"ERROR: Description field is empty: \"OI:2\""}, {}},
        {"blank description", "OI:2: :1.00", {"ERROR: Description field is empty: \"OI:2: :1.00\""}, {}},
        {"fields trimmed", "OI: 3 : FRIES : 1.5 ", {}, {"1 3 150 1 FRIES"}},
        {"escaped colon stays", "OI:1:A\\:B:1", {}, {"1 1 100 1 A\\:B"}},
        {"long description cut",
         "OI:1:0123456789012345678901234567890123456789:1",
         {},
         {"1 1 100 1 0123456789012345678901234567890"}},
        {"discount", "OD:1:COUPON:-0.50", {}, {"9 1 -50 1 COUPON"}},
        {"modifier and submodifier",
         "OI:1:BURGER:2.99\nIM::CHEESE:0.30\nIS::EXTRA",
         {},
         {"1 1 299 1 BURGER", "8 0 30 1 CHEESE", "8 0 0 3 EXTRA"}},
        {"IM after OD", "OD:1:COUPON:-0.50\nIM::NO ONION", {"ERROR: IM must fall within an OI."}, {"9 1 -50 1 COUPON"}},
        {"IS without IM", "OI:1:BURGER\nIS::X", {"ERROR: IS must fall within an IM."}, {"1 1 0 1 BURGER"}},
        {"IM after a refused OI",
         "OI:x:BURGER\nIM::X",
         {"ERROR: Quantity is not an integer: \"x:BURGER\"", "ERROR: IM must fall within an OI."},
         {}},
        {"bad price", "OI:1:COLA:1,00", {"ERROR: Extended price is not a floating point number: \"1,00\""}, {}},
        {"price out of range", "OI:1:COLA:30000000", {"ERROR: Extended price is out of range: \"30000000\""}, {}},
        {"quantity out of range", "OI:4294967297:COLA", {"ERROR: Quantity is out of range: \"4294967297:COLA\""}, {}},
        {"not a number", "OI:1:COLA:nan", {"ERROR: Extended price is not a floating point number: \"nan\""}, {}},
        {"halves round away from zero", "OI:1:A:0.125\nOI:1:B:-0.125", {}, {"1 1 13 1 A", "1 1 -13 1 B"}},
        {"unknown tag", "XX:1\nOI:1:COLA", {"ERROR: Unrecognized POS input: \"XX:1\""}, {"1 1 0 1 COLA"}},
        {"single letter tag", "O:1", {"ERROR: Unrecognized POS input: \"O:1\""}, {}},
        {"empty records dropped", "\n  \n:OI:1:X\nOI:1:COLA", {}, {"1 1 0 1 COLA"}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Consolidation is off so that each input line keeps its own record.
        Native n("no");
        ASSERT_EQ(n.feed(msg({"OS:9"})), 0);
        // Throws away what OS:9 sent, so the take below sees only the records of the row's own
        // message.
        n.link.take();
        EXPECT_EQ(n.feed_logged("\x02OU:9:0:0\n" + c.input + "\x03"), c.errors);
        EXPECT_EQ(order_lines(n.link.take()), c.lines);
    }
}

TEST(Zentrova, TooManyLines)
{
    Native n("no");
    std::string m = "\x02OU:0:0:0";
    // 201 lines, X0 to X200, are one more than fit. The extra one costs a single error, and 200
    // lines are still sent at the end of the message.
    for (int i = 0; i < 201; i++)
        m += "\nOI:1:X" + std::to_string(i) + ":0.01";
    ASSERT_EQ(n.feed(msg({"OS:0"})), 0);
    EXPECT_EQ(n.feed_logged(m + "\x03"), (std::vector<std::string>{"ERROR: Attempt to store more than 200 items"}));
    EXPECT_EQ(order_lines(n.link.take()).size(), 200u);
}

// A row for OrderLevelRecords. Unlike LineCase, the input holds complete messages and is fed as it
// stands.
struct OrderCase {
    const char *name;
    std::string input;
    std::vector<std::string> errors;
    std::vector<std::string> kinds; // "kind:order" of every record sent
};

// Gives the type and order number of each record in sending order, which shows both the sequence
// and that every record names the right order.
std::vector<std::string> kinds(const std::vector<SentCod> &sent)
{
    std::vector<std::string> v;
    for (const SentCod &s : sent)
        v.push_back(std::to_string(s.cod.type) + ":" + std::to_string(s.cod.order_no));
    return v;
}

TEST(Zentrova, OrderLevelRecords)
{
    // In the expected lists 4 is the start, 17 the clear, 1 an item, 2 the tax, 3 the total, 5 the
    // finish, 14 a cancel and 55 a tender. In the first row the OU still sees order 0 although
    // OS:17 stands before it, and the whole message sends nothing, not even the start.
    const std::vector<OrderCase> cases = {
        {"OS and OU in one message",
         msg({"OS:17", "OU:17:0:0"}),
         {"ERROR: Order number does not match current order: 17 != 0"},
         {}},
        {"OU after OE resends the order",
         msg({"OS:3"}) + msg({"OE:3"}) + msg({"OU:3:0:1.00", "OI:1:A:1.00"}),
         {},
         {"4:3", "5:3", "17:3", "1:3", "2:3", "3:3"}},
        {"empty message repeats the finish", msg({"OS:3"}) + msg({"OE:3"}) + msg({}), {}, {"4:3", "5:3", "5:3"}},
        {"item lines alone resend the order",
         msg({"OS:3"}) + msg({"OU:3:0:0"}) + msg({"OI:1:A"}),
         {},
         {"4:3", "17:3", "2:3", "3:3", "17:3", "1:3", "2:3", "3:3"}},
        {"OU must follow OS, OE or OU",
         msg({"OS:3"}) + msg({"AT:3:1"}) + msg({"OU:3:0:0"}),
         {"ERROR: OU must follow OS, OE, or another OU."},
         {"4:3", "55:3"}},
        {"OE of another order",
         msg({"OS:3"}) + msg({"OE:4"}),
         {"ERROR: Order number does not match current order: 4 != 3"},
         {"4:3"}},
        {"cancel", msg({"OC:8"}), {}, {"14:8"}},
        {"bad order number", msg({"OS:x1"}), {"ERROR: Order number is not an integer: \"x1\""}, {}},
        {"order number -1 refused quietly", msg({"OS:-1"}), {}, {}},
        {"order number out of range",
         msg({"OC:2147483648"}),
         {"ERROR: Order number is out of range: \"2147483648\""},
         {}},
        {"bad tax", msg({"OS:3"}) + msg({"OU:3:x:1"}), {"ERROR: Tax is not a floating point number: \"x:1\""}, {"4:3"}},
        {"bad total", msg({"OS:3"}) + msg({"OU:3:0:"}), {"ERROR: Total is not a floating point number: \"\""}, {"4:3"}},
        {"bad tender", msg({"AT:3:five"}), {"ERROR: Amount tendered is not a floating point number: \"five\""}, {}},
        {"OI outside OU",
         msg({"OS:3"}) + msg({"OI:1:A"}),
         {"ERROR: OI must fall within an OU construct."},
         {"4:3", "4:3"}},
        {"OD outside OU", msg({"OD:1:A"}), {"ERROR: OD must fall within an OU construct."}, {}},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        Native n("no");
        EXPECT_EQ(n.feed_logged(c.input), c.errors);
        EXPECT_EQ(kinds(n.link.take()), c.kinds);
    }
}

TEST(Zentrova, OverlongMessageIsDroppedAndTheNextOneParsed)
{
    Native n("no");
    int result = 0;
    // The OC:1 record is complete before the 1100 letters overflow the buffer, yet it must do
    // nothing: the only record expected is the cancel of order 2 from the next message.
    std::string big = "\x02OC:1\nOI:" + std::string(1100, 'A') + "\x03";
    EXPECT_EQ(n.feed_logged(big + msg({"OC:2"}), &result),
              (std::vector<std::string>{"ERROR: Buffer overflow encountered."}));
    // The call reports the overflow even though a good message followed in the same chunk.
    EXPECT_NE(result, 0);
    EXPECT_EQ(kinds(n.link.take()), (std::vector<std::string>{"14:2"}));
}

TEST(Zentrova, FailedSendIsReportedAndTheRestOfTheChunkDropped)
{
    Native n("no");
    n.link.close_peer();
    // Starts at -1 so that the 0 expected below can only come from the feed: a failed send is
    // logged but does not fail the call.
    int result = -1;
    // The second message is there to be dropped: one error line is expected, and none about XX.
    EXPECT_EQ(n.feed_logged(msg({"OC:1"}) + msg({"XX"}), &result),
              (std::vector<std::string>{"ERROR: Processing failure."}));
    EXPECT_EQ(result, 0);
}

// A stray start byte, or a message cut before its end, costs only itself
// (the records it held do nothing): the order that follows is read whole,
// and the loss is logged once.
TEST(Zentrova, ABrokenMessageCostsOnlyItself)
{
    // With two start bytes the message is broken off twice before the session's first record, and
    // still only one line is logged.
    for (const std::string &broken :
         {std::string("\x02"), std::string("\x02\x02"), std::string("\x02OS:16\nOI:1:BUR")}) {
        Native n("no");
        EXPECT_EQ(
            n.feed_logged(broken + SESSION),
            (std::vector<std::string>{"ERROR: unfinished POS message dropped: a new message began before its end"}));
        EXPECT_EQ(cod_texts(n.link.take()), cod_texts(SESSION_RECORDS));
    }
}

TEST(Zentrova, BytesOutsideMessagesAreIgnored)
{
    Native n("no");
    // The literal is split after \x01 because "\x015" would be read as one escape. The log shows
    // the control byte in octal, \001, followed by the 5.
    EXPECT_EQ(n.feed_logged("garbage OC:1\n\x03" + msg({"OC:\x01"
                                                        "5"})),
              (std::vector<std::string>{"ERROR: Order number is not an integer: \"\\0015\""}));
    // Neither the OC:1 outside a message nor the refused order number may give a cancel.
    EXPECT_EQ(kinds(n.link.take()), (std::vector<std::string>{}));
}

} // namespace
