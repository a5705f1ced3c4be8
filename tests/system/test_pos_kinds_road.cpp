// The Focus, TotalTouch, Xpient text and Xpient XML kinds as a POS drives
// them: bytes written to the hub's raw POS port, through zvserver to a
// running zvxlator, whose order records reach a display registered at the
// hub and whose acknowledgements reach the POS. Each kind runs one lane
// through a table of steps, in a private namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xlator/tests/focus_messages.h"
#include "xlator/tests/line_messages.h"
#include "xlator/tests/outside_access.h"
#include "xlator_lane.h"
#include "xlator/tests/xml_messages.h"

namespace {

using Texts = std::vector<std::string>;

// A write that stands for a day-part broadcast of the hub arriving there.
const std::string DAYPART = "\xff<day part>";

// Steps are written as brace lists in this field order. A list that leaves out the last field gets
// acks 0, as the TotalTouch and XML tables do.
struct Step {
    const char *name;
    std::vector<std::string> writes; // each written on its own
    Texts records;                   // what the display then receives
    size_t acks;                     // acknowledgements the POS then receives
};

// Plays the steps in order on one lane, so the translator's state carries over: a step's expected
// records can hold items that earlier steps sent. A mismatch is reported under the step's name and
// the run goes on. The tag is handed to lane.records as it is.
void run(XlatorLane &lane, const std::vector<Step> &steps, const char *tag = nullptr)
{
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // The marker is compared with a whole write, so it has to be an element of its own; inside
        // a longer text it would go to the POS port as plain bytes.
        for (const std::string &w : step.writes) {
            if (w == DAYPART)
                lane.daypart(2);
            else
                lane.pos_write(w);
            usleep(5000); // separate writes reach zvxlator as separate reads
        }
        // As many records are asked for as the step lists. For an empty list that is none, so the
        // step after it matters too: it has to receive exactly its own records.
        EXPECT_EQ(lane.records(step.records.size(), tag), step.records);
        // Each acknowledgement is one byte 0x06, so three of them compare as a string of three.
        // With acks 0 the replies are not looked at, which does not prove that there were none.
        if (step.acks) {
            EXPECT_EQ(lane.pos_replies(step.acks), std::string(step.acks, '\x06'));
        }
    }
}

// Pieces of text of at most n bytes.
std::vector<std::string> pieces(const std::string &text, size_t n)
{
    std::vector<std::string> out;
    // The last piece holds what is left: 30 bytes with n = 13 give 13, 13 and 4. An empty text
    // gives no pieces, and n must be above 0 or the loop would not advance.
    for (size_t at = 0; at < text.size(); at += n)
        out.push_back(text.substr(at, n));
    return out;
}

// The writes of a message cut in two with a day-part broadcast between.
std::vector<std::string> with_daypart(const std::string &message, size_t at)
{
    // The broadcast arrives while the translator holds the first bytes of an unfinished message.
    // The cut must lie within the message, as substr throws when it starts past the end.
    return {message.substr(0, at), DAYPART, message.substr(at)};
}

// Focus orders are numbered 0 throughout, and a change sends the whole order again: clear, lines,
// tax, total. Messages in one write are acknowledged one by one but give a single repaint of the
// final state, as the BURGER step shows with three acknowledgements and one clear.
TEST(ZvxlatorKinds, Focus)
{
    XlatorLane lane;
    ASSERT_TRUE(lane.start({"-p", "focus"}));
    // Used again after each finish or cancel, where the zero tax and total show that nothing of
    // the previous order is left.
    const Step start = {"order start", {focus("SO")}, {"start 0 -", "clear 0 b", "tax 0 b 0", "total 0 - 0"}, 1};
    // Tax and total are the running amounts the message carries, not sums made by the translator:
    // COLA 100 and FRIES 135 with tax 19 would add up to 254, yet the records repeat the 243 given
    // here.
    const std::string cola = focus_line("AI", 1, 1, 100, 8, 108, "COLA"),
                      fries = focus_line("AI", 2, 1, 135, 19, 243, "FRIES");
    run(lane, {
                  start,
                  {"several messages in one write, a modifier",
                   {focus_line("AI", 1, 1, 299, 24, 323, "BURGER") + focus_line("AM", 101, 1, 0, 24, 323, "NO ONION") +
                    focus_line("AI", 2, 1, 135, 35, 469, "FRIES")},
                   {"clear 0 b", "item 0 b 1 299 BURGER", "mod 0 b 1 0 NO ONION", "item 0 b 1 135 FRIES", "tax 0 b 35",
                    "total 0 - 469"},
                   3},
                  {"finish", {focus("EO")}, {"finish 0 - 469"}, 1},
                  start,
                  {"two lines",
                   {cola + fries},
                   {"clear 0 b", "item 0 b 1 100 COLA", "item 0 b 1 135 FRIES", "tax 0 b 19", "total 0 - 243"},
                   2},
                  {"void line",
                   {focus_delete("DD", "02") + focus("TT 8 108")},
                   {"clear 0 b", "item 0 b 1 100 COLA", "tax 0 b 8", "total 0 - 108"},
                   2},
                  {"finish", {focus("EO")}, {"finish 0 - 108"}, 1},
                  start,
                  {"cancel right after a line: the line goes first",
                   {cola + focus("CO")},
                   {"clear 0 b", "item 0 b 1 100 COLA", "tax 0 b 8", "total 0 - 108", "cancel 0 -"},
                   2},
                  start,
                  {"a line", {cola}, {"clear 0 b", "item 0 b 1 100 COLA", "tax 0 b 8", "total 0 - 108"}, 1},
                  {"the line repeated is acknowledged and ignored", {cola}, {}, 1},
                  {"message split across writes",
                   pieces(fries, 9),
                   {"clear 0 b", "item 0 b 1 100 COLA", "item 0 b 1 135 FRIES", "tax 0 b 19", "total 0 - 243"},
                   1},
                  {"day-part broadcast inside a message",
                   with_daypart(focus_line("AI", 3, 2, 200, 35, 478, "SHAKE"), 15),
                   {"clear 0 b", "item 0 b 1 100 COLA", "item 0 b 1 135 FRIES", "item 0 b 2 200 SHAKE", "tax 0 b 35",
                    "total 0 - 478"},
                   1},
                  {"finish", {focus("EO")}, {"finish 0 - 478"}, 1},
                  {"the finish repeated is acknowledged and ignored", {focus("EO")}, {}, 1},
                  start,
              });
}

// The order numbers come from the translator's own count of starts, so they depend on a step's
// place in the table: a step with another tt_start() shifts the numbers of all steps after it. The
// 57 and 58 passed to tt_finish do not show up in the records.
TEST(ZvxlatorKinds, TotalTouch)
{
    XlatorLane lane;
    ASSERT_TRUE(lane.start({"-p", "zvtotaltouch"}));
    const std::string order = tt_start() + tt_item(1, 299, "BURGER", 24, 323, 1) +
                              tt_modifier(1, 0, "NO ONION", 24, 323, 1, 1) + tt_item(1, 135, "FRIES", 35, 469, 2) +
                              tt_finish(57, 35, 469);
    // Unlike Focus, every item or modifier gives its own repaint even when all come in one write:
    // start, then repaints of 4, 5 and 6 records, then finish, 17 in all. The # stands for the
    // order number n.
    auto order_records = [](int n) {
        return numbered({"start # -", "clear # b", "item # b 1 299 BURGER", "tax # b 24", "total # - 323", "clear # b",
                         "item # b 1 299 BURGER", "mod # b 1 0 NO ONION", "tax # b 24", "total # - 323", "clear # b",
                         "item # b 1 299 BURGER", "mod # b 1 0 NO ONION", "item # b 1 135 FRIES", "tax # b 35",
                         "total # - 469", "finish # - 469"},
                        n);
    };
    // In the void step the amounts again follow the message: FRIES at 135 stays, while tax 8 and
    // total 108 are those tt_delete carried.
    run(lane, {
                  {"an order with a modifier in one write, numbered by the translator", {order}, order_records(1)},
                  {"the same split across writes", pieces(order, 13), order_records(2)},
                  {"void line",
                   {tt_start() + tt_item(1, 100, "COLA", 8, 108, 1) + tt_item(1, 135, "FRIES", 19, 243, 2) +
                    tt_delete(8, 108, 1) + tt_finish(58, 8, 108)},
                   {"start 3 -", "clear 3 b", "item 3 b 1 100 COLA", "tax 3 b 8", "total 3 - 108", "clear 3 b",
                    "item 3 b 1 100 COLA", "item 3 b 1 135 FRIES", "tax 3 b 19", "total 3 - 243", "clear 3 b",
                    "item 3 b 1 135 FRIES", "tax 3 b 8", "total 3 - 108", "finish 3 - 108"}},
                  {"day-part broadcast inside a record",
                   with_daypart(tt_start() + tt_item(1, 5, "A", 0, 5, 1), 20),
                   {"start 4 -", "clear 4 b", "item 4 b 1 5 A", "tax 4 b 0", "total 4 - 5"}},
                  {"next order", {tt_start()}, {"start 5 -"}},
              });
}

// Records of one write give one repaint. An item that comes without a '#' record is shown with the
// amounts known so far, so SHAKE appears while tax and total stay at 24 and 323 until the next '#'
// brings 40 and 539. The finish repaints the order once more before its own record.
TEST(ZvxlatorKinds, XpientText)
{
    XlatorLane lane;
    ASSERT_TRUE(lane.start({"-p", "xpient_expl"}));
    // xt_start() carries no number; the translator counts, so n is 1 for the first order and 2
    // after the finish.
    auto start = [](int n) {
        return Step{
            "order start", {xt_start()}, numbered({"start # -", "clear # b", "tax # b 0", "total # - 0"}, n), 0};
    };
    const std::string item = xt('\x11', "1:SHAKE:2.00:3");
    run(lane, {
                  start(1),
                  {"several records in one write, a modifier",
                   {xt('\x11', "1:BURGER:2.99:1") + xt('\x12', "1:NO ONION:0:1:1") + xt('\x11', "1:FRIES:1.35:2") +
                    xt('#', "4.34:0.35:4.69")},
                   {"clear 1 b", "item 1 b 1 299 BURGER", "mod 1 b 1 0 NO ONION", "item 1 b 1 135 FRIES", "tax 1 b 35",
                    "total 1 - 469"}},
                  {"void line",
                   {xt('\x17', "2") + xt('#', "2.99:0.24:3.23")},
                   {"clear 1 b", "item 1 b 1 299 BURGER", "mod 1 b 1 0 NO ONION", "tax 1 b 24", "total 1 - 323"}},
                  {"record split across writes",
                   pieces(item, 4),
                   {"clear 1 b", "item 1 b 1 299 BURGER", "mod 1 b 1 0 NO ONION", "item 1 b 1 200 SHAKE", "tax 1 b 24",
                    "total 1 - 323"}},
                  {"day-part broadcast inside a record",
                   with_daypart(xt('#', "4.99:0.40:5.39"), 5),
                   {"clear 1 b", "item 1 b 1 299 BURGER", "mod 1 b 1 0 NO ONION", "item 1 b 1 200 SHAKE", "tax 1 b 40",
                    "total 1 - 539"}},
                  {"finish",
                   {xt_finish()},
                   {"clear 1 b", "item 1 b 1 299 BURGER", "mod 1 b 1 0 NO ONION", "item 1 b 1 200 SHAKE", "tax 1 b 40",
                    "total 1 - 539", "finish 1 - 539"}},
                  start(2),
              });
}

// Here the order number comes from the document, and each document gives one record of its own
// instead of a repaint; a voided item is sent as a clear-line. FINALIZE_ORD carries no amount, so
// the finish shows 0 and not the earlier 573. Order 17 is then opened again under the same number.
TEST(ZvxlatorKinds, XpientXml)
{
    XlatorLane lane;
    ASSERT_TRUE(lane.start({"-p", "xpient_xml"}));
    const char *tag = "xpient_xml:330";
    const std::string order =
        xml_msg(xml_doc("OPN_ORD", {{"ordNo", "17"}})) + xml_msg(xml_doc("ADD_ITM", ITEM_FIELDS)) +
        xml_msg(xml_doc("ADD_ITM",
                        {{"ordNo", "17"}, {"itmNo", "6"}, {"qty", "1"}, {"extAmt", "1.35"}, {"itmDesc", "FRIES"}})) +
        xml_msg(xml_doc("TOT_ORD", {{"ordNo", "17"}, {"totAmt", "5.73"}}));
    const Texts order_records = {"start 17 -", "item 17 - 2 398 BURGER id=5", "item 17 - 1 135 FRIES id=6",
                                 "total 17 - 573"};
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char dir[] = "/tmp/xmlwatchXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    OutsideAccess watch(dir);
    run(lane,
        {
            {"several documents in one write", {order}, order_records},
            {"void line", {xml_msg(xml_doc("VOID_ITM", ITEM_FIELDS))}, {"clear-line 17 - 2 398 BURGER id=5"}},
            {"finish", {xml_msg(xml_doc("FINALIZE_ORD", {{"ordNo", "17"}}))}, {"finish 17 - 0"}},
            {"documents split across writes", pieces(order, 7), order_records},
            {"cancel", {xml_msg(xml_doc("VOID_ORD", {{"ordNo", "17"}}))}, {"void 17 -"}},
            {"day-part broadcast inside a document",
             with_daypart(xml_msg(xml_doc("OPN_ORD", {{"ordNo", "18"}})), 30),
             {"start 18 -"}},
            {"a document naming files and a server: nothing is read",
             {xml_msg(watch.document("ADD_ITM"))},
             {"item 41 - 1 100 AB id=1"}},
            {"next document", {xml_msg(xml_doc("OPN_ORD", {{"ordNo", "19"}}))}, {"start 19 -"}},
        },
        tag);
    // Asked after the run, when the item record of the watched document has arrived and the
    // document has therefore been parsed.
    std::string what;
    EXPECT_TRUE(watch.untouched(&what)) << what;
}

// No -p is passed, so the name of the link is all that tells the program its kind. The first
// record then shows which kind is running, since each case sends a start message in its own kind's
// format.
TEST(ZvxlatorKinds, LinkNameSelectsTheKindAndIsTheRegisteredName)
{
    // The result is not checked here: without the directory the symlink assertion below fails.
    mkdir("/tmp/bin", 0755);
    // The expected numbers follow each kind's rule: 0 for Focus, 1 for the two that count in a
    // freshly started translator, and the document's own 5 for XML.
    struct {
        const char *kind;
        std::string message;
        const char *record;
        const char *tag;
    } cases[] = {
        {"focus", focus("SO"), "start 0 -", nullptr},
        {"zvtotaltouch", tt_start(), "start 1 -", nullptr},
        {"xpient_expl", xt_start(), "start 1 -", nullptr},
        {"xpient_xml", xml_msg(xml_doc("OPN_ORD", {{"ordNo", "5"}})), "start 5 -", "xpient_xml:330"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string link = std::string("/tmp/bin/") + c.kind;
        ASSERT_EQ(symlink(ZV_BINARY_DIR "/bin/zvxlator", link.c_str()), 0);
        // Declared inside the loop, so each case has its own lane, destroyed before the next one
        // is made.
        XlatorLane lane;
        ASSERT_TRUE(lane.start_program(link, {}, c.kind)); // the hub logged the registration under that name
        lane.pos_write(c.message);
        // One record is enough to tell the kind, although a Focus start, for one, gives four.
        EXPECT_EQ(lane.records(1, c.tag), Texts{c.record});
        EXPECT_EQ(lane.stop(), 0); // the hub link ended
    }
}

} // namespace
