// The row identifiers: a table of screen rows per identifier and the Entry
// each must give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xlator/identifiers.h"
#include "xlator/postables.h"

namespace {

// An Entry as text: its flags by name, then qty, price and desc as set.
std::string text_of(int result, const Entry &e)
{
    // The order of this table fixes the order of the flag words in the text, so an expected string
    // must list them as QTY, PRICE, MOD, TAX, TOTAL, DISC, SUB. A discount modifier with a price
    // reads "PRICE MOD DISC", whatever order the parser set the bits in.
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{ENTRY_QTY, "QTY"},     {ENTRY_PRICE, "PRICE"},   {ENTRY_MODIFIER, "MOD"},   {ENTRY_TAX, "TAX"},
                 {ENTRY_TOTAL, "TOTAL"}, {ENTRY_DISCOUNT, "DISC"}, {ENTRY_SUBMODIFIER, "SUB"}};
    std::string t = result ? "FAILED" : "ok";
    // ENTRY_DESC marks an entry that holds something, even when the description itself is an empty
    // string, as in "ok TAX q=35 ''". Without it the other fields are not printed. Flags set
    // without it give a text that no row of the table expects, so such an entry fails its case.
    if (!(e.flags & ENTRY_DESC))
        return t + (e.flags ? " flags without DESC" : " empty");
    for (auto &n : names)
        if (e.flags & n.bit)
            t += std::string(" ") + n.name;
    // One field serves two purposes: qty is the quantity of an order line but the tax in cents on
    // a tax row. "TAX 1.23     TOTAL 12.34" gives q=123. The value is printed only under one of
    // these flags, so a leftover qty in an unflagged entry goes unnoticed.
    if (e.flags & (ENTRY_QTY | ENTRY_TAX))
        t += " q=" + std::to_string(e.qty);
    // In the same way price holds the line's price or the order's total, 1234 for the row above. A
    // discount is expected as a negative price.
    if (e.flags & (ENTRY_PRICE | ENTRY_TOTAL))
        t += " p=" + std::to_string(e.price);
    return t + " '" + e.desc + "'";
}

// One screen row, the identifier that reads it and the text_of() result it must give. Tabs,
// leading blanks and column positions in the row are significant, so a row must not be realigned.
struct RowCase {
    IdentifierObject *ident;
    const char *row;
    size_t len; // 0: the row's length
    const char *entry;
};

TEST(IdentRows, EveryIdentifier)
{
    IdentifierObject *txdig = &IDENT_txdig, *delphi = &IDENT_delphi, *brindleys = &IDENT_brindleys, *qhb = &IDENT_qhb,
                     *verdano = &IDENT_verdano, *harwick = &IDENT_harwick, *ostrel = &IDENT_aloha,
                     *quillby = &IDENT_quillby, *nec2 = &IDENT_brindleys_nec2;
    // The identifiers disagree on purpose about the same text. "    2 Egg Whites" is a modifier
    // with quantity 2 for txdig, but for delphi the 2 stays in the description; "BURGER $2.99"
    // keeps its dollar sign under txdig and loses it under delphi. Rows with an explicit length
    // check that nothing past it is read: in "1 COLA   1.50XXXX" the first 13 bytes end just after
    // the price. A FAILED row still states its entry, since a tax read before a bad total stays in
    // it.
    const std::vector<RowCase> cases = {
        {txdig, "2 BURGER          2.99", 0, "ok QTY PRICE q=2 p=299 'BURGER'"},
        {txdig, " 1 FRIES  1.29", 0, "ok QTY PRICE q=1 p=129 'FRIES'"},
        {txdig, "  NO ONION", 0, "ok MOD 'NO ONION'"},
        {txdig, " 2x CHEESE   0.50", 0, "ok QTY PRICE MOD q=2 p=50 'x CHEESE'"},
        {txdig, "  3 BACON", 0, "ok QTY MOD q=3 'BACON'"},
        {txdig, "    2 Egg Whites", 0, "ok QTY MOD q=2 'Egg Whites'"},
        {txdig, "-1 COUPON     -1.00", 0, "ok QTY PRICE q=-1 p=-100 'COUPON'"},
        {txdig, "BURGER $2.99", 0, "ok PRICE MOD p=299 'BURGER $'"},
        {txdig, "1 COLA   1.50XXXX", 13, "ok QTY PRICE q=1 p=150 'COLA'"},
        {txdig, "1 COLA   1.50  ", 0, "ok QTY q=1 'COLA   1.50'"}, // the price must end the row
        {txdig, "TAX 1.23     TOTAL 12.34", 0, "ok PRICE MOD TAX TOTAL q=123 p=1234 'TAX 1.23     TOTAL'"},
        {txdig, "TAX x.23    12.34", 0, "FAILED ''"},
        {txdig, "TAX 1.23    xx", 0, "FAILED TAX q=123 ''"},
        {txdig, "      ", 0, "ok empty"},
        {txdig, "2 BURGER", 0, "ok empty"}, // length 0 below
        {txdig,
         "1 "
         "0123456789012345678901234567890123456789"
         " 1.00",
         0, "ok QTY PRICE q=1 p=100 '0123456789012345678901234567890'"},
        {txdig, "1 HUGE 99999999999.00", 0, "ok QTY q=1 'HUGE 99999999999.00'"}, // does not fit: no price

        {delphi, "    2 Egg Whites", 0, "ok MOD '2 Egg Whites'"},
        {delphi, "BURGER $2.99", 0, "ok PRICE MOD p=299 'BURGER'"},
        {delphi, "tax:$0.52   6.50", 0, "ok PRICE MOD TAX TOTAL q=52 p=650 'tax:$0.52'"},
        {delphi, "1 SHAKE  2.49", 0, "ok QTY PRICE q=1 p=249 'SHAKE'"},

        {brindleys, "Tax 0.52 Total 6.50", 0, "ok TAX TOTAL q=52 p=650 ''"},
        {brindleys, "Tax -0.05 Total 6.50", 0, "ok TAX TOTAL q=-5 p=650 ''"},
        {brindleys, "Tax 0.2 Total 3.5", 0, "ok TAX TOTAL q=20 p=350 ''"}, // one decimal is tenths
        {brindleys, "  2 CHEESEBURGER     5.98", 0, "ok QTY PRICE q=2 p=598 'CHEESEBURGER'"},
        {brindleys, "   ADD BACON  0.99", 0, "ok PRICE MOD p=99 'ADD BACON'"},

        {qhb, "  2 CHEESEBURGER      5.98   MORE", 26, "ok QTY PRICE q=2 p=598 'CHEESEBURGER'"},
        {qhb, " 2  CHEESEBURGER      5.98", 26, "ok PRICE MOD p=598 '2  CHEESEBURGER'"},
        {qhb, " TAX $ 0.35", 0, "ok TAX q=35 ''"},
        {qhb, " TOTAL $ 4.69", 0, "ok TOTAL p=469 ''"},
        {qhb, " TAX $ 0.2", 0, "ok TAX q=20 ''"},
        {qhb, " TOTAL $ 3.5", 0, "ok TOTAL p=350 ''"},

        {verdano, "*MULTI* 2", 0, "ok empty"},
        {verdano, "*END* 3.00", 0, "ok empty"},
        {verdano, "COUPON DISC:     1.00", 0, "ok PRICE DISC p=-100 'COUPON DISC:'"},
        {verdano, "TAX: 0.45 TOTAL: 5.45", 0, "ok TAX TOTAL q=45 p=545 ''"},
        {verdano, "2 BURGER     3.98", 0, "ok QTY PRICE q=2 p=398 'BURGER'"},
        {verdano, "BURGER .99 \t ", 0, "ok PRICE p=99 'BURGER'"},
        {verdano, "  3 PICKLE", 0, "ok QTY MOD q=3 'PICKLE'"},
        {verdano, "  SENIOR DSC   0.50", 0, "ok PRICE MOD DISC p=-50 'SENIOR DSC'"},
        {verdano, "  SENIOR DSC  -0.50", 0, "ok PRICE MOD DISC p=-50 'SENIOR DSC'"},
        {verdano, "FRIES 0.29", 0, "ok PRICE p=29 'FRIES'"}, // 0.29 x 100 is 28.999... as a double

        {harwick, " 1 FRIES\t1.89", 0, "ok QTY PRICE q=1 p=189 'FRIES'"},
        {harwick, " 1 FRIES", 0, "ok QTY q=1 'FRIES'"},
        {harwick, "   2 ONION", 0, "ok QTY MOD q=2 'ONION'"},
        {harwick, "    NO SALT\t0.00", 0, "ok PRICE MOD p=0 'NO SALT'"},
        {harwick, "12 NUGGETS \t 4.99  ", 0, "ok QTY PRICE q=12 p=499 'NUGGETS'"},
        {harwick, " : 0.45: 5.45", 0, "ok TAX TOTAL q=45 p=545 ''"},
        {harwick, "\t", 0, "ok empty"},

        {ostrel, " (2) TACO       3.00", 0, "ok QTY PRICE q=2 p=300 'TACO'"},
        {ostrel, "   (1) EXTRA CHEESE", 0, "ok QTY MOD q=1 'EXTRA CHEESE'"},
        {ostrel, "   NO ONION", 0, "ok MOD 'NO ONION'"},
        {ostrel, " BURGER   2.50   ", 0, "ok PRICE p=250 'BURGER'"},
        {ostrel, " 10.00 + 0.80 = 10.80", 0, "ok TAX TOTAL q=80 p=1080 ''"},

        {quillby, " BURGER   2.50", 0, "ok PRICE p=250 'BURGER'"},
        {quillby, "  CHEESE", 0, "ok SUB 'CHEESE'"},
        {quillby, " ----- TAX   0.80    TOTAL   10.80 -----", 0, "ok TAX TOTAL q=80 p=1080 ''"},
        {quillby, " 10.00 + 0.80 = 10.80", 0, "ok TAX TOTAL q=80 p=1080 ''"},

        {nec2, "  2 BURGER         5.98", 0, "ok QTY PRICE q=2 p=598 'BURGER'"},
        {nec2, "  1   SAUCE        0.50", 0, "ok QTY PRICE MOD q=1 p=50 'SAUCE'"},
        {nec2, "  1 LG COKE", 0, "ok QTY q=1 'LG COKE'"},
        {nec2, "  1 LG COKE ZERO", 0, "ok QTY MOD q=1 'LG COKE ZERO'"},
        {nec2, "    NO ICE", 0, "ok MOD 'NO ICE'"},
        {nec2, "  1 *EXTRA CHEESE  0.30", 0, "ok QTY PRICE MOD q=1 p=30 '*EXTRA CHEESE'"},
        {nec2, "  1 **COMBO        5.00", 0, "ok QTY PRICE q=1 p=500 '**COMBO'"},
        {nec2, "  1 COUPON        -1.00", 0, "ok QTY PRICE DISC q=1 p=-100 'COUPON'"},
        {nec2, " 12 NUGGETS  4.99 XXXX", 17, "ok QTY PRICE q=12 p=499 'NUGGETS'"},
        {nec2, "12 NUGGETS  4.99", 0, "ok PRICE p=499 '12 NUGGETS'"}, // a quantity takes exactly three columns
        {nec2, " TAX 0.42", 0, "ok TAX q=42 ''"},
        {nec2, " TAX $ 0.42", 0, "ok TAX q=42 ''"},
        {nec2, " TOTAL $ 5.40", 0, "ok TOTAL p=540 ''"},
    };
    for (const RowCase &c : cases) {
        // Many rows share one assertion, so the identifier and the row are put into the failure
        // message to tell them apart.
        SCOPED_TRACE(std::string(c.ident->name) + ": \"" + c.row + "\"");
        size_t len = c.len ? c.len : strlen(c.row);
        // A len of 0 already means the whole row, so a truly empty input is picked out by its
        // text. Any case whose row is exactly "2 BURGER" is therefore parsed with length 0; a test
        // of that row at full length needs a different spelling.
        if (strcmp(c.row, "2 BURGER") == 0)
            len = 0;
        Entry e;
        // The nonzero fill makes a flag that was left untouched show up in the text, which a
        // zeroed entry would hide.
        memset(&e, 0x5a, sizeof e); // parseRow clears it
        int r = c.ident->parseRow(&e, c.row, len);
        // A mismatch does not stop the loop, so one run shows all the rows that a parser change
        // affects.
        EXPECT_EQ(text_of(r, e), c.entry);
    }
}

TEST(IdentRows, TableNamesTheirObjects)
{
    // The pointers are compared, not the contents: both names must lead to the very same object.
    EXPECT_EQ(IDENTIFIER_find("ostrel")->object, IDENTIFIER_find("velmora")->object);
    EXPECT_EQ(IDENTIFIER_find("aloha_verdano")->object, &IDENT_aloha);
    // The table has no count; a row with a null name ends it.
    for (const IdentifierRow *r = IdentifierTable; r->name; r++) {
        SCOPED_TRACE(r->name);
        // This must stop the test, because the checks below dereference object.
        ASSERT_NE(r->object, nullptr);
        EXPECT_NE(r->object->parseRow, nullptr);
        EXPECT_NE(r->object->finish, nullptr);
        // The comparison works both ways: brindleys_nec2 must have a selfTest and other rows must
        // not. Giving another identifier a selfTest means changing this line too.
        EXPECT_EQ(r->object->selfTest != nullptr, strcmp(r->name, "brindleys_nec2") == 0);
    }
}

TEST(IdentRows, DescriptionKeepsThirtyOneBytes)
{
    Entry e = {};
    const char text[] = "0123456789012345678901234567890123456789";
    // 40 bytes are offered and 31 kept. The string comparison also needs a terminating NUL right
    // after them, and it reads the text through the pointer that ENTRY_setDesc returns.
    EXPECT_STREQ(ENTRY_setDesc(&e, text, 40), "0123456789012345678901234567890");
    // The length counts all five bytes, A, B, NUL, C and D, so index 4 is the D. A copy that
    // stopped at the NUL as strcpy does would not bring it over.
    EXPECT_EQ(ENTRY_setDesc(&e, "AB\0CD", 5)[4], 'D'); // bytes past a NUL are copied
}

} // namespace
