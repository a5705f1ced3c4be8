// The order model: merge by best shift, consolidation, the records it sends
// and the order dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "xlator/tests/cod_capture.h"
#include "xlator/xorder.h"

namespace {

// Stands for an absent quantity or price. Zero and negative values are valid amounts (the coupon
// below has -50), so neither could serve.
constexpr int NONE = INT_MIN;

// Builds an entry whose flags tell which fields are set. ENTRY_setDesc raises ENTRY_DESC itself;
// with a null desc the flag stays off, which is how the tests make a row that the merge ignores.
Entry row(const char *desc, int qty, int price, uint32_t flags = 0)
{
    Entry e;
    memset(&e, 0, sizeof e);
    e.flags = flags;
    if (desc)
        ENTRY_setDesc(&e, desc);
    if (qty != NONE) {
        e.qty = qty;
        e.flags |= ENTRY_QTY;
    }
    if (price != NONE) {
        e.price = price;
        e.flags |= ENTRY_PRICE;
    }
    return e;
}
Entry item(const char *desc, int price) { return row(desc, NONE, price); }
Entry modifier(const char *desc, uint32_t extra = 0) { return row(desc, NONE, NONE, ENTRY_MODIFIER | extra); }
// In a tax and total row qty holds the tax and price the total. ENTRY_QTY and ENTRY_PRICE stay
// off; ENTRY_TAX and ENTRY_TOTAL say how to read the two fields.
Entry tax_total(int tax, int total)
{
    Entry e = row("T", NONE, NONE, ENTRY_TAX | ENTRY_TOTAL);
    e.qty = tax;
    e.price = total;
    return e;
}

std::vector<std::string> descs(const std::vector<Entry *> &rows)
{
    std::vector<std::string> v;
    for (const Entry *e : rows)
        v.push_back(e->desc);
    return v;
}

struct Order {
    XORDER o;
    CodLink link;
    Order(uint32_t flags = XORDER_BATCH)
    {
        XORDER_constructor(&o);
        o.flags |= flags;
    }
    ~Order() { XORDER_destructor(&o); }
    // Takes the rows by value, so the test's own entries stay unchanged whatever the merge does
    // with the array. One call merges the batch and then sends the list to the hub.
    int update(std::vector<Entry> rows) { return XORDER_update(&o, link.hub(), rows.data(), (int)rows.size()); }
};

struct MergeCase {
    const char *name;
    std::vector<Entry> stored;
    int tax, total; // set before the batch
    std::vector<Entry> batch;
    std::vector<std::string> expected;
};

// A batch overlays the stored rows from some shift on. With a total, the sum helps to choose it:
// 100 + 50 + 70 = 220 keeps R1 and replaces R2 by X and Y, while without a total the same batch
// replaces everything. In the scrolled case R1 to R5 give 1500, and 100 tax makes the 1600 of the
// total. With no total, keeping the scrolled-off R1 depends on its price: at 9 cents it goes, at 8
// it stays.
TEST(XorderMerge, PlacesEachBatchAtTheBestShift)
{
    Entry r1 = item("R1", 100), r2 = item("R2", 200), r3 = item("R3", 300), r4 = item("R4", 400), r5 = item("R5", 500);
    Entry x = item("X", 50), y = item("Y", 70);
    const std::vector<MergeCase> cases = {
        {"whole order repeated", {r1, r2, r3}, 0, 0, {r1, r2, r3}, {"R1", "R2", "R3"}},
        {"display scrolled by one", {r1, r2, r3, r4}, 100, 1600, {r2, r3, r4, r5}, {"R1", "R2", "R3", "R4", "R5"}},
        {"scrolled, no total, first row 9 cents",
         {item("R1", 9), r2, r3, r4},
         0,
         0,
         {r2, r3, r4, r5},
         {"R2", "R3", "R4", "R5"}},
        {"scrolled, no total, first row 8 cents",
         {item("R1", 8), r2, r3, r4},
         0,
         0,
         {r2, r3, r4, r5},
         {"R1", "R2", "R3", "R4", "R5"}},
        {"unmatched rows, no total", {r1, r2}, 0, 0, {x, y}, {"X", "Y"}},
        {"unmatched rows, total fits after R1", {r1, r2}, 0, 220, {x, y}, {"R1", "X", "Y"}},
        {"first batch", {}, 0, 0, {r1, r2}, {"R1", "R2"}},
        {"row without description ignored", {r1}, 0, 0, {r1, row(nullptr, 1, 5), r2}, {"R1", "R2"}},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Order ord;
        ASSERT_EQ(ord.update(c.stored), 0);
        // Set after the first update, which brings only the stored rows, and before the second,
        // which chooses its shift with these values.
        ord.o.tax = c.tax;
        ord.o.total = c.total;
        ASSERT_EQ(ord.update(c.batch), 0);
        EXPECT_EQ(descs(*ord.o.rows), c.expected);
    }
}

TEST(XorderMerge, TaxAndTotalRowsSetAmountsAndKeepRows)
{
    Order ord;
    ASSERT_EQ(ord.update({item("A", 100), item("B", 200)}), 0);
    ord.link.take();
    Entry no_desc = tax_total(999, 999);
    // Without ENTRY_DESC the row is ignored, so its 999 must not replace the 25 and 325 of the row
    // before it.
    no_desc.flags &= ~ENTRY_DESC;
    ASSERT_EQ(ord.update({tax_total(25, 325), no_desc}), 0);
    EXPECT_EQ(descs(*ord.o.rows), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ord.o.tax, 25);
    EXPECT_EQ(ord.o.total, 325);
    EXPECT_EQ(ord.link.take().size(), 5u); // the whole list again
    // 100 + 200 + 25 = 325, so rows, tax and total agree.
    EXPECT_EQ(XORDER_discrepancy(&ord.o), 0);
}

TEST(XorderSend, ListCarriesOrderNumberKindsAndFlags)
{
    Order ord;
    ASSERT_EQ(XORDER_sendStart(&ord.o, ord.link.hub(), 42), 0);
    Entry questionable = item("FRIES", 135);
    questionable.flags |= ENTRY_QUESTIONABLE;
    ASSERT_EQ(ord.update({row("BURGER", 1, 299), modifier("NO ONION"), modifier("EXTRA", ENTRY_SUBMODIFIER),
                          row("COUPON", 1, -50, ENTRY_DISCOUNT | ENTRY_SUBMODIFIER), questionable, tax_total(35, 419)}),
              0);
    ASSERT_EQ(XORDER_sendFinish(&ord.o, ord.link.hub()), 0);
    ASSERT_EQ(XORDER_sendCancel(ord.link.hub(), 42), 0);
    ASSERT_EQ(XORDER_sendTender(ord.link.hub(), 42, 500), 0);
    // The third number holds the flags: 1 marks a record of a batch, 2 a submodifier, 4 a
    // questionable row, so EXTRA has 1 + 2 = 3 and FRIES 1 + 4 = 5. The coupon stays at 1 although
    // its entry has ENTRY_SUBMODIFIER. The total lacks the batch bit, as it ends the list. Tax and
    // total travel in the price field: 299 - 50 + 135 + 35 = 419.
    const std::vector<CodRow> expected = {
        {ZV_COD_ORDER_START, 42, 0, 0, 0, "", "xorder:303"},
        {ZV_COD_CLEAR_ORDER, 42, 1, 0, 0, "", "xorder:640"},
        {ZV_COD_ORDER_ITEM, 42, 1, 1, 299, "BURGER", "xorder:667"},
        {ZV_COD_ORDER_MODIFIER, 42, 1, 0, 0, "NO ONION", "xorder:667"},
        {ZV_COD_ORDER_MODIFIER, 42, 3, 0, 0, "EXTRA", "xorder:667"},
        {ZV_COD_ORDER_DISCOUNT, 42, 1, 1, -50, "COUPON", "xorder:667"},
        {ZV_COD_ORDER_ITEM, 42, 5, 0, 135, "FRIES", "xorder:667"},
        {ZV_COD_ORDER_TAX, 42, 1, 0, 35, "", "xorder:676"},
        {ZV_COD_ORDER_TOTAL, 42, 0, 0, 419, "", "xorder:682"},
        {ZV_COD_ORDER_FINISH, 42, 0, 0, 419, "", "xorder:713"},
        {ZV_COD_CANCEL_ORDER, 42, 0, 0, 0, "", "xorder:731"},
        {ZV_COD_ORDER_TENDER, 42, 0, 0, 500, "", "xorder:750"},
    };
    EXPECT_EQ(cod_texts(ord.link.take()), cod_texts(expected));
}

TEST(XorderSend, WithoutBatchFlagNoRecordCarriesIt)
{
    Order ord(0);
    ASSERT_EQ(ord.update({item("A", 100)}), 0);
    for (const SentCod &s : ord.link.take())
        EXPECT_EQ(s.flags, 0) << cod_text(s);
}

TEST(XorderSend, FailedSendStopsTheListAndKeepsTheRows)
{
    Order ord;
    ord.link.close_peer();
    EXPECT_EQ(ord.update({item("A", 100), item("B", 200)}), -1);
    // The merge comes before the sending, so a lost peer costs records but not rows.
    EXPECT_EQ(descs(*ord.o.rows), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(XORDER_sendStart(&ord.o, nullptr, 3), -1);
    // The order number is stored even when the start record cannot be sent.
    EXPECT_EQ(ord.o.orderNo, 3);
}

TEST(XorderSend, ResetAndClearRows)
{
    // Consolidation is on so that the second list is filled too and clearRows has something to
    // empty in it.
    Order ord(XORDER_BATCH | XORDER_CONSOLIDATE);
    XORDER_sendStart(&ord.o, ord.link.hub(), 7);
    ord.update({item("A", 100), tax_total(5, 105)});
    ord.o.flags |= XORDER_IS_VOID;
    XORDER_clearRows(&ord.o);
    EXPECT_TRUE(ord.o.rows->empty());
    EXPECT_TRUE(ord.o.consolidated->empty());
    // clearRows empties both lists but keeps the number and the amounts. XORDER_reset below zeroes
    // these as well and removes XORDER_IS_VOID, while the two flags given at the start stay.
    EXPECT_EQ(ord.o.orderNo, 7);
    EXPECT_EQ(ord.o.total, 105);
    ord.update({item("A", 100)});
    XORDER_reset(&ord.o);
    EXPECT_TRUE(ord.o.rows->empty());
    EXPECT_EQ(ord.o.flags, (uint32_t)(XORDER_BATCH | XORDER_CONSOLIDATE));
    EXPECT_EQ(ord.o.orderNo | ord.o.tax | ord.o.total, 0);
}

struct ConsolidateCase {
    const char *name;
    std::vector<Entry> rows;
    std::vector<std::string> expected; // "desc qty price" per sent line
};

// Keeps items, modifiers and discounts and drops the clear, tax and total records, so that a case
// lists just the lines of the order.
std::vector<std::string> sent_lines(const std::vector<SentCod> &sent)
{
    std::vector<std::string> v;
    for (const SentCod &s : sent)
        if (s.cod.type == ZV_COD_ORDER_ITEM || s.cod.type == ZV_COD_ORDER_MODIFIER ||
            s.cod.type == ZV_COD_ORDER_DISCOUNT)
            v.push_back(std::string(s.cod.mnemonic) + " " + std::to_string(s.cod.qty) + " " +
                        std::to_string(s.cod.price) + (s.flags & ZV_COD_SUBMODIFIER_FLG ? " sub" : ""));
    return v;
}

TEST(XorderConsolidate, FoldsEqualLinesWithEqualModifiers)
{
    // Two items fold when description, unit price and modifiers agree; quantities and prices are
    // then added. 2 COLA for 300 cost 150 each, so they fold with one at 150 into 3 for 450, but
    // not with one at 100. An item without a quantity counts as 1, but a modifier that is not
    // folded goes out with 0. Submodifiers must agree too: two A at 100, each with M and S, become
    // A 2 200, M 2 0 and S 2 0.
    const std::vector<ConsolidateCase> cases = {
        {"two items each with the same modifier",
         {item("BURGER", 199), modifier("NO ONION"), item("BURGER", 199), modifier("NO ONION")},
         {"BURGER 2 398", "NO ONION 2 0"}},
        {"only one item has the modifier",
         {item("BURGER", 199), modifier("NO ONION"), item("BURGER", 199)},
         {"BURGER 1 199", "NO ONION 0 0", "BURGER 1 199"}},
        {"one item with two equal modifiers",
         {item("BURGER", 199), modifier("PICKLE"), modifier("PICKLE")},
         {"BURGER 1 199", "PICKLE 2 0"}},
        {"different unit prices stay apart", {row("COLA", 2, 300), item("COLA", 100)}, {"COLA 2 300", "COLA 1 100"}},
        {"same unit price folds quantities",
         {row("COLA", 2, 300), item("COLA", 150), item("FRIES", 100)},
         {"COLA 3 450", "FRIES 1 100"}},
        {"questionable rows are never folded",
         {item("A", 100), row("A", NONE, 100, ENTRY_QUESTIONABLE)},
         {"A 1 100", "A 1 100"}},
        {"orphan modifiers come first", {item("A", 100), modifier("X")}, {"A 1 100", "X 0 0"}},
        {"modifier before any item is an orphan", {modifier("X"), item("A", 100)}, {"X 0 0", "A 1 100"}},
        {"submodifier before any modifier becomes the current modifier",
         {item("A", 100), modifier("M", ENTRY_SUBMODIFIER), modifier("S", ENTRY_SUBMODIFIER), item("A", 100),
          modifier("M", ENTRY_SUBMODIFIER), modifier("S", ENTRY_SUBMODIFIER)},
         {"A 2 200", "M 2 0 sub", "S 2 0 sub"}},
    };
    for (const ConsolidateCase &c : cases) {
        SCOPED_TRACE(c.name);
        Order ord(XORDER_BATCH | XORDER_CONSOLIDATE);
        ASSERT_EQ(ord.update(c.rows), 0);
        EXPECT_EQ(sent_lines(ord.link.take()), c.expected);
        EXPECT_EQ(ord.o.rows->size(), c.rows.size()); // the stored rows stay as they came
    }
}

TEST(XorderConsolidate, PricedRowWithoutQuantity)
{
    // Both orders get the same row, with a price but no ENTRY_QTY: the plain one sends quantity 0,
    // the consolidating one fills in 1.
    Order off, on(XORDER_BATCH | XORDER_CONSOLIDATE);
    ASSERT_EQ(off.update({item("A", 100)}), 0);
    ASSERT_EQ(on.update({item("A", 100)}), 0);
    EXPECT_EQ(sent_lines(off.link.take()), (std::vector<std::string>{"A 0 100"}));
    EXPECT_EQ(sent_lines(on.link.take()), (std::vector<std::string>{"A 1 100"}));
}

std::string dump(const XORDER *o)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    int r = XORDER_print(o, f);
    fclose(f);
    std::string s(text, size);
    free(text);
    return r == 0 ? s : "FAILED";
}

TEST(XorderDump, PrintsTheViewInColumns)
{
    Order ord;
    XORDER_sendStart(&ord.o, ord.link.hub(), 17);
    ASSERT_EQ(ord.update({row("BURGER", 1, 299), modifier("NO ONION"), modifier("EXTRA", ENTRY_SUBMODIFIER),
                          row("COUPON", NONE, -50, ENTRY_DISCOUNT | ENTRY_QUESTIONABLE), tax_total(-5, 1234)}),
              0);
    // Amounts are whole cents, and the sign has to survive where the whole part is zero: -5 is
    // printed as -0.05 and -50 as -0.50. A missing quantity leaves its column blank, a submodifier
    // is indented one further than a modifier, and a questionable row starts with a question mark.
    EXPECT_EQ(dump(&ord.o), "================================================\n"
                            "      orderNo= 17\n"
                            "       is_void= False\n"
                            "--------------------------------------\n"
                            "   1 BURGER                      2.99\n"
                            "      NO ONION                       \n"
                            "       EXTRA                         \n"
                            "?    COUPON                     -0.50 Discount\n"
                            "---- TAX  -0.05    TOTAL  12.34 ----\n");
}

TEST(XorderDump, TaxAndTotalRows)
{
    // The row prints the amounts whose flag is set and fills the place of the other with dashes. A
    // tax alone still comes from qty, a total from price. Without ENTRY_DESC nothing is printed,
    // not even the prefix, and the call succeeds.
    struct {
        Entry e;
        const char *text;
    } cases[] = {
        {tax_total(35, 469), ">------ TAX  0.35      TOTAL  4.69 ------"},
        {row("T", 35, NONE, ENTRY_TAX), ">------ TAX  0.35 --------------------------"},
        {row("T", NONE, 469, ENTRY_TOTAL), ">------------------------ TOTAL  4.69 ------"},
        {row(nullptr, 1, 1), ""},
    };
    for (auto &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&text, &size);
        EXPECT_EQ(ENTRY_print(&c.e, f, ">"), 0);
        fclose(f);
        EXPECT_EQ(std::string(text, size), c.text);
        free(text);
    }
}

TEST(XorderDump, WriteErrorIsReported)
{
    Order ord;
    ord.update({item("A", 100)});
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Writes to /dev/full fail for lack of space. Without a buffer the error shows at the write
    // itself; with one, this short dump could sit in memory until fclose, after XORDER_print had
    // returned.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(XORDER_print(&ord.o, full), 1);
    EXPECT_EQ(XORDER_updateAndShow(&ord.o, ord.link.hub(), nullptr, 0, full), -1);
    fclose(full);
}

TEST(Entry, DescriptionIsCutAt31Characters)
{
    Entry e{};
    ENTRY_setDesc(&e, "0123456789012345678901234567890123456789");
    // 40 characters go in; the first 31 and a closing zero are kept.
    EXPECT_STREQ(e.desc, "0123456789012345678901234567890");
    EXPECT_TRUE(e.flags & ENTRY_DESC);
}

} // namespace
