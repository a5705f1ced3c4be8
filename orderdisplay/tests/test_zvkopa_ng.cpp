// zvkopa_ng as a real process on DirectFB's dummy system, in a private
// namespace, with this test as its hub; screens are checked in the dumps
// by probing pixels at known places of the landscape layout (1024 x 768).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "kopatest.h"
#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

const char *LANDSCAPE = "display_mode = landscape\n";

// Colours of the built-in pictures and of the layout.
bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }
// A 40 x 40 probe has 1600 pixels, so up to 99 of them may be off colour. The spot lies inside the
// picture in portrait too, which lets the first test use this check with an empty configuration.
bool is_pop_default(const Screen &s) { return s.count(480, 300, 40, 40, 30, 160, 60, 12) > 1500; }
// Probed near the top left corner, clear of the suggestive-sell picture and its text, which the
// finish test looks for at (450, 100) and (29, 324).
bool is_total_screen(const Screen &s) { return s.count(40, 40, 40, 40, 230, 230, 180, 12) > 1500; }
bool is_cancel_screen(const Screen &s) { return s.count(480, 300, 40, 40, 180, 30, 30, 12) > 1500; }

// Receipt lines in the landscape layout: window (22, 22); the 33-pixel
// DejaVu face is 40 pixels from line to line. A probe covers the middle of
// a line.
int band(int n) { return 22 + 40 * n + 8; }

// The exit status and the text of a finished run, with standard error merged into the output so
// that messages are found whichever stream they use.
struct RunResult {
    int status;
    std::string output;
};

// Runs zvkopa_ng to its end with nothing on the hub's port. wrapper (shell
// words) goes before the program; fbset, when given, is the text of a
// /bin/fbset shell script that only this run sees.
RunResult run_without_hub(const std::vector<std::string> &args, const std::string &wrapper = "",
                          const char *fbset = nullptr)
{
    // The test's arguments are appended after these defaults, so a second --dfb:mode comes later
    // on the command line; the 800x600 case relies on the later one winning.
    std::vector<std::string> argv = {ZVTEST_program("zvkopa_ng"), "--dfb:system=dummy", "--dfb:mode=1024x768"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string cmd = "exec " + wrapper;
    // The script lies in its own directory, which becomes the upper layer of an overlay over the
    // real /bin; realpath is needed where /bin is a symbolic link. The mount goes away with the
    // namespace, so other runs do not see the script.
    if (fbset) {
        mkdir("/tmp/fakebin", 0755);
        TESTFILE_write("/tmp/fakebin/fbset", std::string("#!/bin/sh\n") + fbset, 0755);
        // A mount namespace of the run's own, with the script laid over /bin.
        cmd += " unshare -m --propagation private sh -c 'bin=$(realpath /bin) && "
               "mount -t overlay fbset -o lowerdir=/tmp/fakebin:$bin $bin && exec \"$0\" \"$@\"'";
    }
    // Single quotes keep each argument whole through the shell, so no argument may contain one
    // itself. With fbset set, these words follow the inner sh -c script: the program becomes $0
    // and its arguments $@, which the final exec puts together again.
    for (const std::string &a : argv)
        cmd += " '" + a + "'";
    RunResult r;
    r.status = CHILD_run({"/bin/sh", "-c", cmd}, &r.output, 60000, {.env = {"ZVROOT=/home/zv"}, .merge_stderr = true});
    return r;
}

// The tests share one file system, so the items file and the database are removed after each.
// SQLite's -wal and -shm files go along with it, or a new database could meet the log of the old
// one.
class ZvkopaNg : public ::testing::Test {
protected:
    void TearDown() override
    {
        unlink("/var/zv/items");
        unlink("/var/zv/data.sqlite3");
        unlink("/var/zv/data.sqlite3-wal");
        unlink("/var/zv/data.sqlite3-shm");
    }
};

TEST_F(ZvkopaNg, RegistersAndReportsScreenAndFontsThenEndsOnSigterm)
{
    // The two configurations select different layouts: landscape and the portrait default, which
    // differ in font height and in the size of the item picture.
    struct Case {
        const char *conf;
        const char *font_line;
        const char *image_rgn;
    } cases[] = {
        {LANDSCAPE, "loading font \"/home/zv/fonts/charterb.ttf\", h= 33", "order image_rgn= 207 x 137"},
        {"", "loading font \"/home/zv/fonts/charterb.ttf\", h= 34", "order image_rgn= 423 x 283"},
    };
    for (const Case &c : cases) {
        Kopa::prepare_root(c.conf);
        Kopa k;
        ASSERT_TRUE(k.start());
        std::string frame;
        ASSERT_EQ(HUBTEST_read_raw(&k.hub, &frame, 10000), 0);
        // The length is given because the frame contains zero bytes, at which a plain C string
        // would end. A frame without data is 39 bytes long.
        std::string want("{\x06\0\0\0\0\0\0\0\x2c\0\0\0\0\0\0\0zvkopa_ng\0\0\0\0\0\0\0\0\0\0\0}~", 39);
        EXPECT_EQ(frame, want);
        // Once this line is in the log, the screen, font and picture lines are expected to be
        // there too, so one copy of the log serves the checks below.
        ASSERT_TRUE(k.wait_log("vsync period=", 10000)) << k.log();
        std::string log = k.log();
        EXPECT_NE(log.find("screen 1024x768x32"), std::string::npos) << log;
        EXPECT_NE(log.find(c.font_line), std::string::npos) << log;
        EXPECT_NE(log.find(c.image_rgn), std::string::npos) << log;
        Screen s;
        EXPECT_TRUE(k.next_screen(&s, 10000, is_pop_default)); // the first screen: a promotion
        EXPECT_EQ(k.stop(), 0) << k.log();
        // The fixture cleans up only after the whole test, so the second configuration needs this
        // call to start without the first one's database.
        TearDown();
    }
}

TEST_F(ZvkopaNg, StartUpFailuresGiveTheirMessageAndStatus)
{
    Kopa::prepare_root(LANDSCAPE);
    TESTFILE_write("/tmp/nodb.conf", "database_file = /no/such/dir/data.sqlite3\n");
    // Real-time scheduling needs either an rtprio limit above zero or CAP_SYS_NICE. prlimit sets
    // the limit to 0 and setpriv takes the capability away from the program it executes, so the
    // kernel refuses even when the test runs as root.
    const std::string no_realtime = "prlimit --rtprio=0:0 setpriv --bounding-set -sys_nice --inh-caps -sys_nice";
    // Every entry of texts must appear in the output. In the version case -v stands before the
    // unknown -x and still ends with status 0, so options are handled in order. The 162 x 107
    // picture is the 207 x 137 one scaled from 1024 x 768 to 800 x 600: 161.7 and 107.03, rounded.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string wrapper;
        const char *fbset;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {"version", {"-d", "-v", "-x"}, "", nullptr, 0, {"zvkopa_ng version 2012-10-03_11:38:36\n"}},
        {"unknown option", {"-x"}, "", nullptr, 2, {"Unrecognized option: -x\n", " Usage:\n"}},
        {"no database", {"-d", "-c", "/tmp/nodb.conf"}, "", nullptr, 1, {"ZV_SQL_constructor failed."}},
        {"no DirectFB system", {"-d", "--dfb:system=nosuch"}, "", nullptr, 1, {"DirectFBCreate(): "}},
        {"real-time priority refused", {"-d"}, no_realtime, nullptr, 1, {"ITC_spawn_thread_sched() failed."}},
        {"fbset geometry without depth",
         {"-d"},
         "",
         "echo '    geometry 800 600'\n",
         1,
         {"cannot interpret output from fbset: \"geometry 800 600\""}},
        // Start-ups that get as far as the hub, which is not there (status 2).
        {"fbset geometry",
         {"-d"},
         "",
         "echo 'mode \"800x600\"'\necho '    geometry 800 600 800 600 16'\n",
         2,
         {"screen 800x600x16", "order image_rgn= 162 x 107"}},
        {"fbset failing: DirectFB's screen", {"-d"}, "", "exit 1\n", 2, {"screen 1024x768x32"}},
        {"no fbset: DirectFB's screen",
         {"-d", "--dfb:mode=800x600"},
         "",
         nullptr,
         2,
         {"screen 800x600x32", "order image_rgn= 162 x 107"}},
    };
    for (const Case &c : cases) {
        RunResult r = run_without_hub(c.args, c.wrapper, c.fbset);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
        for (const std::string &t : c.texts)
            EXPECT_NE(r.output.find(t), std::string::npos) << c.what << ": no \"" << t << "\" in\n" << r.output;
    }
}

TEST_F(ZvkopaNg, OrderIsDrawnOnceAfterTheLastLineWithPictureColoursTaxAndTotal)
{
    Kopa::prepare_root(LANDSCAPE);
    TESTFILE_write("/var/zv/items", "\"BURGER\",\"Burger\",\"burger\",0,\"TRUE\",\"\",\"FALSE\"\n");
    // 207 x 137 is the size of the landscape picture region that the first test reads from the
    // log.
    ASSERT_TRUE(write_jpeg("/home/zv/images/items/burger.jpg", 207, 137, 20, 40, 200));
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default));
    k.send_cod(0, ZV_COD_ORDER_START, 7, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 7, 1, 1, 199, "FRIES");
    k.send_cod(0, ZV_COD_ITEM_DISCOUNT, 7, 2, 1, -100, "DISC");
    k.send_cod(0, ZV_COD_ORDER_ITEM, 7, 3, 2, 399, "BURGER");
    k.send_cod(0, ZV_COD_ORDER_CONDIMENT, 7, 4, 1, 50, "CHEESE");
    k.send_cod(0, ZV_COD_ORDER_TAX, 7, 0, 0, 33);
    k.send_cod(0, ZV_COD_ORDER_TOTAL, 7, 0, 0, 882);
    // Taken after the last send, so the delay is measured from the order's final line; the check
    // below allows 5 ms of slack on the 0.1 s.
    double last = wall_now();
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen)) << k.log();
    EXPECT_GE(s.mtime, last + 0.095); // the redraw waits 0.1 s after the last line
    // The first order screen already holds every line: nothing was drawn in between.
    EXPECT_GT(s.count(100, band(0), 300, 24, 0, 0, 0, 60), 30);    // FRIES black
    EXPECT_GT(s.count(100, band(1), 300, 24, 0, 255, 0, 60), 30);  // discount green
    EXPECT_GT(s.count(100, band(2), 300, 24, 0, 0, 0, 60), 30);    // BURGER black
    EXPECT_GT(s.count(100, band(3), 300, 24, 255, 0, 0, 60), 30);  // condiment red
    EXPECT_EQ(s.count(22, band(4) + 2, 900, 200, 0, 0, 0, 60), 0); // nothing below
    EXPECT_GT(s.count(900, band(2), 100, 24, 0, 0, 0, 60), 20);    // a price at the right
    // 3000 of the probe's 3600 pixels leave room for what JPEG compression does to the colour.
    EXPECT_GT(s.count(880, 660, 60, 60, 20, 40, 200, 30), 3000);   // the burger's picture
    EXPECT_GT(s.count(10, 653, 365, 48, 0, 0, 0, 60), 40);         // tax
    EXPECT_GT(s.count(392, 653, 399, 48, 0, 0, 0, 60), 40);        // total
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, BatchedOrderIsDrawnWhenTheBatchEnds)
{
    Kopa::prepare_root(LANDSCAPE);
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default));
    k.send_cod(0, ZV_COD_ORDER_START, 8, 0, 0, 0);
    // Each item carries the batch flag; the total that follows is sent without it and so ends the
    // batch. Until then no order screen is due, which is why the first one must show all five
    // lines.
    for (int i = 0; i < 5; i++)
        k.send_cod(ZV_COD_BATCH_FLG, ZV_COD_ORDER_ITEM, 8, i + 1, 1, 100, "ITEM");
    k.send_cod(0, ZV_COD_ORDER_TOTAL, 8, 0, 0, 500);
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen));
    EXPECT_GT(s.count(100, band(4), 300, 24, 0, 0, 0, 60), 20); // all five lines at once
    EXPECT_EQ(s.count(100, band(5) + 2, 300, 24, 0, 0, 0, 60), 0);
    // Later lines of the order are drawn right away, one screen each.
    k.send_cod(0, ZV_COD_ORDER_ITEM, 8, 6, 1, 100, "ITEM");
    // The order screen is already up, so its background alone would not prove a redraw; the sixth
    // line has to be there as well.
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return is_order_screen(x) && x.count(100, band(5), 300, 24, 0, 0, 0, 60) > 20;
    }));
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, FinishShowsTotalWithSuggestiveSellThenPromotion)
{
    // Which suggestion list applies depends on the time of day, so all four day parts get the same
    // entry and the test passes at any hour. The shorter total_screen_to replaces the default of
    // 5.3 s.
    Kopa::prepare_root(std::string(LANDSCAPE) +
                       "total_screen_to = 1.5\n"
                       "sugg_break = 1 fries.jpg \"Fries?\"\nsugg_lunch = 1 fries.jpg \"Fries?\"\n"
                       "sugg_dinner = 1 fries.jpg \"Fries?\"\nsugg_closed = 1 fries.jpg \"Fries?\"\n");
    ASSERT_TRUE(write_jpeg("/home/zv/images/suggest/fries.jpg", 417, 278, 20, 40, 200));
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default));
    k.send_cod(0, ZV_COD_ORDER_START, 9, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 9, 1, 1, 1999, "SHAKE");
    k.send_cod(0, ZV_COD_ORDER_TOTAL, 9, 0, 0, 1999);
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen));
    k.send_cod(0, ZV_COD_ORDER_FINISH, 9, 0, 0, 0);
    double finished = wall_now();
    ASSERT_TRUE(k.next_screen(&s, 10000, is_total_screen)) << k.log();
    EXPECT_GT(s.count(153, 567, 721, 173, 255, 0, 0, 60), 500);    // the total in red
    EXPECT_GT(s.count(450, 100, 100, 100, 20, 40, 200, 30), 9000); // the suggestive-sell picture
    // This is the preset's pitch window, (29, 324) to (994, 434). Both corners belong to it, which
    // gives 994 - 29 + 1 = 966 by 434 - 324 + 1 = 111 pixels.
    EXPECT_GT(s.count(29, 324, 966, 111, 0, 0, 0, 60), 50);        // its text
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default));
    // The clock was read just after the finish was sent, so the measured time can come out a
    // little short; 50 ms are allowed for that.
    EXPECT_GE(s.mtime - finished, 1.45); // total_screen_to after the finish
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, CancelShowsTheCancelScreen)
{
    Kopa::prepare_root(LANDSCAPE);
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default));
    k.send_cod(0, ZV_COD_ORDER_START, 10, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 10, 1, 1, 100, "ITEM");
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen));
    k.send_cod(0, ZV_COD_CANCEL_ORDER, 10, 0, 0, 0);
    EXPECT_TRUE(k.next_screen(&s, 10000, is_cancel_screen));
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, OrderPadSwitchesBetweenPromotionAndScreenSaver)
{
    Kopa::prepare_root(std::string(LANDSCAPE) + "vehicle_detect = yes\nscreen_saver_text = HELLO\n");
    // Of the 786432 pixels at least 700001 must be black, which no other screen here comes near,
    // and more than 100 yellow for the text.
    auto is_saver = [](const Screen &x) {
        return x.count(0, 0, 1024, 768, 0, 0, 0, 10) > 700000 && x.count(0, 0, 1024, 768, 255, 255, 0, 60) > 100;
    };
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_saver)) << k.log();
    // Lines without a vehicle on the pad draw nothing.
    k.send_cod(0, ZV_COD_ORDER_START, 11, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 11, 1, 1, 100, "ITEM");
    k.send_trip(1); // another pad
    k.send_trip(3); // a vehicle arrives on pad D2
    // An order screen is accepted here too, so that one drawn by the lines above or by the other
    // pad's trip fails the next check instead of going unnoticed.
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) { return is_pop_default(x) || is_order_screen(x); }));
    EXPECT_TRUE(is_pop_default(s));
    k.send_trip(4); // and leaves
    EXPECT_TRUE(k.next_screen(&s, 10000, is_saver));
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, HeadOfficePromotionIsShownAndReportedWhenItLeaves)
{
    Kopa::prepare_root(LANDSCAPE);
    // 63 comes back as the binder id and in the frame's tag, 5 names the picture file below, and
    // 1.0 is the display time in seconds.
    ASSERT_EQ(fill_head_office_promotion("/var/zv/data.sqlite3", 63, 5, 1.0), 0);
    ASSERT_TRUE(write_jpeg("/home/zv/images/vorm/5.jpg", 1024, 768, 20, 40, 200));
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return x.count(480, 300, 40, 40, 20, 40, 200, 20) > 1500;
    })) << k.log();
    // Each promotion stays 1 s; the one that leaves is reported.
    std::string frame;
    bool found = false;
    // The registration and perhaps other frames arrive first, so up to ten are read. The type is
    // the byte after the opening brace, cast because char may be signed.
    for (int i = 0; i < 10 && !found; i++) {
        ASSERT_EQ(HUBTEST_read_raw(&k.hub, &frame, 10000), 0);
        found = frame.size() > 5 && (unsigned char)frame[1] == ZV_MSG_PROMO;
    }
    ASSERT_TRUE(found);
    // 39 bytes of framing, as in the registration frame, and 276 of data.
    ASSERT_EQ(frame.size(), 315u);
    ZV_HDR h;
    const uint8_t *data = nullptr;
    ASSERT_EQ(zvwire_frame_decode(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), &h, &data), 0);
    EXPECT_EQ(h.id, ZV_ID_KOPA);
    EXPECT_EQ(h.flags, 0);
    // strnlen stops at the field's end, so a tag that fills it without a final zero is read
    // correctly too.
    EXPECT_EQ(std::string(h.tag, strnlen(h.tag, sizeof h.tag)), "pop_update:63");
    ZV_PROMO p;
    ASSERT_EQ(zvwire_promo_decode(data, (size_t)h.len, &p), 0);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.binder_id, 63);
    double shown = p.begin.tv_sec + p.begin.tv_usec / 1e6, hidden = p.end.tv_sec + p.end.tv_usec / 1e6;
    EXPECT_GT(hidden - shown, 0.0); // the display time runs from the queueing, not from the screen
    EXPECT_LE(std::abs(hidden - wall_now()), 30.0);
    // The values take up the first 28 of the 276 data bytes; the rest must be zero, so that no
    // stray memory goes out on the wire.
    for (int i = 28; i < 276; i++)
        ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(k.stop(), 0);
}

TEST_F(ZvkopaNg, UnknownPosCodeIsAddedToTheItemsFileAtomically)
{
    Kopa::prepare_root(LANDSCAPE);
    TESTFILE_write("/var/zv/items", "\"KNOWN\",\"Known\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n");
    Kopa k;
    ASSERT_TRUE(k.start());
    k.send_cod(0, ZV_COD_ORDER_START, 12, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 12, 1, 1, 100, "MYSTERY");
    k.send_cod(0, ZV_COD_ORDER_ITEM, 12, 2, 1, 100, "KNOWN");
    std::string text;
    // The result of the wait is not needed: on a timeout text holds the last read and the
    // comparison below fails, showing it. Waiting ends at the first read that contains MYSTERY,
    // and that read must already be the complete file, with KNOWN neither lost nor doubled.
    TESTCLOCK_wait_until(
        [&] {
            text = TESTFILE_read("/var/zv/items");
            return text.find("MYSTERY") != std::string::npos;
        },
        15000);
    EXPECT_EQ(text, "\"KNOWN\",\"Known\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n"
                    "\"MYSTERY\",\"MYSTERY\",\"\",0,\"TRUE\",\"\",\"FALSE\"\n");
    // A temporary file left behind by the rewrite would show up here. Comparing only the 12
    // characters of "data.sqlite3" lets the -wal and -shm files pass as well.
    DIR *d = opendir("/var/zv");
    while (struct dirent *e = readdir(d))
        EXPECT_TRUE(e->d_name[0] == '.' || !strcmp(e->d_name, "items") || !strncmp(e->d_name, "data.sqlite3", 12))
            << e->d_name;
    closedir(d);
    EXPECT_EQ(k.stop(), 0);
}

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
