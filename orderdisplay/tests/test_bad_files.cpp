// zvkopa_ng with the files others put in its way: broken, hostile or odd
// pictures, an items file and fonts that are not what they should be. The
// display must start, keep running and keep showing orders, with a
// built-in picture or font in place of a bad one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kopatest.h"
#include "support/testfile.h"

namespace {

const char *LANDSCAPE = "display_mode = landscape\n";

// The patch of 40 x 40 has 1600 pixels, so more than 1500 of them must be near the colour; a few
// that differ do no harm.
bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }
bool is_pop_default(const Screen &s) { return s.count(480, 300, 40, 40, 30, 160, 60, 12) > 1500; }
// The item picture's window of the landscape layout shows this colour.
bool item_picture(const Screen &s, int r, int g, int b) { return s.count(880, 660, 60, 60, r, g, b, 30) > 3000; }

// ---- PNG files, written by hand so that they can lie ---------------------------------

void be32(std::string *out, uint32_t v)
{
    // PNG numbers have the high byte first: 207 becomes 00 00 00 CF.
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(char((v >> shift) & 0xFF));
}

std::string chunk(const char *type, const std::string &data)
{
    std::string out;
    // The length counts the data alone, while the checksum below covers type and data. IEND, with
    // no data, has length 0 and a checksum over its four letters.
    be32(&out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(&out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
    return out;
}

// A w x h RGB PNG whose header says header_h rows; image data for the rows
// given (each of the colour).
std::string png(uint32_t w, uint32_t header_h, uint32_t rows, int r, int g, int b)
{
    std::string ihdr;
    be32(&ihdr, w);
    be32(&ihdr, header_h);
    // The length is given because the bytes include zeros; without it the string would end at the
    // first one.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    std::string raw;
    for (uint32_t y = 0; y < rows; y++) {
        // Each row begins with its filter type, 0 for none, so a row of 207 pixels takes 1 + 3 *
        // 207 = 622 bytes.
        raw.push_back(0);
        for (uint32_t x = 0; x < w; x++)
            raw += {char(r), char(g), char(b)};
    }
    // compressBound gives the largest size the result can have. compress then sets size to the
    // real one, and the resize cuts off the unused tail, which would otherwise end up in the IDAT
    // chunk.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef *>(&packed[0]), &size, reinterpret_cast<const Bytef *>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A JPEG of one colour, cut to its first half.
void write_half_jpeg(const std::string &path, bool progressive)
{
    write_jpeg(path, 207, 137, 20, 40, 200, progressive);
    // The file is written whole first and then replaced by its first half, so a file of 5001 bytes
    // keeps 2500.
    std::string whole = TESTFILE_read(path);
    TESTFILE_write(path, whole.substr(0, whole.size() / 2));
}

// The tests of this program share one /home/zv and /var/zv, so TearDown undoes what a test did to
// the items file and the font.
class BadFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        unlink("/var/zv/items");
        // The name has to be free first: symlink fails on an existing one and would leave the bad
        // font for the next test.
        unlink("/home/zv/fonts/charterb.ttf");
        symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/home/zv/fonts/charterb.ttf");
    }
    // One order with one item of this code, shown until the predicate holds.
    static bool order_shows(Kopa &k, int no, const char *code, const std::function<bool(const Screen &)> &pred)
    {
        // An order as the hub would send it: start, one item at 199, and a total of the same 199.
        k.send_cod(0, ZV_COD_ORDER_START, no, 0, 0, 0);
        k.send_cod(0, ZV_COD_ORDER_ITEM, no, 1, 1, 199, code);
        k.send_cod(0, ZV_COD_ORDER_TOTAL, no, 0, 0, 199);
        Screen s;
        // Both conditions must hold on the same screen; dumps from before the item's picture
        // appeared are passed over until 15 s are up.
        bool shown = k.next_screen(&s, 15000, [&](const Screen &x) { return is_order_screen(x) && pred(x); });
        // Sent whether or not the picture was shown, so that an order that failed is not left open
        // when the next one starts.
        k.send_cod(0, ZV_COD_CANCEL_ORDER, no, 0, 0, 0);
        return shown;
    }
};

TEST_F(BadFiles, EveryBadPictureShowsTheBuiltInPictureAndTheDisplayGoesOn)
{
    const std::string good_png = png(207, 137, 137, 200, 30, 200);
    // make puts a file at the path, and refused tells whether the log must have a line about it.
    // The two huge headers carry a single row of data. At four bytes a pixel, 32768 x 32769 is
    // 131072 bytes more than 2^32, and 30000 x 30000 is 3600000000 bytes, which fits 32 bits
    // unsigned but not signed.
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> make;
        int colour[3]; // what the item picture's window shows: 240, 140, 20 is the built-in picture
        bool refused;
    } cases[] = {
        {"PNG with less image data than its header says",
         [](const std::string &p) { TESTFILE_write(p, png(207, 137, 10, 0, 200, 0)); },
         {240, 140, 20},
         true},
        {"PNG header of 32768x32769",
         [](const std::string &p) { TESTFILE_write(p, png(32768, 32769, 1, 0, 0, 0)); },
         {240, 140, 20},
         true},
        {"PNG header of 30000x30000",
         [](const std::string &p) { TESTFILE_write(p, png(30000, 30000, 1, 0, 0, 0)); },
         {240, 140, 20},
         true},
        {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0644); }, {240, 140, 20}, true},
        {"progressive JPEG, cut in half", [](const std::string &p) { write_half_jpeg(p, true); }, {240, 140, 20}, true},
        {"baseline JPEG, cut in half", [](const std::string &p) { write_half_jpeg(p, false); }, {240, 140, 20}, true},
        {"zero size", [](const std::string &p) { TESTFILE_write(p, ""); }, {240, 140, 20}, true},
        {"not a picture",
         [](const std::string &p) { TESTFILE_write(p, "GIF89a and then nothing"); },
         {240, 140, 20},
         true},
        {"directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }, {240, 140, 20}, true},
        {"progressive JPEG",
         [](const std::string &p) { write_jpeg(p, 207, 137, 20, 40, 200, true); },
         {20, 40, 200},
         false},
        {"PNG", [&](const std::string &p) { TESTFILE_write(p, good_png); }, {200, 30, 200}, false},
    };
    Kopa::prepare_root(LANDSCAPE);
    std::string items;
    int n = 0;
    for (const Case &c : cases) {
        std::string name = "pic" + std::to_string(n);
        // Every file is called .jpg, the PNGs too. The good PNG must still show its own colour, so
        // the type has to come from the contents and not from the name.
        c.make("/home/zv/images/items/" + name + ".jpg");
        // For n = 0 this gives "CODE0","Item","pic0",0,"TRUE","","FALSE". The picture's name has
        // no suffix here, though the file on disk has one.
        items += "\"CODE" + std::to_string(n) + "\",\"Item\",\"" + name + "\",0,\"TRUE\",\"\",\"FALSE\"\n";
        n++;
    }
    TESTFILE_write("/var/zv/items", items);
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 15000, is_pop_default)) << k.log();
    n = 0;
    for (const Case &c : cases) {
        std::string code = "CODE" + std::to_string(n);
        // EXPECT lets the remaining pictures have their turn after a failure; the check that the
        // child still runs is an ASSERT, as nothing can be shown once it has ended.
        EXPECT_TRUE(
            order_shows(k, n + 1, code.c_str(),
                        [&](const Screen &x) { return item_picture(x, c.colour[0], c.colour[1], c.colour[2]); }))
            << c.what << "\n"
            << k.log();
        ASSERT_TRUE(CHILD_running(&k.proc)) << c.what << ": the display ended\n" << k.log();
        n++;
    }
    // Once more each: the pictures are not decoded or reported again.
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(order_shows(k, 50 + i, ("CODE" + std::to_string(i)).c_str(), [](const Screen &) { return true; }));
    // Taken after the second round, so that a repeated report would be in it.
    std::string log = k.log();
    n = 0;
    for (const Case &c : cases) {
        std::string line = "picture \"/home/zv/images/items/pic" + std::to_string(n) + ".jpg\" refused: ";
        size_t first = log.find(line);
        EXPECT_EQ(first != std::string::npos, c.refused) << c.what << "\n" << log;
        if (first != std::string::npos) {
            // The search goes on one character after the first hit and must find nothing more.
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << c.what << ": reported twice";
        }
        n++;
    }
    EXPECT_EQ(k.stop(), 0) << k.log();
}

TEST_F(BadFiles, ItemsFileThatIsAFifoDoesNotHoldUpStartUp)
{
    Kopa::prepare_root(LANDSCAPE);
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(mkfifo("/var/zv/items", 0644), 0);
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 15000, is_pop_default)) << k.log();
    EXPECT_NE(k.log().find("\"/var/zv/items\" is not a regular file; it is not read."), std::string::npos) << k.log();
    // No items file was read, so this code is unknown to the display; the order screen must come
    // up all the same.
    EXPECT_TRUE(order_shows(k, 1, "FRIES", [](const Screen &) { return true; })) << k.log();
    EXPECT_EQ(k.stop(), 0);
}

// The receipt's first line, in the landscape layout, has dark text.
bool receipt_has_text(const Screen &s) { return s.count(22, 22, 600, 80, 0, 0, 0, 60) > 30; }

TEST_F(BadFiles, MissingCorruptOrOddFontFallsBackToDirectFbsFont)
{
    struct Case {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"missing", [] {}},
        {"corrupt", [] { TESTFILE_write("/home/zv/fonts/charterb.ttf", std::string(5000, '\x5a')); }},
        {"cut short",
         [] {
             std::string face = TESTFILE_read("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
             // The first 2000 bytes of a real font: it starts like a good file and then breaks
             // off.
             TESTFILE_write("/home/zv/fonts/charterb.ttf", face.substr(0, 2000));
         }},
        {"FIFO", [] { mkfifo("/home/zv/fonts/charterb.ttf", 0644); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Kopa::prepare_root(LANDSCAPE);
        // prepare_root has just put the good link there. It must go before make runs, since mkfifo
        // needs a free name; for the "missing" case this is all that is done.
        unlink("/home/zv/fonts/charterb.ttf");
        c.make();
        Kopa k;
        ASSERT_TRUE(k.start());
        Screen s;
        ASSERT_TRUE(k.next_screen(&s, 15000, is_pop_default)) << k.log();
        EXPECT_NE(k.log().find("using the built-in font"), std::string::npos) << k.log();
        EXPECT_TRUE(order_shows(k, 1, "FRIES", receipt_has_text)) << k.log();
        EXPECT_EQ(k.stop(), 0) << k.log();
        // GoogleTest calls this only after the whole test, so each round does it by hand to give
        // the next one the good font link back.
        TearDown();
    }
}

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
