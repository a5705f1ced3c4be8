// The graphical display read back from its screen dumps: loop icons, the
// current time in its threshold colour and the car at its station for the
// default layout and every preset; cars gliding to their slots; the figure
// windows; the closed screen; the slowpoke blink; metric windows by height.
#include <cmath>

#include "display_fixture.h"
#include "grpath.h"
#include "runtime/errlog.h"

namespace {

// Starts on Sunday 00:00, weekday 0, which no moment of the week precedes, so the part is in force
// at whatever time a test sets.
const std::string DAYPART = "sunday_daypart1 = 0000\n"
                            "sunday_daypart1_current_time_yellow = 130\nsunday_daypart1_current_time_red = 150\n";

// Where one family of layouts puts what the tests read: the window and digit set of the current
// time, the corner of the first loop icon, the side of an icon and the step to the next. In CW the
// icon of loop 3 starts at x = 428 + 2 * 54 = 536.
struct Family {
    GrRect current;
    const GRPIC_DIGIT_SIZES *big;
    GrPoint loops;
    int icon, step;
};
const Family DEFAULT = {{21, 130, 1238, 502}, &GRPIC_DEFAULT_BIG, {48, 10}, 86, 90};
const Family CW = {{442, 333, 698, 283}, &GRPIC_BASE_BIG, {428, 263}, 52, 54};
const Family CCW = {{143, 333, 698, 283}, &GRPIC_BASE_BIG, {133, 263}, 52, 54};

const char *STATIONS_36 = "orderPad = D1\nservePad = D2\n";
const char *STATIONS_38 = "previewPad = D1\norderPad = D2\nservePad = D3\n";
const char *STATIONS_44 = "orderPad = D1\npayPad = D2\nservePad = D3\n";
const char *STATIONS_46 = "previewPad = D1\norderPad = D2\npayPad = D3\nservePad = D4\n";

// A square of side 2 * half centred on p: half 40 covers 80 * 80 = 6400 pixels, the scale for the
// pixel counts the tests demand.
GrRect around(GrPoint p, int half) { return {p.x - half, p.y - half, 2 * half, 2 * half}; }

} // namespace

// Each case builds a new display, puts a car on the order loop at 0 s and leaves it there while
// the clock moves on, so the current time equals the clock. The order station is on loop 1 or,
// where a preview station comes first, on loop 2.
TEST_F(DisplayTest, EveryLayoutShowsLoopsCurrentTimeAndTheCarAtItsStation)
{
    struct Case {
        const char *showCars;
        const char *stations;
        unsigned order_loop;
        Family family;
        GrPoint order_car; // where the order station's car stands; x < 0: no cars
    } cases[] = {
        {nullptr, STATIONS_36, 1, DEFAULT, {-1, -1}}, {"cw", STATIONS_36, 1, CW, {51, 641}},
        {"cw", STATIONS_38, 2, CW, {51, 641}},        {"cw", STATIONS_44, 1, CW, {51, 641}},
        {"cw", STATIONS_46, 2, CW, {51, 641}},        {"cw_uks", STATIONS_38, 2, CW, {465, 137}},
        {"ccw", STATIONS_36, 1, CCW, {1235, 643}},    {"ccw", STATIONS_38, 2, CCW, {1235, 643}},
        {"ccw", STATIONS_44, 1, CCW, {1235, 643}},    {"ccw", STATIONS_46, 2, CCW, {1235, 643}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.showCars ? c.showCars : "(default)") + " " + c.stations);
        std::string conf = DAYPART + c.stations + (c.showCars ? std::string("showCars = ") + c.showCars + "\n" : "");
        ASSERT_TRUE(build(conf));
        at(0);
        LOOP_SET_set(&loops, c.order_loop, 1);
        // The thresholds: yellow above 130 s, red above 150 s, by whole seconds.
        struct Step {
            double at;
            const char *text;
            Screen::Px colour;
        } steps[] = {{130.6, "2:11", GREEN}, {140.2, "2:20", YELLOW}, {151.0, "2:31", RED}};
        // Text and colour treat the fraction differently. At 130.6 s the text rounds up to 131,
        // shown as 2:11, while the colour drops the fraction and stays green at 130.
        for (const Step &st : steps) {
            SCOPED_TRACE(st.text);
            at(st.at);
            Screen s = frame();
            ScreenText t = TIMERSCREEN_read(s, c.family.current, *c.family.big);
            EXPECT_EQ(t.text, st.text);
            EXPECT_TRUE(t.colour == st.colour) << t.colour.r << "," << t.colour.g << "," << t.colour.b;
            for (unsigned k = 1; k <= 4; k++) {
                GrRect icon = {c.family.loops.x + (int)(k - 1) * c.family.step, c.family.loops.y, c.family.icon,
                               c.family.icon};
                int yellow = TIMERSCREEN_exact(s, icon, 255, 255, 0), white = TIMERSCREEN_exact(s, icon, 255, 255, 255);
                if (k == c.order_loop) {
                    EXPECT_GT(yellow, c.family.icon * c.family.icon / 2) << "loop " << k << " occupied";
                    EXPECT_EQ(white, 0);
                } else {
                    EXPECT_EQ(yellow, 0) << "loop " << k << " free";
                    EXPECT_GT(white, 0);
                }
            }
            if (c.order_car.x >= 0) {
                EXPECT_GT(TIMERSCREEN_exact(s, around(c.order_car, 40), st.colour.r, st.colour.g, st.colour.b), 3000)
                    << "the car in the time's colour on the order point";
            }
        }
        // Needed before the next case builds into the same members; it also empties last, so a
        // case cannot be judged on its predecessor's screen.
        release();
    }
}

TEST_F(DisplayTest, CarsGlideTenPixelsAFrameToTheirSlots)
{
    // Three cars past the preview loop wait at the free order loop (station
    // distance 1168): their slots are 993, 818 and 643.
    ASSERT_TRUE(build(DAYPART + "showCars = cw\n" + STATIONS_38 + "previewPad_drivebyThreshold = 0.1\n"));
    double t = 0;
    for (int car = 0; car < 3; car++) {
        at(t += 1);
        LOOP_SET_set(&loops, 1, 1);
        at(t += 1);
        LOOP_SET_set(&loops, 1, 0);
    }
    STATION *order = STATION_GROUP_find(&group, STATION_ORDER);
    ASSERT_EQ(order->vehicleQ.size(), 3u);
    // The first frame puts them on the order point; each frame after moves
    // them 10 px toward their slots, the last step what is left.
    Screen s = frame();
    // Mean row of the pure green pixels in the left strip, x 0 to 99 and y 380 to 1023, or -1 when
    // there are none. The order point at (51, 641) lies in that strip.
    auto centre_y = [](const Screen &sc) {
        long sum = 0, n = 0;
        for (int y = 380; y < 1024; y++)
            for (int x = 0; x < 100; x++)
                if (sc.at(x, y) == GREEN)
                    sum += y, n++;
        return n ? (double)sum / n : -1;
    };
    std::vector<int> first_car;
    double prev = centre_y(s);
    for (int f = 0; f < 16; f++) {
        s = frame();
        first_car.push_back(order->vehicleQ[0]->screen_distance);
        double y = centre_y(s);
        // The three cars ride up the straight together, so the middle of
        // what is green moves as each of them does.
        if (f < 3) {
            EXPECT_NEAR(y - prev, 10.0, 0.01) << "frame " << f;
        }
        prev = y;
    }
    // The opening frame and the first one of the loop leave the car 20 px back from 1168, at 1148.
    // Fifteen more steps of 10 px reach 998, so the next step has 5 px to go.
    EXPECT_EQ(first_car[0], 1148);
    EXPECT_EQ(first_car[15], 998);
    frame();
    EXPECT_EQ(order->vehicleQ[0]->screen_distance, 993) << "the last step is the 5 px left";
    // The slots are 175 px apart. The last car has 1168 - 643 = 525 px to cover, 53 steps of at
    // most 10 px, and with the 18 frames already drawn these 60 are more than enough.
    for (int f = 0; f < 60; f++)
        s = frame();
    EXPECT_EQ(order->vehicleQ[1]->screen_distance, 818);
    EXPECT_EQ(order->vehicleQ[2]->screen_distance, 643);
    // On the screen: the three slots on the cw lane.
    for (GrPoint p : {GrPoint{51, 816}, GrPoint{146, 953}, GrPoint{319, 968}})
        EXPECT_GT(TIMERSCREEN_exact(s, around(p, 30), 0, 255, 0), 1500) << p.x << "," << p.y;
    EXPECT_EQ(TIMERSCREEN_exact(s, around({51, 641}, 30), 0, 255, 0), 0) << "the order point is empty";
}

// Without a car the figures are dashes, and the percentage is drawn green. The car then holds loop
// 1 from 0 to 20 s and loop 2 from 70 to 75.6 s, so its total of 75.6 s reads 1:16 and its 5.6 s
// at the serve loop read 0:06, both rounded to the nearest second.
TEST_F(DisplayTest, FigureWindowsBeforeAndAfterTheFirstCar)
{
    ASSERT_TRUE(build(DAYPART + "showCars = ccw\n" + STATIONS_36 + "orderPad_drivebyThreshold = 0.1\n" +
                      "servePad_drivebyThreshold = 0.1\n"));
    const GrRect average = {100, 676, 389, 147}, goal = {503, 676, 377, 147}, order = {1006, 602, 174, 76},
                 pickup = {50, 15, 174, 76};
    Screen s = frame();
    EXPECT_EQ(TIMERSCREEN_read(s, CCW.current, GRPIC_BASE_BIG).text, "--:--");
    EXPECT_EQ(TIMERSCREEN_read(s, average, GRPIC_BASE_MEDIUM).text, "--:--");
    ScreenText pct = TIMERSCREEN_read(s, goal, GRPIC_BASE_MEDIUM);
    EXPECT_EQ(pct.text, "---%");
    EXPECT_TRUE(pct.colour == GREEN);
    EXPECT_EQ(TIMERSCREEN_read(s, order, GRPIC_BASE_SMALL).text, "--:--");

    // One car: 20 s at order, served after 75.6 s in all.
    LOOP_SET_set(&loops, 1, 1);
    at(20);
    LOOP_SET_set(&loops, 1, 0);
    at(70);
    LOOP_SET_set(&loops, 2, 1);
    at(75.6);
    LOOP_SET_set(&loops, 2, 0);
    s = frame();
    EXPECT_EQ(TIMERSCREEN_read(s, CCW.current, GRPIC_BASE_BIG).text, "1:16") << "the last car's time, rounded";
    EXPECT_EQ(TIMERSCREEN_read(s, average, GRPIC_BASE_MEDIUM).text, "1:16");
    EXPECT_EQ(TIMERSCREEN_read(s, goal, GRPIC_BASE_MEDIUM).text, "100%");
    EXPECT_EQ(TIMERSCREEN_read(s, order, GRPIC_BASE_SMALL).text, "0:20");
    EXPECT_EQ(TIMERSCREEN_read(s, pickup, GRPIC_BASE_SMALL).text, "0:06");
}

TEST_F(DisplayTest, PreServeShowsInTheSharedWindowRedPastItsThreshold)
{
    ASSERT_TRUE(build(DAYPART + "showCars = cw\norderPad = D1\npayPad = D2\npreServePad = D3\nservePad = D4\n" +
                      "preServePad_preServeThreshold = 30\n"));
    const GrRect shared = {381, 17, 173, 76};
    LOOP_SET_set(&loops, 3, 1);
    at(29.4);
    ScreenText t = TIMERSCREEN_read(frame(), shared, GRPIC_BASE_SMALL);
    EXPECT_EQ(t.text, "0:29");
    EXPECT_TRUE(t.colour == GREEN);
    at(31);
    t = TIMERSCREEN_read(frame(), shared, GRPIC_BASE_SMALL);
    EXPECT_EQ(t.text, "0:31");
    EXPECT_TRUE(t.colour == RED);
    // The loop is freed with the clock still at 31 s, which fixes the time; moving on to 40 s must
    // change neither the figure nor its colour.
    LOOP_SET_set(&loops, 3, 0);
    at(40);
    t = TIMERSCREEN_read(frame(), shared, GRPIC_BASE_SMALL);
    EXPECT_EQ(t.text, "0:31") << "the last pre-serve time stays";
    EXPECT_TRUE(t.colour == RED);
}

TEST_F(DisplayTest, ClosedScreenOutsideTheDayPartsIsDrawnOnce)
{
    ASSERT_TRUE(build(std::string(STATIONS_36) + "showCars = cw\n"));
    Screen s = frame();
    const GrRect all = {0, 0, 1280, 1024};
    // Two colours must account for all 1280 * 1024 = 1310720 pixels, so a leftover window or car
    // would break the sum.
    int dark_red = TIMERSCREEN_exact(s, all, 128, 0, 0), black = TIMERSCREEN_exact(s, all, 0, 0, 0);
    EXPECT_GT(dark_red, 50000);
    EXPECT_EQ(dark_red + black, 1280 * 1024) << "nothing but the closed screen";
    unsigned files = dumps.next;
    frame();
    EXPECT_EQ(dumps.next, files) << "not drawn again while closed";
    // A day part opens: the next redraw shows the whole timer screen.
    DAYSEG seg;
    DAYSEG_defaults(&seg, 0, 0, 0);
    DAYSEG_DICT_add(&dayparts, &seg);
    s = frame();
    EXPECT_EQ(TIMERSCREEN_exact(s, all, 128, 0, 0), 0);
    EXPECT_EQ(TIMERSCREEN_read(s, CW.current, GRPIC_BASE_BIG).text, "--:--");
}

TEST_F(DisplayTest, SlowpokeBlinksThreeTimesInThreeSeconds)
{
    ASSERT_TRUE(build(DAYPART + STATIONS_36)); // default layout: picture at (886, 14), 348 x 76
    const GrRect picture = {886, 14, 348, 76};
    auto shown = [&](const Screen &s) { return TIMERSCREEN_exact(s, picture, 255, 255, 0) > 348 * 76 / 2; };
    EXPECT_FALSE(shown(frame()));
    // Handler and ticks are called directly, so the pattern depends on the number of ticks and not
    // on elapsed time; the virtual clock stands still throughout.
    slowpoke_h(&display);
    // Ticks at 0, 0.5, ... 3.0 s after the signal; the picture shows in
    // the half seconds that begin at 0.5, 1.5 and 2.5 s.
    std::string phases;
    for (int tick = 0; tick <= 6; tick++) {
        GrDisplay_blink_tick(&display);
        phases += shown(frame()) ? '1' : '0';
    }
    EXPECT_EQ(phases, "0101010");
    EXPECT_EQ(display.blink_timer, nullptr) << "the blink ended";
    EXPECT_FALSE(shown(frame()));
}

// Goes the whole way from the lane to the display, where the test above calls the handler itself.
// The car leaves loop 1 at 1 s and by 2.5 s has waited 1.5 s for serve, past the slowpoke setting
// of 1, so the tick discards it.
TEST_F(DisplayTest, SlowpokeDiscardRaisesTheSignalTheDisplayBlinksOn)
{
    ASSERT_TRUE(build(DAYPART + STATIONS_36 + "slowpoke = 1\norderPad_drivebyThreshold = 0.1\n"));
    LOOP_SET_set(&loops, 1, 1);
    at(1);
    LOOP_SET_set(&loops, 1, 0); // the car waits for serve
    at(2.5);
    STATION_GROUP_tick(&group); // and is discarded as a slowpoke
    EXPECT_TRUE(logged("serve: exception Slowpoke; discarding"));
    // A zero timeout lets the pass over pending events return without waiting. The blink starts
    // from that pass, so the check has to come after it.
    struct timeval none = {0, 0};
    EVENTSRV_run_once(&thread_eventsrv, &none);
    EXPECT_NE(display.blink_timer, nullptr) << "the virtual signal reached the display";
}

// Window corners are inclusive, so (10, 400) (309, 499) is 300 wide and 100 high. The three metric
// windows are 100, 200 and 300 high, and each is read back with the digit set its height should
// select.
TEST_F(DisplayTest, MetricWindowsTakeTheDigitsTheirHeightAllows)
{
    ASSERT_TRUE(build(DAYPART + STATIONS_36 +
                          "showCars = custom\n"
                          "currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (900, 10) (1000, 60)\n"
                          "order_point = (300, 900)\npickup_point = (1100, 900)\n"
                          "totalCarsToday_window = (10, 400) (309, 499)\n" // 100 high: small
                          "cphLastHour_window = (400, 400) (699, 599)\n"   // 200 high: medium
                          "cphPredicted_window = (750, 350) (1249, 649)\n" // 300 high: big
                          "backgroundImage_fname = panel.jpg\n",
                      "panel.jpg"));
    EXPECT_EQ(timer_settings.metrics_wanted, 1);
    {
        // The figures are written under metrics_lock, and the block ends before frame, so the lock
        // is free again when the display redraws.
        std::lock_guard<std::mutex> lock(display.metrics_lock);
        snprintf(display.total_cars_today, 16, "12");
        snprintf(display.cph_last_hour, 16, "34");
        snprintf(display.cph_predicted, 16, "56");
    }
    Screen s = frame();
    EXPECT_EQ(TIMERSCREEN_read(s, {10, 400, 300, 100}, GRPIC_BASE_SMALL).text, "12");
    EXPECT_EQ(TIMERSCREEN_read(s, {400, 400, 300, 200}, GRPIC_BASE_MEDIUM).text, "34");
    EXPECT_EQ(TIMERSCREEN_read(s, {750, 350, 500, 300}, GRPIC_BASE_BIG).text, "56");
}

// Three presets are given station sets they have no layout for, and the custom layout gets an
// empty background name. Each of these builds must fail and say why.
TEST_F(DisplayTest, PresetKindsRefuseLanesTheyHaveNoLayoutFor)
{
    struct Case {
        std::string conf;
        const char *message;
    } cases[] = {
        {"showCars = cw_uks\n" + std::string(STATIONS_36),
         "U.K. Special graphics has unrecognized groundloop configuration."},
        {"showCars = cw\norderPad = D1\n", "Clockwise graphics has unrecognized groundloop configuration."},
        {"showCars = ccw\norderPad = D1\npayPad = D2\n",
         "Counter-clockwise graphics has unrecognized groundloop configuration."},
        {"showCars = custom\n" + std::string(STATIONS_36) +
             "currentTime_window = (1,1)(2,2)\nslowpoke_window = (1,1)(2,2)\n"
             "order_point = (1,1)\npickup_point = (100,1)\nbackgroundImage_fname = \"\"\n",
         "No background image file was specified."},
    };
    debug_mode = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        testing::internal::CaptureStderr();
        bool built = build(DAYPART + c.conf);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(built);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // build makes the configuration, loops and day parts before the display can refuse, so
        // release is needed after a failure as well.
        release();
    }
    debug_mode = 0;
    // Values compared exactly: anything else is the default layout (200 ms).
    for (const char *value : {"CW", "\"cw \"", "spiral"}) {
        // The match depends on case and on blanks: CW, a quoted cw with a trailing blank and an
        // unknown word do not fail but give the default layout, without cars and redrawn every
        // 200000 microseconds.
        ASSERT_TRUE(build(DAYPART + STATIONS_36 + "showCars = " + value + "\n")) << value;
        EXPECT_EQ(display.layout.flags & GR_CARS_FLG, 0u);
        EXPECT_EQ(display.redraw_timer->period.tv_usec, 200000);
        release();
    }
}
