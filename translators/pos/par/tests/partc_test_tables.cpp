// The register network's table store: downloads fill the tables, the five
// files round-trip, and nothing a packet or a file names outside the tables
// is taken.
#include "translators/pos/par/partc_tables.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "translators/pos/par/partc.h"
#include "translators/pos/par/tests/partc_frames.h"

namespace {

// Feeds hand-built register frames to Analyse and compares the tables in memory with the text
// files they produce. Each test gets a fresh directory under /tmp, which SetUp makes the store's
// partc_dir before it zeroes the tables, because both are globals shared by the whole test
// program. take drives the download path and write plants a file for the load path; file and line
// read back what the store wrote. Tests build on their earlier downloads, so the order of take
// calls within a test matters.
class Store : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/partc_tables.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        partc_dir = dir;
        partc_tables_reset();
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    // The size passed includes the padding of a short frame (60 bytes), so only L tells where the
    // entries end.
    void take(const Bytes &frame) { Analyse(frame.data(), int(frame.size())); }
    std::string file(const char *name)
    {
        std::ifstream in(dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string line(const char *name, int n)
    {
        std::istringstream in(file(name));
        std::string l;
        for (int i = 0; i <= n && std::getline(in, l); i++)
            ;
        return l;
    }
    void write(const char *name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
};

const PARTC_MENU_ENTRY &entry(int i) { return partc_tables.menu[i]; }

// Menu descriptions as the registers send them: 16 bytes each, blank-filled.
Bytes names(std::initializer_list<std::string> list)
{
    Bytes out;
    // Taken by copy because the list's elements are const; resize then pads a short name and cuts
    // a long one to 16 bytes.
    for (std::string n : list) {
        n.resize(16, ' ');
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

TEST_F(Store, MenuDownloadsFillTheirFieldAndRewriteMenuLU)
{
    // Code 4 carries prices from entry 10 on, three packed BCD bytes each, high digits first: 00
    // 01 50 is 150 cents, 01 23 45 is 12345.
    take(partc_download(4, 10, 0, {0x00, 0x01, 0x50, 0x01, 0x23, 0x45}));
    EXPECT_EQ(entry(10).price, 150);
    EXPECT_EQ(entry(11).price, 12345);
    EXPECT_EQ(line("MenuLU.txt", 10), "10,\"\",150,0,0,0");

    // The tax option sits in the top two bits: 0x40 gives 1, 0xC0 gives 3 and 0x80 gives 2.
    take(partc_download(9, 10, 0, {0x40, 0xC0, 0x80}));
    EXPECT_EQ(entry(10).tax_option, 1);
    EXPECT_EQ(entry(11).tax_option, 3);
    EXPECT_EQ(entry(12).tax_option, 2);

    // Types are plain binary bytes, not BCD.
    take(partc_download(0, 5, 0, {236, 239}));
    EXPECT_EQ(entry(5).type, 236);
    EXPECT_EQ(entry(6).type, 239);

    take(partc_download(466, 10, 0, {0x00, 0x10, 0x00}));
    EXPECT_EQ(entry(10).max_price, 1000);

    // The first name fills all 16 bytes, so its Z gives way to the NUL; the second loses its
    // blanks at both ends.
    take(partc_download(157, 10, 0, names({"LONG NAME HEREXZ", "  SHAKE"})));
    EXPECT_STREQ(entry(10).name, "LONG NAME HEREX"); // 15 of the 16 bytes
    EXPECT_STREQ(entry(11).name, "SHAKE");
    take(partc_download(157, 10, 0, names({"FRY"})));
    EXPECT_STREQ(entry(10).name, "FRY"); // a shorter name replaces the whole of the longer one
    // Field order is entry, name, price, max price, type, tax option.
    EXPECT_EQ(line("MenuLU.txt", 10), "10,\"FRY\",150,1000,0,1");
    // Entries never downloaded are written too, so the last line is 699.
    EXPECT_EQ(line("MenuLU.txt", 699).substr(0, 4), "699,");
}

// A download that changes nothing leaves the file as it is (no rewrite on
// every frame); one that changes it replaces it.
TEST_F(Store, AnUnchangedTableFileIsNotRewritten)
{
    struct stat first, again, changed;
    take(partc_download(4, 10, 0, {0x00, 0x01, 0x50}));
    ASSERT_EQ(stat((dir + "/MenuLU.txt").c_str(), &first), 0);
    take(partc_download(4, 10, 0, {0x00, 0x01, 0x50}));
    ASSERT_EQ(stat((dir + "/MenuLU.txt").c_str(), &again), 0);
    // A rewrite renames a new file over the old one while both exist, which changes the inode; an
    // equal inode therefore proves there was no rewrite, without relying on timestamps.
    EXPECT_EQ(first.st_ino, again.st_ino);
    take(partc_download(4, 10, 0, {0x00, 0x01, 0x60}));
    ASSERT_EQ(stat((dir + "/MenuLU.txt").c_str(), &changed), 0);
    EXPECT_NE(first.st_ino, changed.st_ino);
    EXPECT_EQ(line("MenuLU.txt", 10), "10,\"\",160,0,0,0");
}

// Order information counts only from the register whose order is open: a
// finish from another station leaves the order open.
TEST_F(Store, OrderInformationFromAnotherStationIsLeftOut)
{
    PARTC_CONFIG config = {{3, 4}, true};
    partc_configure(&config);
    partc_reset();
    Bytes start(40, 0), finish = {0x00, 0xC0, 0xDC, 0x00, 0x00, 0x00};
    start[1] = 0xB0;
    start[30] = 0x12; // order number, byte 50
    take(partc_frame(22, start, 3, 9));
    ASSERT_TRUE(partc_sums().open);
    // Station 7 is not configured and station 4 is, yet neither opened this order; being a watched
    // register is not enough to finish it.
    for (uint8_t station : {7, 4}) {
        take(partc_frame(27, finish, station, 9));
        EXPECT_TRUE(partc_sums().open) << "finished by station " << int(station);
    }
    take(partc_frame(27, finish, 3, 9));
    EXPECT_FALSE(partc_sums().open);
    partc_reset();
}

TEST_F(Store, TaxAndComboDownloads)
{
    // rounding 1, rate 8.25 %, breakpoints 0.07 and 0.21
    take(partc_download(26, 0, 0, {0x01, 0x08, 0x25, 0x00, 0x00, 0x07, 0x00, 0x21}));
    EXPECT_EQ(partc_tables.tax.rounding, 1);
    EXPECT_EQ(partc_tables.tax.rate, 82500);
    EXPECT_EQ(partc_tables.tax.breakpoint[0], 7);
    EXPECT_EQ(partc_tables.tax.breakpoint[1], 21);
    // The file puts the rate before the rounding, the reverse of the packet.
    EXPECT_EQ(file("TaxTable.txt").substr(0, 13), "82500\n1\n7\n21\n");

    // Menu indexes are binary, low byte first: BC 02 is 0x02BC, 700. That lies one past the menu
    // table but is stored as sent.
    take(partc_download(504, 2, 0, {0x07, 0x00, 0xBC, 0x02}));
    EXPECT_EQ(partc_tables.combo[2].menu_index, 7);
    EXPECT_EQ(partc_tables.combo[3].menu_index, 700);
    Bytes quantities, indexes;
    for (int k = 0; k < 8; k++) {
        // The selector byte is decoded as tens and units: 0x16 is 16, and 0x1A, not a proper BCD
        // digit pair, still gives 10 + 10 = 20.
        quantities.insert(quantities.end(), {uint8_t(0x16 + k), 0x02});
        indexes.insert(indexes.end(), {uint8_t(30 + k), 0x01});
    }
    take(partc_download(505, 2, 0, quantities));
    take(partc_download(506, 2, 0, indexes));
    EXPECT_EQ(partc_tables.combo[2].part[0].selector, 16);
    EXPECT_EQ(partc_tables.combo[2].part[3].selector, 19);
    EXPECT_EQ(partc_tables.combo[2].part[7].quantity, 2);
    EXPECT_EQ(partc_tables.combo[2].part[7].index, 256 + 37);
    EXPECT_EQ(partc_combo_for(7), &partc_tables.combo[2]);
    // After the menu index come eight triples of selector, quantity and index; the first index is
    // 256 + 30 = 286.
    EXPECT_EQ(line("ComboList.txt", 2), "7,16,2,286,17,2,287,18,2,288,19,2,289,20,2,290,21,2,291,22,2,292,23,2,293");
}

TEST_F(Store, ListRowsAreDecodedAcrossPackets)
{
    // Drink list 0, row 1 (offsets 25..49), split after byte 10 of the row:
    // index 0x0102, type 1, price A 1.25, price B 0.99, index 2 = 0x0203, ...
    Bytes row = {0x02, 0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x00, 0x99, 0x03, 0x02, 0x00, 0x00,
                 0x50, 0x00, 0x00, 0x00, 0x04, 0x03, 0x00, 0x00, 0x75, 0x00, 0x00, 0x00};
    // For drink lists the last offset is one past the data (25 + 11 = 36), while the pick list
    // packet below names its last byte.
    take(partc_download(511, 25, 36, Bytes(row.begin(), row.begin() + 11)));
    // A reference into the table, so the checks after the second packet see the completed row.
    const PARTC_DRINK_ROW &d = partc_tables.drink[0][1];
    EXPECT_EQ(d.index, 0x0102);
    EXPECT_EQ(d.price_a, 125);
    EXPECT_EQ(d.price_b, 99);
    EXPECT_EQ(d.index2, 0x0203);
    EXPECT_EQ(d.price_2a, 0); // its bytes have not come yet
    take(partc_download(511, 36, 50, Bytes(row.begin() + 11, row.end())));
    EXPECT_EQ(d.price_2a, 50);
    EXPECT_EQ(d.index3, 0x0304);
    EXPECT_EQ(d.price_3a, 75);
    EXPECT_EQ(line("DrinkList.txt", 1), "258,1,125,99,515,50,0,772,75,0");

    // Pick list 2 (the second list), row 0: byte offsets 180..188 inclusive.
    take(partc_download(508, 180, 188, {0x09, 0x00, 0x02, 0x00, 0x00, 0x40, 0, 0, 0}));
    // Offset 180 is 1 list x 20 rows x 9 bytes, hence pick[1][0]. Index takes two bytes, type one
    // and price three; the row's last three bytes have no field.
    EXPECT_EQ(partc_tables.pick[1][0].index, 9);
    EXPECT_EQ(partc_tables.pick[1][0].type, 2);
    EXPECT_EQ(partc_tables.pick[1][0].price, 40);
    // List and row are written from 0, so the second list appears as 1.
    EXPECT_EQ(line("PickList.txt", 20), "1,0,9,2,40");
}

TEST_F(Store, DownloadsPastTheTablesAreLeftOut)
{
    // The second price would land on entry 700; the first must still be taken.
    take(partc_download(4, 699, 0, {0x00, 0x01, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(entry(699).price, 100);
    take(partc_download(4, 0xFFFF, 0, {0x00, 0x01, 0x00}));
    take(partc_download(504, 49, 0, {0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(partc_tables.combo[49].menu_index, 1);
    // The pick table spans 15 x 20 x 9 = 2700 bytes, so this packet starts inside its last row and
    // runs past the end.
    take(partc_download(508, 2695, 2710, Bytes(16, 0x11)));
    take(partc_download(511, 0xFFF0, 0xFFFF, Bytes(15, 0x11)));
    Bytes tax = {0x01, 0x08, 0x25, 0x00};
    for (int i = 0; i < 40; i++)
        tax.insert(tax.end(), {0x00, 0x01});
    take(partc_download(26, 0, 0, tax));
    EXPECT_EQ(partc_tables.tax.breakpoint[29], 1);
    // a packet whose bytes 20-21 are not 00 08 changes nothing
    Bytes f = partc_download(4, 0, 0, {0x00, 0x09, 0x99});
    // Byte 21 is the second body byte, which partc_download sets to 0x08.
    f[21] = 0x09;
    take(f);
    EXPECT_EQ(entry(0).price, 0);
}

TEST_F(Store, FilesRoundTrip)
{
    take(partc_download(4, 0, 0, {0x00, 0x02, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0x75}));
    // Each name would break a naive line parser: inner quotes, a backslash with text resembling
    // the numeric fields, and a newline that would split the row.
    take(partc_download(157, 0, 0, names({"SAY \"CHEESE\"", "A\\B,\"x\",1,2", "ROW\nTWO"})));
    take(partc_download(0, 0, 0, {0, 237, 239}));
    take(partc_download(9, 0, 0, {0x40, 0x80, 0}));
    take(partc_download(466, 1, 0, {0x00, 0x05, 0x00}));
    take(partc_download(26, 0, 0, {0x02, 0x07, 0x00, 0x00, 0x00, 0x05}));
    take(partc_download(504, 0, 0, {0x02, 0x00, 0x05, 0x00}));
    take(partc_download(505, 0, 0, Bytes(16, 0x01)));
    take(partc_download(506, 0, 0, Bytes(16, 0x02)));
    // The full pick table, sent in two halves because 2700 bytes exceed one Ethernet frame; 1350
    // is a row boundary (150 x 9).
    Bytes picks(2700);
    for (size_t i = 0; i < picks.size(); i++)
        picks[i] = uint8_t(i * 7 % 0x9A);
    take(partc_download(508, 0, 1349, Bytes(picks.begin(), picks.begin() + 1350)));
    take(partc_download(508, 1350, 2699, Bytes(picks.begin() + 1350, picks.end())));
    Bytes drinks(2500);
    for (size_t i = 0; i < drinks.size(); i++)
        drinks[i] = uint8_t(i * 13 % 0x9A);
    take(partc_download(511, 0, 1250, Bytes(drinks.begin(), drinks.begin() + 1250)));
    take(partc_download(511, 1250, 2500, Bytes(drinks.begin() + 1250, drinks.end())));
    EXPECT_STREQ(entry(0).name, "SAY \"CHEESE\"");
    EXPECT_STREQ(entry(1).name, "A\\B,\"x\",1,2");
    EXPECT_STREQ(entry(2).name, "ROW\nTWO");
    EXPECT_EQ(line("MenuLU.txt", 2), "2,\"ROW\\nTWO\",75,0,239,0");

    PARTC_TABLES before = partc_tables;
    // Without this the comparison would pass on values still in memory.
    partc_tables_reset();
    partc_load_files();
    // The tables hold only int32_t and 16-byte names, so there is no padding to differ; bytes
    // after a name's NUL must match as well.
    EXPECT_EQ(memcmp(&before, &partc_tables, sizeof before), 0);
    EXPECT_STREQ(entry(1).name, "A\\B,\"x\",1,2");
    EXPECT_EQ(entry(1).max_price, 500);

    // Every file was written through a temporary file: only the five remain.
    int files = 0;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 5);
}

TEST_F(Store, MenuLinesFillTheEntryTheyName)
{
    // Entry 5 comes before entry 2 to show that the first field, not the line's position, picks
    // the entry.
    write("MenuLU.txt", "5,\"FRIES\",150,0,0,1\n"
                        "2,\" SHAKE \",199,0,0,0\n"
                        "700,\"PAST THE END\",1,0,0,0\n"
                        "-1,\"BEFORE\",1,0,0,0\n"
                        "3,\"NO CLOSE,1,2,3,4\n"
                        "4,\"SHORT\",1,2\n"
                        "garbage\n"
                        "6,\"COKE\",100,200,237,2\n");
    // List 15 and row 20 are each one past the end; 14,19 is the last valid row.
    write("PickList.txt", "0,0,5,1,40\n15,0,1,1,1\n0,20,1,1,1\n14,19,7,2,30\n");
    write("TaxTable.txt", "82500\n1\n5\n");
    // ComboList.txt and DrinkList.txt do not exist here, and loading must carry on without them.
    partc_load_files();
    EXPECT_STREQ(entry(5).name, "FRIES");
    EXPECT_EQ(entry(5).tax_option, 1);
    EXPECT_STREQ(entry(2).name, "SHAKE");
    EXPECT_EQ(entry(6).max_price, 200);
    EXPECT_EQ(entry(6).type, 237);
    // The line for -1 has price 1, so a zero here shows it was not clamped to entry 0.
    EXPECT_EQ(entry(0).price, 0);
    // A line that fails to parse must not leave its name behind.
    EXPECT_STREQ(entry(3).name, "");
    EXPECT_STREQ(entry(4).name, "");
    EXPECT_EQ(partc_tables.pick[0][0].index, 5);
    EXPECT_EQ(partc_tables.pick[14][19].price, 30);
    EXPECT_EQ(partc_tables.tax.rate, 82500);
    EXPECT_EQ(partc_tables.tax.breakpoint[0], 5);
}

} // namespace
