// The graphics kit in memory: bitmaps and copies clipped at every edge, the
// colour order, presents written as dumps only when the screen changed, the
// framebuffer's pixel layouts, and JPEG files good and bad.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gr.h"
#include "gr_internal.h"
#include "support/screenfile.h"

namespace {

// Gives each test its own directory and an open 1280 x 1024 screen with a mapped black window.
// dumps hands out the screens written there in order.
class Gr : public ::testing::Test {
protected:
    std::string dir;
    ScreenSeq dumps;
    GR_WINDOW_ID win = 0;
    GR_GC_ID gc = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/gr_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // SCREENDUMP_open reads this once, when the dump is opened, so it has to be set before
        // GrOpen.
        setenv("ZV_SCREEN_DUMP", dir.c_str(), 1);
        setenv("FRAMEBUFFER", (dir + "/no-such-fb").c_str(), 1);
        dumps = {dir, program_invocation_short_name};
        ASSERT_EQ(GrOpen(), 1);
        GR_SCREEN_INFO si;
        GrGetScreenInfo(&si);
        ASSERT_EQ(si.cols, 1280);
        ASSERT_EQ(si.rows, 1024);
        win = GrNewWindow(GR_ROOT_WINDOW_ID, 0, 0, si.cols, si.rows, 0, GR_RGB(0, 0, 0), 0);
        gc = GrNewGC();
        GrMapWindow(win);
        Screen first;
        // Takes the dump that mapping causes, number 0001, which the first next() of a test would
        // otherwise return.
        ASSERT_TRUE(dumps.next_screen(&first, 1000)) << "mapping shows the window";
    }
    void TearDown() override
    {
        GrClose();
        unsetenv("ZV_SCREEN_DUMP");
        unsetenv("FRAMEBUFFER");
        std::error_code ec;
        EXPECT_GT(std::filesystem::remove_all(dir, ec), 0u) << ec.message();
    }
    // A time-out is recorded as a failure and the test goes on with a default Screen, since
    // ASSERT_TRUE cannot be used in a function that returns a value.
    Screen next()
    {
        Screen s;
        EXPECT_TRUE(dumps.next_screen(&s, 1000));
        return s;
    }
    bool is(const Screen &s, int x, int y, int r, int g, int b)
    {
        Screen::Px p = s.at(x, y);
        return p.r == r && p.g == g && p.b == b;
    }
};

} // namespace

TEST_F(Gr, BitmapBitsAreMostSignificantFirstInTheContextsColours)
{
    // Two rows of 18 pixels (two words a row): 1010..., then only pixel 17.
    const GR_BITMAP bits[] = {0xAAAA, 0xC000, 0x0000, 0x4000};
    GrSetGCForeground(gc, GR_RGB(10, 20, 30)); // 0x1E140A: blue in the high byte
    GrSetGCBackground(gc, GR_RGB(200, 0, 0));
    // Pixels 16 and 17 are the top two bits of a row's second word: 0xC000 sets both, 0x4000 only
    // pixel 17, which lands at x = 117. The other 14 bits are padding.
    GrBitmap(win, gc, 100, 50, 18, 2, bits);
    Screen s = next();
    EXPECT_TRUE(is(s, 100, 50, 10, 20, 30));
    EXPECT_TRUE(is(s, 101, 50, 200, 0, 0));
    EXPECT_TRUE(is(s, 116, 50, 10, 20, 30));
    EXPECT_TRUE(is(s, 117, 50, 10, 20, 30));
    // Bit 13 of 0xC000 is clear, so a padding bit taken for a pixel would show the red background
    // here.
    EXPECT_TRUE(is(s, 118, 50, 0, 0, 0)) << "padding bits are not drawn";
    EXPECT_TRUE(is(s, 100, 51, 200, 0, 0));
    EXPECT_TRUE(is(s, 117, 51, 10, 20, 30));

    // Without the background, clear bits leave what was there.
    GrSetGCUseBackground(gc, 0);
    GrSetGCForeground(gc, GR_RGB(0, 255, 0));
    const GR_BITMAP one[] = {0x8000};
    // Bit 15 is set and bit 14 clear: x = 101 turns from red to green, while x = 102 keeps the
    // first bitmap's foreground.
    GrBitmap(win, gc, 101, 50, 2, 1, one);
    s = next();
    EXPECT_TRUE(is(s, 101, 50, 0, 255, 0));
    EXPECT_TRUE(is(s, 102, 50, 10, 20, 30));
}

TEST_F(Gr, DrawingIsClippedAtEveryEdge)
{
    std::vector<GR_BITMAP> full(32 * 2, 0xFFFF); // 32 x 32, all set
    GrSetGCForeground(gc, GR_RGB(255, 255, 255));
    // Corners of the screen, partly outside on each side.
    GrBitmap(win, gc, -16, -16, 32, 32, full.data());
    GrBitmap(win, gc, 1280 - 16, 1024 - 16, 32, 32, full.data());
    GrBitmap(win, gc, 5000, 5000, 32, 32, full.data()); // wholly outside: nothing
    Screen s;
    // The bitmaps may be presented one by one, so screens are passed over until the bottom right
    // corner shows.
    ASSERT_TRUE(
        dumps.next_screen(&s, 1000, [](const Screen &x) { return x.count(1264, 1008, 16, 16, 255, 255, 255, 0) > 0; }));
    // Half of 32 falls outside each way, leaving 16 x 16 = 256 pixels. The empty strip beside them
    // shows that the bitmap was cut, not shifted into view.
    EXPECT_EQ(s.count(0, 0, 16, 16, 255, 255, 255, 0), 256);
    EXPECT_EQ(s.count(16, 0, 16, 16, 255, 255, 255, 0), 0);
    EXPECT_EQ(s.count(1264, 1008, 16, 16, 255, 255, 255, 0), 256);

    // A copy clipped to its source: only the part of the 100 x 100 source
    // that exists lands, at the matching place.
    GR_DRAW_ID pix = GrNewPixmap(100, 100, nullptr);
    std::vector<GR_BITMAP> block(7 * 100, 0xFFFF);
    GrSetGCForeground(gc, GR_RGB(255, 0, 0));
    GrSetGCUseBackground(gc, 1);
    GrBitmap(pix, gc, 0, 0, 100, 100, block.data());
    // Only source columns and rows 50 to 99 exist, so 50 x 50 = 2500 pixels land from (400, 400).
    GrCopyArea(win, gc, 400, 400, 100, 100, pix, 50, 50, GR_MODE_COPY);
    s = next();
    EXPECT_EQ(s.count(400, 400, 50, 50, 255, 0, 0, 0), 2500);
    EXPECT_EQ(s.count(450, 400, 50, 100, 255, 0, 0, 0), 0);
    EXPECT_EQ(s.count(400, 450, 100, 50, 255, 0, 0, 0), 0);
    // ... and to its destination, from a negative source corner.
    GrCopyArea(win, gc, 1250, 1000, 100, 100, pix, -20, -10, GR_MODE_COPY);
    s = next();
    EXPECT_EQ(s.count(1270, 1010, 10, 14, 255, 0, 0, 0), 140);
    EXPECT_EQ(s.count(1250, 1000, 20, 10, 255, 0, 0, 0), 0);
}

TEST_F(Gr, OverlappingCopyWithinAPixmapKeepsTheSource)
{
    // A gradient row in a pixmap copied 3 pixels to the right over itself.
    std::vector<GR_COLOR> data(10);
    for (int i = 0; i < 10; i++)
        data[i] = GR_RGB(i * 20, 0, 0);
    GR_DRAW_ID pix = GrNewPixmap(10, 1, data.data());
    // Copied left to right in place, column 6 would read column 3 after it was overwritten and get
    // 0 instead of 60.
    GrCopyArea(pix, gc, 3, 0, 7, 1, pix, 0, 0, GR_MODE_COPY);
    GrCopyArea(win, gc, 0, 0, 10, 1, pix, 0, 0, GR_MODE_COPY);
    Screen s = next();
    int expect[10] = {0, 20, 40, 0, 20, 40, 60, 80, 100, 120};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(s.at(i, 0).r, expect[i]) << i;
}

TEST_F(Gr, OnlyAChangedScreenIsPresentedAndClosingReturns)
{
    GR_DRAW_ID pix = GrNewPixmap(1280, 1024, nullptr);
    GrCopyArea(win, gc, 0, 0, 1280, 1024, pix, 0, 0, GR_MODE_COPY); // black on black
    const GR_BITMAP dot[] = {0x8000};
    GrBitmap(win, gc, 7, 7, 1, 1, dot);
    Screen s = next();
    EXPECT_TRUE(is(s, 7, 7, 255, 255, 255)) << "the unchanged copy wrote no screen before this one";
    // SetUp took 0001, so 0002 for the dot proves that the copy used no number.
    EXPECT_EQ(s.path, dir + "/" + program_invocation_short_name + "-0002.ppm");
    GrBitmap(win, gc, 7, 7, 1, 1, dot);
    EXPECT_FALSE(dumps.next_screen(&s, 100)) << "the same pixel again changes nothing";
    GrClose();
    GrClose(); // twice is harmless; the program goes on
    EXPECT_EQ(GrOpen(), 1);
}

TEST_F(Gr, GzipDumpsReadBackAsTheScreen)
{
    // The gzip choice is made when the dump opens, so SetUp's plain one is closed first. The new
    // dump counts from 0001 again, hence the restart.
    GrClose();
    dumps.restart();
    setenv("ZV_SCREEN_DUMP_GZIP", "1", 1);
    ASSERT_EQ(GrOpen(), 1);
    unsetenv("ZV_SCREEN_DUMP_GZIP");
    win = GrNewWindow(GR_ROOT_WINDOW_ID, 0, 0, 1280, 1024, 0, GR_RGB(0, 0, 255), 0);
    GrMapWindow(win);
    Screen s;
    // SetUp's plain 0001 is still in the directory, so the test waits for a name with .gz.
    ASSERT_TRUE(dumps.next_screen(&s, 1000, [&](const Screen &x) { return x.path.find(".gz") != std::string::npos; }));
    EXPECT_TRUE(is(s, 640, 512, 0, 0, 255));
}

TEST(GrFramebuffer, PixelsFollowTheDepthBitFieldsOffsetsAndLineLength)
{
    // A 2 x 2 screen: red, green / blue, white.
    const GR_COLOR screen[4] = {GR_RGB(255, 0, 0), GR_RGB(0, 255, 0), GR_RGB(0, 0, 255), GR_RGB(255, 255, 255)};
    struct Case {
        unsigned bpp;
        // Each field is offset, length, msb_right. In 16 bits, full red is 31 << 11 = 0xF800,
        // stored low byte first as 00 F8. In 32 bits the transparency field must come out as all
        // ones, hence the fourth byte 0xFF.
        fb_bitfield r, g, b, t;
        std::vector<uint8_t> red, green, blue;
    } cases[] = {
        {16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}, {0x00, 0xF8}, {0xE0, 0x07}, {0x1F, 0x00}},
        {24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {0, 0, 0}, {0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}},
        {32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {24, 8, 0}, {0, 0, 0xFF, 0xFF}, {0, 0xFF, 0, 0xFF}, {0xFF, 0, 0, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bpp);
        fb_var_screeninfo var = {};
        fb_fix_screeninfo fix = {};
        var.xres = 2, var.yres = 2, var.xoffset = 1, var.yoffset = 1;
        var.bits_per_pixel = c.bpp;
        var.red = c.r, var.green = c.g, var.blue = c.b, var.transp = c.t;
        size_t bytes = c.bpp / 8;
        // At 2 bytes a pixel a line takes 4 x 2 + 3 = 11 bytes, so stepping by width times pixel
        // size would miss the second row.
        fix.line_length = (unsigned)(4 * bytes + 3); // padded lines of a 4-pixel-wide virtual screen
        std::vector<uint8_t> mem(fix.line_length * 4, 0xAA);
        ASSERT_EQ(GR_fb_convert(screen, 2, 2, 0, 2, &var, &fix, mem.data(), mem.size()), 0);
        auto px = [&](int x, int y) {
            // The offsets of 1 move the screen a line down and a pixel right: at 16 bits, pixel
            // (0, 0) starts at 11 + 2 = 13.
            size_t o = (size_t)(y + 1) * fix.line_length + (size_t)(x + 1) * bytes;
            return std::vector<uint8_t>(mem.begin() + (long)o, mem.begin() + (long)(o + bytes));
        };
        EXPECT_EQ(px(0, 0), c.red);
        EXPECT_EQ(px(1, 0), c.green);
        EXPECT_EQ(px(0, 1), c.blue);
        EXPECT_EQ(mem[0], 0xAA) << "rows above the offset untouched";
        EXPECT_EQ(mem[fix.line_length], 0xAA) << "columns left of the offset untouched";
    }
    // A depth it cannot write, and memory too short for the screen.
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    var.xres = 2, var.yres = 2, var.bits_per_pixel = 8;
    uint8_t small[5] = {};
    EXPECT_EQ(GR_fb_convert(screen, 2, 2, 0, 2, &var, &fix, small, sizeof small), -1);
    var.bits_per_pixel = 16;
    fix.line_length = 4;
    // Two lines of 4 bytes need 8 and only 5 exist, yet 0 is expected: short memory is no error,
    // unlike the 8-bit depth.
    EXPECT_EQ(GR_fb_convert(screen, 2, 2, 0, 2, &var, &fix, small, sizeof small), 0);
}

TEST_F(Gr, JpegFilesAreScaledAndBadOnesDrawNothing)
{
    ASSERT_TRUE(SCREENFILE_write_jpeg(dir + "/blue.jpg", 64, 32, 0, 0, 255));
    GrDrawImageFromFile(win, gc, 100, 100, 128, 64, (dir + "/blue.jpg").c_str(), 0);
    Screen s = next();
    // The 64 x 32 picture is doubled each way. JPEG is lossy, so a tolerance of 8 is allowed.
    EXPECT_EQ(s.count(100, 100, 128, 64, 0, 0, 255, 8), 128 * 64);
    EXPECT_EQ(s.count(228, 100, 10, 64, 0, 0, 255, 8), 0);

    // Not a regular file, garbage, a header claiming 60000 x 60000, missing.
    mkdir((dir + "/adir.jpg").c_str(), 0755);
    FILE *f = fopen((dir + "/garbage.jpg").c_str(), "w");
    fputs("this is no picture", f);
    fclose(f);
    const unsigned char huge[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xEA, 0x60, 0xEA, 0x60, 0x03,
                                  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    f = fopen((dir + "/huge.jpg").c_str(), "wb");
    fwrite(huge, 1, sizeof huge, f);
    fclose(f);
    for (const char *name : {"adir.jpg", "garbage.jpg", "huge.jpg", "missing.jpg"})
        GrDrawImageFromFile(win, gc, 0, 0, 1280, 1024, (dir + "/" + name).c_str(), 0);
    // One wait covers all four calls, since a picture drawn by one of them would have changed the
    // screen and written a dump.
    EXPECT_FALSE(dumps.next_screen(&s, 100)) << "nothing was drawn";
}
