// The Xpient XML POS kind: XML documents in, one order record each out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "xlator/tests/kind_harness.h"
#include "xlator/tests/outside_access.h"
#include "xlator/tests/xml_messages.h"
#include "xlator/xpient_xml.h"

namespace {

using Texts = std::vector<std::string>;
// Feeds XML messages to the Xpient XML kind and compares the order records and logged problems
// with literal texts. Every row builds a fresh KindHarness, so no parser state passes from one
// case to the next. A document comes from xml_doc or a literal, and xml_msg puts the six-digit
// length before it. The tests of damaged or hostile input append STREAM in the same feed, and its
// three records must still come out after the bad document.
const char *const TAG = "xpient_xml:330";

// Takes the list by value, so the shared ITEM_FIELDS stays as it is. Only the first field of that
// name goes, and an absent name gives the list back unchanged.
XmlFields without(XmlFields fields, const char *name)
{
    // Names are const char pointers, so one side is made a std::string; a plain == would compare
    // addresses.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (std::string(it->first) == name) {
            fields.erase(it);
            // erase() invalidates the iterator, so the loop has to end here before ++it runs.
            break;
        }
    return fields;
}

XmlFields with(XmlFields fields, const char *name, const std::string &value)
{
    // Removing first keeps the name from appearing twice in the document. The new value lands at
    // the end, so the field order differs from ITEM_FIELDS.
    fields = without(fields, name);
    fields.push_back({name, value});
    return fields;
}

TEST(XpientXml, EachEventGivesItsRecord)
{
    // The total 4.69 comes back as 469 cents for TNDR_ORD and TOT_ORD, while FINALIZE_ORD gets the
    // same field and its record carries 0.
    const XmlFields order = {{"ordNo", "17"}}, total = {{"ordNo", "17"}, {"totAmt", "4.69"}};
    struct {
        const char *msg;
        XmlFields fields;
        const char *record;
    } cases[] = {
        {"ADD_ITM", ITEM_FIELDS, "item 17 - 2 398 BURGER id=5"},
        {"CLR_ORD", order, "clear 17 -"},
        {"CNCL_ITM", ITEM_FIELDS, "clear-line 17 - 2 398 BURGER id=5"},
        {"FINALIZE_ORD", total, "finish 17 - 0"},
        {"OPN_ORD", order, "start 17 -"},
        {"OVRNG_ORD", order, "void 17 -"},
        {"TNDR_ORD", total, "total 17 - 469"},
        {"TOT_ORD", total, "total 17 - 469"},
        {"VOID_ITM", ITEM_FIELDS, "clear-line 17 - 2 398 BURGER id=5"},
        {"VOID_ORD", order, "void 17 -"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.msg);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        EXPECT_EQ(problems(k.feed_logged(xml_msg(xml_doc(c.msg, c.fields)))), Texts{});
        // Comparing with a one-element list also proves that a document gives no second record.
        EXPECT_EQ(k.take(), Texts{c.record});
    }
}

TEST(XpientXml, FieldsAndTheirValues)
{
    struct {
        const char *name;
        std::string doc;
        Texts records;
        // Warnings are listed here as well as errors: the unknown event expects a WARNING line and
        // no record.
        Texts log;
    } cases[] = {
        {"no qty", xml_doc("ADD_ITM", without(ITEM_FIELDS, "qty")), {}, {"ERROR: required field(s) are NULL."}},
        {"no ordNo", xml_doc("ADD_ITM", without(ITEM_FIELDS, "ordNo")), {}, {"ERROR: ordNo is NULL."}},
        {"no totAmt", xml_doc("TOT_ORD", {{"ordNo", "3"}}), {}, {"ERROR: totAmt field is NULL."}},
        {"negative money", xml_doc("TOT_ORD", {{"ordNo", "3"}, {"totAmt", "-1.25"}}), {"total 3 - -125"}, {}},
        {"money by its digits", xml_doc("TOT_ORD", {{"ordNo", "3"}, {"totAmt", "1.5"}}), {"total 3 - 150"}, {}},
        {"money in cents", xml_doc("TOT_ORD", {{"ordNo", "3"}, {"totAmt", "2.50"}}), {"total 3 - 250"}, {}},
        {"whole money", xml_doc("TOT_ORD", {{"ordNo", "3"}, {"totAmt", " 3 "}}), {"total 3 - 300"}, {}},
        {"malformed money counts as missing",
         xml_doc("ADD_ITM", with(ITEM_FIELDS, "extAmt", "1.x")),
         {},
         {"ERROR: malformed money \"1.x\"", "ERROR: required field(s) are NULL."}},
        {"malformed integer counts as missing",
         xml_doc("OPN_ORD", {{"ordNo", "12abc"}}),
         {},
         {"ERROR: malformed integer \"12abc\"", "ERROR: ordNo is NULL."}},
        {"a long description is cut to 32 bytes",
         xml_doc("ADD_ITM", with(ITEM_FIELDS, "itmDesc", std::string(40, 'D'))),
         {"item 17 - 2 398 " + std::string(32, 'D') + " id=5"},
         {}},
        {"predefined entities and CDATA",
         xml_doc("ADD_ITM", with(ITEM_FIELDS, "itmDesc", "FISH &amp; <![CDATA[<CHIPS>]]>")),
         {"item 17 - 2 398 FISH & <CHIPS> id=5"},
         {}},
        {"an unknown event reads nothing",
         xml_doc("SPLIT_ORD", {{"ordNo", "1"}}),
         {},
         {"WARNING: skipping xsMsg msg= \"SPLIT_ORD\""}},
        {"fields before xsMsg are not read",
         "<r><ordNo>4</ordNo><xsMsg msg=\"OPN_ORD\"/></r>",
         {},
         {"ERROR: ordNo is NULL."}},
        {"xsMsg inside another element", "<r><xsMsg msg=\"OPN_ORD\"/><ordNo>4</ordNo></r>", {"start 4 -"}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        Texts log = k.feed_logged(xml_msg(c.doc));
        // The log is compared as a whole and in order. A malformed value therefore expects two
        // lines, one for the bad text and one for the field that then counts as missing.
        EXPECT_EQ(problems(log), c.log);
        EXPECT_EQ(k.take(), c.records);
    }
}

// Three documents with markup that holds ">" and "/" where a tag does not end.
const std::string STREAM =
    xml_msg(xml_doc("OPN_ORD", {{"ordNo", "7"}}, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a > b -->")) +
    xml_msg("<xsMsg msg='ADD_ITM' note=\"a/>b\"><ordNo>7</ordNo><itmNo>1</itmNo><qty>1</qty><extAmt>2.99</extAmt>"
            "<itmDesc><![CDATA[</xsMsg>]]></itmDesc><?pi />?></xsMsg>") +
    xml_msg(xml_doc("TOT_ORD", {{"ordNo", "7"}, {"totAmt", "2.99"}}, "<!DOCTYPE xsMsg [ <!ELEMENT xsMsg ANY> ]>"));
// The item's description is the CDATA text that looks like an end tag, so a scan that stopped at
// the first "</xsMsg>" would lose this record.
const Texts STREAM_RECORDS = {"start 7 -", "item 7 - 1 299 </xsMsg> id=1", "total 7 - 299"};

TEST(XpientXml, DocumentsSplitAndMergedAreAllRead)
{
    // The casts give the list one element type. Pieces of 5 bytes already split the first 6-byte
    // prefix, and single bytes split every tag.
    for (size_t piece : {STREAM.size(), (size_t)1, (size_t)5, (size_t)40}) {
        SCOPED_TRACE(piece);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        // substr() shortens the last piece by itself, so the length need not be a multiple of
        // piece.
        for (size_t at = 0; at < STREAM.size(); at += piece)
            EXPECT_EQ(k.feed(STREAM.substr(at, piece)), 0);
        EXPECT_EQ(k.take(), STREAM_RECORDS);
    }
}

TEST(XpientXml, BadDocumentsAreDroppedAndTheNextOneRead)
{
    struct {
        const char *name;
        std::string bad;
        // Parts of log lines to look for, not the whole log. The 70000-digit document expects two:
        // it passes the 65536-byte limit and is dropped, then its leftover end tags arrive with no
        // element open.
        Texts log;
    } cases[] = {
        {"mismatched end tag",
         xml_msg("<xsMsg msg=\"OPN_ORD\"><ordNo>1</ordNo></xsMsgX>"),
         {"libxml2 FATAL: Opening and ending tag mismatch: xsMsg line 1 and xsMsgX"}},
        {"undeclared entity",
         xml_msg("<xsMsg msg=\"OPN_ORD\"><ordNo>1&x;</ordNo></xsMsg>"),
         {"libxml2 FATAL: Entity 'x' not defined"}},
        {"end tag with no element open",
         xml_msg("</xsMsg>"),
         {"ERROR: end tag without a start tag, document dropped."}},
        {"a document that never ends",
         xml_msg("<xsMsg msg=\"OPN_ORD\"><ordNo>" + std::string(70000, '1') + "</ordNo></xsMsg>"),
         {"ERROR: document longer than 65536 bytes dropped.", "ERROR: end tag without a start tag, document dropped."}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        // The bad document and STREAM go in as one feed, so recovery has to happen in the middle
        // of a buffer.
        Texts log = problems(k.feed_logged(c.bad + STREAM));
        for (const std::string &expected : c.log)
            EXPECT_TRUE(std::find_if(log.begin(), log.end(),
                                     [&](const std::string &l) { return l.find(expected) != std::string::npos; }) !=
                        log.end())
                << expected;
        EXPECT_EQ(k.take(), STREAM_RECORDS);
    }
}

TEST(XpientXml, ExternalEntitiesAndDtdAreNeverLoaded)
{
    // mkdtemp() writes the real name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/xpient_xml_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    OutsideAccess watch(dir);
    KindHarness k(XPIENT_XML_create, nullptr, TAG);
    // Billions of laughs if entities were substituted: the entities stay
    // unknown, so the document is refused.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE xsMsg [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity names the one before it ten times. Starting from 10 characters for a, b would be
    // 100 and k, the eleventh, 10^11 characters if expanded.
    for (char c = 'b'; c <= 'k'; c++) {
        std::string refs;
        // c - 1 is an int, and the cast turns it back into a letter: for 'c' this appends "&b;"
        // ten times.
        for (int i = 0; i < 10; i++)
            refs += std::string("&") + char(c - 1) + ";";
        laughs += std::string("<!ENTITY ") + c + " \"" + refs + "\">";
    }
    laughs += "]><xsMsg msg=\"OPN_ORD\"><ordNo>9</ordNo><regNo>&k;</regNo></xsMsg>";
    Texts log = k.feed_logged(xml_msg(watch.document("ADD_ITM")) + xml_msg(laughs) + STREAM);
    Texts got = k.take();
    // One record from the watched document and three from STREAM, so none from the entity chain
    // although its ordNo is valid. It must be an ASSERT because got[0] and begin() + 1 below need
    // the elements.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "item 41 - 1 100 AB id=1"); // the entities are left out, never read
    EXPECT_EQ(Texts(got.begin() + 1, got.end()), STREAM_RECORDS);
    std::string what;
    EXPECT_TRUE(watch.untouched(&what)) << what;
    for (const std::string &l : log)
        EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST(XpientXml, MoneyIsReadFromItsDigits)
{
    struct {
        const char *text;
        // Halves round away from zero: 0.995 is 99.5 cents and gives 100, -2.675 gives -268. The
        // largest row is the int32_t maximum, and one cent more is in the refused list below.
        int32_t cents;
    } cases[] = {{"1.05", 105},
                 {"1.5", 150},
                 {"-0.50", -50},
                 {"0.995", 100},
                 {"-2.675", -268},
                 {"+7", 700},
                 {"21474836.47", 2147483647}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        k.feed(xml_msg(xml_doc("TOT_ORD", {{"ordNo", "1"}, {"totAmt", c.text}})));
        EXPECT_EQ(k.take(), Texts{"total 1 - " + std::to_string(c.cents)});
    }
    // Each of these makes the total unreadable, so no record is sent at all, rather than one with
    // a zero or partly read amount.
    for (const char *bad : {"21474836.48", "1.2.3", ".", "-", "1,00", "0x10"}) {
        SCOPED_TRACE(bad);
        KindHarness k(XPIENT_XML_create, nullptr, TAG);
        k.feed(xml_msg(xml_doc("TOT_ORD", {{"ordNo", "1"}, {"totAmt", bad}})));
        EXPECT_EQ(k.take(), Texts{});
    }
}

} // namespace
