// zvorx with its graphical display as a real process in a private
// namespace: this test plays the hub on 127.0.0.1:10162, the screens come
// back as dumps, the metrics thread reads /var/zv/data.sqlite3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testfile.h"
#include "timerscreen.h"
#include "visits.h"

namespace {

const std::string LANE = "orderPad = D1\nservePad = D2\n"
                         "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n"
                         "sunday_daypart1 = 0000\n";

class ZvorxGr : public ::testing::Test {
protected:
    int listener = -1;
    HUBTEST_PEER hub; // zvorx's connection to this test
    CHILD zvorx;      // its log on standard error
    ScreenSeq dumps{"/tmp/dump", "zvorx"};

    void SetUp() override
    {
        std::filesystem::remove_all("/tmp/dump");
        ASSERT_TRUE(std::filesystem::create_directories("/tmp/dump"));
        listener = HUBTEST_listen_tcp(10162);
        ASSERT_GE(listener, 0);
    }
    void TearDown() override
    {
        CHILD_signal(&zvorx, SIGKILL);
        CHILD_wait(&zvorx, 10000);
        if (listener >= 0)
            close(listener);
    }
    // Starts zvorx on conf in /tmp, with its screens dumped when dump.
    void run_zvorx(const std::string &conf, bool dump)
    {
        ASSERT_EQ(TESTFILE_write("/tmp/rx.conf", conf), 0);
        CHILD_OPTIONS opt = {.cwd = "/tmp"};
        if (dump)
            opt.env = {"ZV_SCREEN_DUMP=/tmp/dump"};
        ASSERT_EQ(CHILD_start(&zvorx, {ZVTEST_program("zvorx"), "-d"}, opt), 0);
    }
    // Starts it with its screens dumped and takes its hub connection.
    void start(const std::string &conf)
    {
        ASSERT_NO_FATAL_FAILURE(run_zvorx(conf, true));
        ASSERT_EQ(HUBTEST_peer_accept(&hub, listener, 30000), 0) << log();
    }
    void trip(int code) { ASSERT_EQ(HUBTEST_send(&hub, HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, code, "test")), 0); }
    std::string log() { return CHILD_text(&zvorx, CHILD_ERR); }
};

} // namespace

TEST_F(ZvorxGr, LoopIconAndSlowpokeBlinkOnTheScreen)
{
    start(LANE + "slowpoke = 1\n");
    const GrRect icon1 = {48, 10, 86, 86}, slowpoke = {886, 14, 348, 76};
    Screen s;
    trip(1);
    EXPECT_TRUE(dumps.next_screen(&s, 5000, [&](const Screen &x) {
        return TIMERSCREEN_exact(x, icon1, 255, 255, 0) > 86 * 86 / 2;
    })) << "loop 1 occupied: its icon black on yellow";
    trip(2);
    // The car waits for serve past the 1 s slowpoke limit and is discarded;
    // the display blinks its slowpoke picture.
    EXPECT_TRUE(dumps.next_screen(&s, 8000, [&](const Screen &x) {
        return TIMERSCREEN_exact(x, slowpoke, 255, 255, 0) > 348 * 76 / 2;
    })) << log();
    EXPECT_NE(log().find("serve: exception Slowpoke; discarding"), std::string::npos);
    EXPECT_NE(log().find("slowpoke_h()"), std::string::npos);
}

TEST_F(ZvorxGr, MetricWindowsShowTheStoredVisits)
{
    std::string out;
    ASSERT_EQ(CHILD_run({ZVTEST_program("zvdbinit"), "/var/zv/data.sqlite3"}, &out, 10000, {.merge_stderr = true}), 0)
        << out;
    ZV_SQL sql;
    ASSERT_NE(ZV_SQL_constructor(&sql, "/var/zv/data.sqlite3"), nullptr);
    time_t now = time(nullptr);
    for (VisitSpec v : {VisitSpec{now - 40, 725, 1000, 300, false}, VisitSpec{now - 30, 600, 900, 500, false},
                        VisitSpec{now - 20, 400, 500, 100, true}})
        ASSERT_EQ(VISITS_store(&sql, v), 0);
    ZV_SQL_destructor(&sql);
    ASSERT_TRUE(SCREENFILE_write_jpeg("/tmp/panel.jpg", 1280, 1024, 40, 40, 110));
    ASSERT_NO_FATAL_FAILURE(start(LANE + "showCars = custom\nbackgroundImage_fname = /tmp/panel.jpg\n"
                 "currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (900, 10) (1000, 60)\n"
                 "order_point = (300, 900)\npickup_point = (1100, 900)\n"
                 "totalCarsToday_window = (10, 400) (309, 499)\n"
                 "orderAverageTimeToday_window = (400, 400) (699, 499)\n"
                 "pickupAverageTimeToday_window = (800, 400) (1099, 499)\n"
                 "orderToDeliverAverageTimeToday_window = (10, 550) (309, 649)\n"
                 "cphLastHour_window = (400, 550) (699, 649)\n"
                 "cphPredicted_window = (800, 550) (1099, 649)\n"));
    auto text = [](const Screen &x, int left, int top) {
        return TIMERSCREEN_read(x, {left, top, 300, 100}, GRPIC_BASE_SMALL).text;
    };
    // A generous ceiling: a loaded machine can take many seconds to start it.
    Screen s;
    ASSERT_TRUE(dumps.next_screen(&s, 30000, [&](const Screen &x) { return text(x, 10, 400) == "2"; })) << log();
    EXPECT_EQ(text(s, 400, 400), "1:06");
    EXPECT_EQ(text(s, 800, 400), "0:40");
    EXPECT_EQ(text(s, 10, 550), "2:15");
    EXPECT_EQ(text(s, 400, 550), "2") << "cars per hour at once, not at the next quarter hour";
    EXPECT_EQ(text(s, 800, 550), "8");

    // SIGTERM to the process: the main thread takes it, stops the metrics
    // thread and ends with status 0.
    EXPECT_EQ(CHILD_stop(&zvorx), 0);
    EXPECT_NE(log().find("Signal 15 received - exiting."), std::string::npos) << log();
}

TEST_F(ZvorxGr, AStartUpFailureAfterTheDisplayExistsIsStatusOne)
{
    close(listener); // nothing listens on the hub port
    listener = HUBTEST_listen_tcp(0);
    ASSERT_NO_FATAL_FAILURE(run_zvorx(LANE, false));
    EXPECT_EQ(CHILD_wait(&zvorx, 10000), 1);
    EXPECT_NE(log().find("connect(\"127.0.0.1\":10162) failed"), std::string::npos) << log();
}
