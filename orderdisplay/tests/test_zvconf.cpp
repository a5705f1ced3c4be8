// The order display's configuration keys, presets and day schedule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "runtime/errlog.h"
#include "runtime/init.h"
#include "zvconf.h"

namespace {

// Holds one configuration for as long as the object lives: the text goes to a temporary file,
// ZVCONF_read loads it, and the destructor frees the ZVCONF and deletes the file. The read must
// return 0 even for texts with bad values, since each test builds its ZVCONF here. ASSERT macros
// return from the function, which a constructor does not allow, hence EXPECT.
struct Conf {
    ZVCONF cfg;
    std::string path;
    explicit Conf(const std::string &text)
    {
        char tmpl[] = "/tmp/zvconf_test_XXXXXX";
        // mkstemp writes the real name over the X's, so tmpl has to be a writable array and path
        // is taken only afterwards.
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ZVCONF_read opens it.
        std::ofstream(path) << text;
        EXPECT_NE(ZVCONF_constructor(&cfg), nullptr);
        EXPECT_EQ(ZVCONF_read(&cfg, path.c_str()), 0);
    }
    ~Conf()
    {
        ZVCONF_destructor(&cfg);
        unlink(path.c_str());
    }
};

void expect_window(const ZVCONF_WINDOW &w, int x1, int y1, int x2, int y2)
{
    EXPECT_EQ(w.x1, x1);
    EXPECT_EQ(w.y1, y1);
    EXPECT_EQ(w.x2, x2);
    EXPECT_EQ(w.y2, y2);
}

TEST(ZvConf, EmptyFileGivesTheDefaults)
{
    Conf c("");
    EXPECT_EQ(c.cfg.screen_dimensions.width, 768);
    EXPECT_EQ(c.cfg.screen_dimensions.height, 1024);
    EXPECT_EQ(c.cfg.orderPad, 2);
    EXPECT_EQ(c.cfg.order_scr.timeout_secs, 600);
    EXPECT_DOUBLE_EQ(c.cfg.total_screen_to, 5.3);
    EXPECT_DOUBLE_EQ(c.cfg.screen_saver_pop_delay, 0.2);
    EXPECT_EQ(c.cfg.screen_saver_fg, 65535);
    EXPECT_STREQ(c.cfg.database_file, "/var/zv/data.sqlite3");
    EXPECT_STREQ(c.cfg.display_font_os, "charterb");
    EXPECT_STREQ(c.cfg.message[ZVCONF_LUNCH], "Good Afternoon");
    EXPECT_EQ(c.cfg.show_tax, 1);
    EXPECT_EQ(c.cfg.vehicle_detect, 0);
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(c.cfg.pop[t][p].count, 0u);
    // Times of day are kept as seconds after midnight: 10:30 is 37800.
    EXPECT_EQ(c.cfg.tod[ZVCONF_WEEK][ZVCONF_LUNCH], 10 * 3600 + 30 * 60);
    expect_window(c.cfg.order_scr.receipt_window, 20, 15, 740, 615);
}

TEST(ZvConf, LandscapePresetReplacesDimensionsAndWindows)
{
    // Both explicit settings come after display_mode and still lose: the preset's 1024 x 768 and
    // its receipt window are what remain, wherever the line stands.
    Conf c("display_mode = landscape\nscreen_dimensions = 800 x 600\norder_scr.receipt_window = (1,1),(2,2)\n");
    EXPECT_EQ(c.cfg.screen_dimensions.width, 1024);
    EXPECT_EQ(c.cfg.screen_dimensions.height, 768);
    expect_window(c.cfg.order_scr.receipt_window, 22, 22, 1002, 605);
    expect_window(c.cfg.total_scr.pitch_window, 29, 324, 994, 434);
}

TEST(ZvConf, ListsKeepGoodValuesAndDropBadOnes)
{
    // Each repeated key adds an entry to its list. "alone.jpg" has no seconds and "x y z" does not
    // start with a number, so they add nothing: three pop lines give two entries, two suggestion
    // lines give one. Quotes keep the blank in "b c.jpg".
    Conf c("pop_sat_lunch = a.jpg 8\npop_sat_lunch = \"b c.jpg\" 4.5\npop_sat_lunch = alone.jpg\n"
           "sugg_dinner = 3 fries.jpg \"Fries with that?\"\nsugg_dinner = x y z\n"
           "screen_saver_text = \"Welcome to\"\nscreen_saver_text = Burgers\n");
    PTRVEC *pops = &c.cfg.pop[ZVCONF_SAT][ZVCONF_LUNCH];
    ASSERT_EQ(pops->count, 2u);
    EXPECT_STREQ(static_cast<ZVCONF_POP *>(PTRVEC_at(pops, 0))->graphic_fname, "a.jpg");
    EXPECT_DOUBLE_EQ(static_cast<ZVCONF_POP *>(PTRVEC_at(pops, 1))->display_sec, 4.5);
    EXPECT_STREQ(static_cast<ZVCONF_POP *>(PTRVEC_at(pops, 1))->graphic_fname, "b c.jpg");
    PTRVEC *sugg = &c.cfg.sugg[ZVCONF_DINNER];
    ASSERT_EQ(sugg->count, 1u);
    EXPECT_STREQ(static_cast<ZVCONF_SUGG *>(PTRVEC_at(sugg, 0))->message, "Fries with that?");
    ASSERT_EQ(c.cfg.screen_saver_text.count, 2u);
    EXPECT_STREQ(static_cast<char *>(PTRVEC_at(&c.cfg.screen_saver_text, 0)), "Welcome to");
}

TEST(ZvConf, BadScalarsKeepWhatWasScannedOrTheDefault)
{
    // Values are stored as far as they scan. "(1, 2), x" sets x1 and y1 and leaves x2 and y2 at
    // 730; "1280 x" sets the width and leaves the height at 1024.
    Conf c("order_scr.tax_window = (1, 2), x\norderPad = D7\nscreen_dimensions = 1280 x\nvehicle_detect = yes\n"
           "orderPad = D3\n");
    expect_window(c.cfg.order_scr.tax_window, 1, 2, 730, 730);
    EXPECT_EQ(c.cfg.screen_dimensions.width, 1280);
    EXPECT_EQ(c.cfg.screen_dimensions.height, 1024);
    EXPECT_EQ(c.cfg.vehicle_detect, 1);
    EXPECT_EQ(c.cfg.orderPad, 3); // the last value counts
    // D7 needs a file of its own, because the D3 that follows it above would hide whether D7 had
    // been stored.
    Conf d("orderPad = D7\n");
    EXPECT_EQ(d.cfg.orderPad, 2);
}

// 2026-01-05 is a Monday.
time_t local_time(int mday, int hour, int min, int sec)
{
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // A negative value leaves it to mktime to find out whether daylight saving time applies.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

struct ScheduleCase {
    const char *conf;
    int mday, hour, min, sec;
    int day_type, day_part;
};

TEST(ZvConf, LegacyScheduleByDayTypeAndPart)
{
    const char *late =
        "tod_week_closed = 01:00\ntod_fri_closed = 01:00\ntod_sat_closed = 01:00\ntod_sun_closed = 01:00\n";
    // The cases sit on the edges: 10:29:59 is still breakfast, while 16:30:00 and 23:00:00 already
    // belong to the part that starts then. With closing at 01:00, Saturday 00:30 counts as
    // Friday's dinner, and at 01:00 sharp Friday is closed.
    const ScheduleCase cases[] = {
        {"", 5, 10, 29, 59, ZVCONF_WEEK, ZVCONF_BREAK},  // Monday
        {"", 9, 16, 30, 0, ZVCONF_FRI, ZVCONF_DINNER},   // Friday
        {"", 4, 3, 0, 0, ZVCONF_SUN, ZVCONF_CLOSED},     // Sunday
        {"", 10, 23, 0, 0, ZVCONF_SAT, ZVCONF_CLOSED},   // Saturday
        {late, 10, 0, 30, 0, ZVCONF_FRI, ZVCONF_DINNER}, // Saturday night after Friday
        {late, 10, 1, 0, 0, ZVCONF_FRI, ZVCONF_CLOSED},  {late, 10, 23, 30, 0, ZVCONF_SAT, ZVCONF_DINNER},
    };
    for (const ScheduleCase &sc : cases) {
        Conf c(sc.conf);
        time_t when = local_time(sc.mday, sc.hour, sc.min, sc.sec);
        // -1 is no valid index, so an output the call leaves unset fails the comparison.
        int type = -1, part = -1;
        ASSERT_EQ(ZVCONF_get_legacy_schedule_ndxs(&c.cfg, &type, &part, &when), 0);
        EXPECT_EQ(type, sc.day_type) << sc.mday << " " << sc.hour << ":" << sc.min;
        EXPECT_EQ(part, sc.day_part) << sc.mday << " " << sc.hour << ":" << sc.min;
    }
    // Day types run from 0 to 3, so 4 is the first value without a name.
    EXPECT_STREQ(ZVCONF_day_type_name(4), "*undefined*");
    EXPECT_STREQ(ZVCONF_day_part_name(ZVCONF_DINNER), "dinner");
}

TEST(ZvConf, PrintWritesEveryGroup)
{
    Conf c("sugg_lunch = 1 a.jpg \"Try it\"\npop_sun_break = p.jpg 3\n");
    char *buf = nullptr;
    size_t len = 0;
    // buf and len are only dependable once the stream is flushed or closed, so fclose comes before
    // the string is built. The buffer is malloc'ed and belongs to the caller, hence the free.
    FILE *out = open_memstream(&buf, &len);
    ASSERT_EQ(ZVCONF_print(&c.cfg, out), 0);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    EXPECT_NE(text.find("\torder_pad = D2\n"), std::string::npos);
    EXPECT_NE(text.find("\ttod_sun_closed = 23:00\n"), std::string::npos);
    EXPECT_NE(text.find("\tsugg_lunch = 1   a.jpg  \"Try it\"\n"), std::string::npos);
    EXPECT_NE(text.find("\tpop_sun_break = p.jpg  3\n"), std::string::npos);
}

} // namespace

int main(int argc, char **argv)
{
    // local_time goes through mktime, which follows TZ; a fixed zone makes the schedule cases
    // independent of the machine's setting.
    setenv("TZ", "UTC", 1);
    tzset();
    INIT_root_dir();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
