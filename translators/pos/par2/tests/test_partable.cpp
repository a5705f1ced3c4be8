// The PAR card table store and tax arithmetic: download ranges, the saved
// images read back by both builds, numbered backups, and the tax table and
// rate with their rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/testfile.h"
#include "translators/pos/par2/par2.h"
#include "translators/pos/par2/partable.h"

namespace {

// A download record from its table code on, with room for the CRC after it.
struct Record {
    std::vector<unsigned char> b;
    Record(unsigned char code, unsigned begin, unsigned end, std::vector<unsigned char> entries)
    {
        b = {code, 0, uint8_t(begin), uint8_t(begin >> 8), uint8_t(end), uint8_t(end >> 8)};
        b.insert(b.end(), entries.begin(), entries.end());
    }
    const unsigned char *rec() const { return b.data(); }
    const unsigned char *end() const { return b.data() + b.size(); }
};

std::vector<unsigned char> text(const char *s, size_t n)
{
    std::vector<unsigned char> v(n, 0);
    memcpy(v.data(), s, strnlen(s, n));
    return v;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class ParStore : public ::testing::Test {
protected:
    std::string dir, names, prices, options, taxes;
    void SetUp() override
    {
        char tmpl[] = "/tmp/partable.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        names = dir + "/names";
        prices = dir + "/prices";
        options = dir + "/options";
        taxes = dir + "/taxes";
        par_files = {names.c_str(), prices.c_str(), options.c_str(), taxes.c_str()};
        par_name_len = 8;
        par_text_files = 1;
        par_tables_reset();
    }
    void TearDown() override { (void)!system(("rm -rf " + dir).c_str()); }
};

TEST_F(ParStore, DownloadRangesAndEntries)
{
    // prices: begin to end - 1, two BCD bytes each
    Record p(0x82, 0, 3, {0x01, 0x99, 0x02, 0x50, 0x00, 0x75, 0x09, 0x99});
    EXPECT_EQ(par_download_prices(p.rec(), p.end()), 0);
    EXPECT_EQ(par_tables.prices[0], 199);
    EXPECT_EQ(par_tables.prices[1], 250);
    EXPECT_EQ(par_tables.prices[2], 75);
    EXPECT_EQ(par_tables.prices[3], 0);
    Record too_far(0x82, 0, 501, {0x01, 0x00});
    EXPECT_EQ(par_download_prices(too_far.rec(), too_far.end()), -1);
    Record backwards(0x82, 5, 4, {0x01, 0x00});
    EXPECT_EQ(par_download_prices(backwards.rec(), backwards.end()), -1);
    EXPECT_EQ(par_tables.prices[0], 199);
    // a record cut short stores what it holds
    Record cut(0x82, 10, 20, {0x00, 0x10, 0x00, 0x20, 0x00});
    EXPECT_EQ(par_download_prices(cut.rec(), cut.end()), 0);
    EXPECT_EQ(par_tables.prices[10], 10);
    EXPECT_EQ(par_tables.prices[11], 20);
    EXPECT_EQ(par_tables.prices[12], 0);

    // names: begin to end, the last included; control bytes and empty names
    std::vector<unsigned char> e = text("FRIES   ", 8);
    Record n1(0x80, 10, 10, e);
    EXPECT_EQ(par_download_names(n1.rec(), n1.end()), 0);
    EXPECT_STREQ(par_tables.names[10], "FRIES");
    EXPECT_STREQ(par_tables.names[11], "");
    e = text("BU\x07GER", 8);
    std::vector<unsigned char> empty(8, 0);
    e.insert(e.end(), empty.begin(), empty.end());
    Record n2(0x80, 20, 21, e);
    EXPECT_EQ(par_download_names(n2.rec(), n2.end()), 0);
    EXPECT_STREQ(par_tables.names[20], "BADNAM");
    EXPECT_STREQ(par_tables.names[21], "NONAME");
    // 500 is accepted as the last index, but names no slot
    Record n3(0x80, 499, 500, text("LAST\0\0\0\0SPILL", 16));
    EXPECT_EQ(par_download_names(n3.rec(), n3.end()), 0);
    EXPECT_STREQ(par_tables.names[499], "LAST");

    // tax options: begin to end
    Record o(0x84, 3, 5, {0x08, 0x00, 0x04});
    EXPECT_EQ(par_download_tax_options(o.rec(), o.end()), 0);
    EXPECT_EQ(par_tables.options[3], 0x08);
    EXPECT_EQ(par_tables.options[5], 0x04);

    // taxes: rounding, a rate of three binary bytes (8, 25, 0: 8.25 %), rows begin to end - 3 taxed 1, 2, 3 cents
    Record t(0x55, 0, 5, {0x01, 0x08, 0x19, 0x00, 0x00, 0x07, 0x00, 0x21, 0x01, 0x35});
    EXPECT_EQ(par_download_taxes(t.rec(), t.end()), 0);
    EXPECT_EQ(par_tables.rounding, 1);
    EXPECT_EQ(par_tables.rate, 82500);
    EXPECT_EQ(par_tables.taxes[0].amount, 7);
    EXPECT_EQ(par_tables.taxes[1].amount, 21);
    EXPECT_EQ(par_tables.taxes[2].amount, 135);
    EXPECT_EQ(par_tables.taxes[0].tax, 1);
    EXPECT_EQ(par_tables.taxes[2].tax, 3);
    EXPECT_EQ(par_tables.taxes[3].tax, 0);
    Record t32(0x55, 0, 32, {0, 0, 0, 0});
    EXPECT_EQ(par_download_taxes(t32.rec(), t32.end()), -1);
}

// What a download saves, each build reads back at its next start.
TEST_F(ParStore, SavedImagesReadBack)
{
    for (int len : {8, 6}) {
        par_name_len = len;
        par_text_files = len == 8;
        par_tables_reset();
        std::vector<unsigned char> two = text("BURGER", size_t(len)), second = text("CHEESEBU", size_t(len));
        two.insert(two.end(), second.begin(), second.end());
        Record n(0x80, 0, 1, two);
        Record p(0x82, 0, 2, {0x01, 0x99, 0x12, 0x34});
        Record o(0x84, 0, 1, {0x00, 0x08});
        Record t(0x55, 0, 4, {0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00});
        ASSERT_EQ(par_download_names(n.rec(), n.end()), 0);
        ASSERT_EQ(par_download_prices(p.rec(), p.end()), 0);
        ASSERT_EQ(par_download_tax_options(o.rec(), o.end()), 0);
        ASSERT_EQ(par_download_taxes(t.rec(), t.end()), 0);
        PAR_TABLES saved = par_tables;
        EXPECT_EQ(TESTFILE_read(names).size(), size_t(500 * (len + 1)));
        EXPECT_EQ(TESTFILE_read(prices).size(), 1000u);
        EXPECT_EQ(TESTFILE_read(options).size(), 500u);
        EXPECT_EQ(TESTFILE_read(taxes).size(), 256u);
        struct stat st;
        ASSERT_EQ(stat(prices.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0002, 0u);
        par_tables_reset();
        par_read_names();
        par_read_prices();
        load_taxes();
        par_read_tax_options();
        EXPECT_EQ(memcmp(&saved, &par_tables, sizeof saved), 0) << "name length " << len;
        EXPECT_STREQ(par_tables.names[1], len == 8 ? "CHEESEBU" : "CHEESE");
        EXPECT_EQ(par_tables.rate, 70000);
    }
}

TEST_F(ParStore, GenReadsItsOlderTextFiles)
{
    ASSERT_EQ(TESTFILE_write(names, "12\tFRIES\n13\tLONGNAMES9\n\n"), 0);
    ASSERT_EQ(TESTFILE_write(prices, "0\t199\n1\t250\n"), 0);
    ASSERT_EQ(TESTFILE_write(options, "0\t 2\n1\t 0\n"), 0);
    ASSERT_EQ(TESTFILE_write(taxes, "rate 0.0825\nrounding 1\n0.00\t0\n0.07\t1\n0.21\t2\n"), 0);
    par_read_names();
    par_read_prices();
    load_taxes();
    par_read_tax_options();
    EXPECT_STREQ(par_tables.names[0], "FRIES");
    EXPECT_STREQ(par_tables.names[1], "LONGNAME");
    EXPECT_EQ(par_tables.prices[0], 199);
    EXPECT_EQ(par_tables.prices[1], 250);
    EXPECT_EQ(par_tables.options[0], 0x08); // option 2: exempt, as downloads write it
    EXPECT_EQ(par_tables.options[1], 0x00);
    EXPECT_EQ(par_tables.rate, 82500);
    EXPECT_EQ(par_tables.rounding, 1);
    EXPECT_EQ(par_tables.taxes[1].amount, 7);
    EXPECT_EQ(par_tables.taxes[2].tax, 2);
    // zvpar2_hwks reads only images
    par_tables_reset();
    par_text_files = 0;
    par_read_prices();
    EXPECT_EQ(par_tables.prices[0], 0);
}

TEST_F(ParStore, SaveShiftsTheNumberedCopies)
{
    ASSERT_EQ(TESTFILE_write(prices, "current"), 0);
    for (int i = 1; i <= 5; i++)
        ASSERT_EQ(TESTFILE_write(prices + "." + std::to_string(i), "copy" + std::to_string(i)), 0);
    ASSERT_EQ(par_save_prices(), 0);
    EXPECT_EQ(TESTFILE_read(prices).size(), 1000u);
    EXPECT_EQ(TESTFILE_read(prices + ".1"), "current");
    EXPECT_EQ(TESTFILE_read(prices + ".2"), "copy1");
    EXPECT_EQ(TESTFILE_read(prices + ".6"), "copy5");
    EXPECT_FALSE(exists(prices + ".7"));
    EXPECT_FALSE(exists(prices + ".tmp"));
    // without copies only the file itself becomes .1
    ASSERT_EQ(par_save_names(), 0);
    EXPECT_FALSE(exists(names + ".1"));
    ASSERT_EQ(par_save_names(), 0);
    EXPECT_EQ(TESTFILE_read(names + ".1").size(), 4500u);
    EXPECT_FALSE(exists(names + ".2"));
    // a save whose new image cannot be written leaves the file and its copies
    ASSERT_EQ(mkdir((prices + ".tmp").c_str(), 0755), 0);
    std::string before = TESTFILE_read(prices);
    EXPECT_EQ(par_save_prices(), -1);
    EXPECT_EQ(TESTFILE_read(prices), before);
    EXPECT_EQ(TESTFILE_read(prices + ".1"), "current");
    EXPECT_EQ(TESTFILE_read(prices + ".2"), "copy1");
}

// The tax of an order held by the engine (no hub link: nothing is sent).
class ParTax : public ::testing::Test {
protected:
    LIST_NODE *list = nullptr;
    void SetUp() override
    {
        par_tables_reset();
        pos_init(&list);
    }
    void TearDown() override { pos_clear_order(); }
    void line(int ndx, int32_t price, int32_t option)
    {
        OldOrderItem r = {};
        r.st = OLD_ST_ACTIVE;
        r.ndx = ndx;
        r.extra[0] = option;
        r.cod.type = ZV_COD_ORDER_ITEM;
        r.cod.qty = 1;
        r.cod.price = price;
        snprintf(r.cod.mnemonic, sizeof r.cod.mnemonic, "L%d", ndx);
        pos_handle_item(&r);
    }
};

TEST_F(ParTax, ByTableAndByRate)
{
    struct Case {
        const PAR2_BUILD *build;
        int32_t rate, rounding;
        std::vector<int32_t> amounts;                   // rows taxed 1, 2, 3 ... cents
        std::vector<std::pair<int32_t, int32_t>> lines; // price, option
        int32_t tax;
    } cases[] = {
        {&par2_gen, 0, 0, {}, {}, 0},
        {&par2_gen, 82500, 0, {}, {{1000, 0}}, 83},               // 82.5 rounded half up
        {&par2_gen, 82500, 2, {}, {{1000, 0}}, 83},               // zvpar2_gen always rounds half up
        {&par2_hwks, 82500, 2, {}, {{1000, 0}}, 82},              // truncated
        {&par2_hwks, 82500, 1, {}, {{1001, 0}}, 83},              // any fraction up
        {&par2_hwks, 82500, 0, {}, {{1000, 0}}, 83},              // half up
        {&par2_gen, 82500, 0, {}, {{60000, 0}}, 4950},            // past 32 bits in the product
        {&par2_gen, 82500, 0, {}, {{1000, 0x08}, {1000, 0}}, 83}, // option 2 is exempt
        {&par2_gen, 82500, 0, {}, {{1000, '2'}}, 83},             // a character is not
        {&par2_gen, 82500, 0, {0, 7, 21}, {{7, 0}}, 1},           // 0 < 7 <= 7: row 0
        {&par2_hwks, 82500, 0, {0, 7, 21}, {{7, 0}}, 2},          // 7 <= 7 < 21: row 1
        {&par2_gen, 82500, 0, {0, 7, 21}, {{100, 0}}, 8},         // past the table: the rate
    };
    for (const Case &c : cases) {
        par2_build = c.build;
        par_tables_reset();
        par_tables.rate = c.rate;
        par_tables.rounding = c.rounding;
        for (size_t i = 0; i < c.amounts.size(); i++)
            par_tables.taxes[i] = {c.amounts[i], int32_t(i + 1)};
        pos_clear_order();
        int ndx = 1;
        for (auto [price, option] : c.lines)
            line(ndx++, price, option);
        EXPECT_EQ(par_compute_tax(), c.tax) << "rate " << c.rate << " lines " << c.lines.size() << " first "
                                            << (c.lines.empty() ? 0 : c.lines[0].first);
    }
    par2_build = &par2_gen;
}

TEST(ParCrc, CheckValueAndFrames)
{
    EXPECT_EQ(par_crc(reinterpret_cast<const unsigned char *>("123456789"), 9), 0x6F91);
    // FF 2A, five bytes, C0 01, DC 01, C7 00 05, C6 10, C3 00 12 01, CRC, ED FF
    const unsigned char frame[] = {0xff, 0x2a, 0,    0,    0,    0,    0,    0xc0, 0x01, 0xdc, 0x01, 0xc7,
                                   0x00, 0x05, 0xc6, 0x10, 0xc3, 0x00, 0x12, 0x01, 0x07, 0x2c, 0xed, 0xff};
    EXPECT_EQ(par_crc16(frame, sizeof frame), 0);
    unsigned char bad[sizeof frame];
    memcpy(bad, frame, sizeof frame);
    bad[18] = 0x13;
    EXPECT_NE(par_crc16(bad, sizeof bad), 0);
    EXPECT_NE(par_crc16(frame, 5), 0);
    EXPECT_EQ(par_frame_kind(frame), 1);
}

} // namespace
