// Layouts and car paths without a screen: the custom layout keys and their
// messages, the custom path's pieces, regions and station distances, and the
// preset paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "grdriver.h"
#include "grpath.h"
#include "grpreset.h"
#include "msg.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "timer_settings.h"

namespace {

std::vector<std::string> messages;

// Reads custom layouts from a real configuration file without a display. A test may call custom
// several times; each call replaces the file and the configuration and leaves in messages just
// what the layout code printed.
class Layout : public ::testing::Test {
protected:
    GrDriver layout;
    CFG_DICT cfg;
    bool cfg_built = false;
    // One file per test process: the cases run in parallel processes.
    std::string path = "/tmp/zvorx_layout_test." + std::to_string(getpid()) + ".conf";

    void SetUp() override
    {
        messages.clear();
        MSG_set_print_sink([](const char *t) { messages.emplace_back(t); });
        timer_settings.metrics_wanted = 0;
    }
    void TearDown() override
    {
        GrDriver_release(&layout);
        if (cfg_built)
            CFG_DICT_destructor(&cfg);
        unlink(path.c_str());
        MSG_set_print_sink(MSG_stderr_sink);
        debug_mode = 0;
    }
    uint32_t custom(const std::string &conf)
    {
        if (cfg_built)
            CFG_DICT_destructor(&cfg);
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the constructor reads the file.
        std::ofstream(path) << conf;
        cfg_built = CFG_DICT_constructor(&cfg, path.c_str()) != nullptr;
        EXPECT_TRUE(cfg_built);
        // Drops what reading the file printed, so a check for an empty list concerns the layout
        // alone.
        messages.clear();
        return GrDriver_custom_get(&layout, &cfg);
    }
    static bool logged(const std::string &text)
    {
        for (const std::string &m : messages)
            if (m == text)
                return true;
        return false;
    }
};

// Enough for a custom layout with one straight lane. The two points differ by 5 px in height,
// which still passes as horizontal.
const std::string REQUIRED = "currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (5, 6) (7, 8)\n"
                             "order_point = (100, 500)\npickup_point = (900, 505)\n";

bool same(const GrRect &a, const GrRect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

// A key that cannot be read leaves its presence bit clear, and the other keys are still taken. A
// key can also be read well and fail later: a second corner without a first keeps its bit but
// gives no path, and points 10 px apart in height make no straight segment, though the 5 px in
// REQUIRED do.
TEST_F(Layout, BadCustomKeysGiveTheirMessages)
{
    struct Case {
        std::string conf;
        std::vector<std::string> messages; // each logged
        uint32_t set, clear;               // presence bits set and clear afterwards
    } cases[] = {
        {"averageTime_window = (1, 2) (3)\n" + REQUIRED,
         {"\"averageTime_window = (1, 2) (3)\" is not a valid window specification."},
         GR_CURRENT_TIME_FLG,
         GR_AVERAGE_TIME_FLG},
        {"currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (5, 6) (7, 8)\norder_point = 100 500\n"
         "pickup_point = (900, 505)\n",
         {"\"order_point = 100 500\" is not a valid point specification.",
          "Custom layout specification is obviously insufficient."},
         GR_PICKUP_POINT_FLG,
         GR_ORDER_POINT_FLG},
        {"first_corner = (1, 2)\n" + REQUIRED,
         {"\"first_corner = (1, 2)\" is not a valid corner specification."},
         GR_ORDER_POINT_FLG,
         GR_FIRST_CORNER_FLG},
        {"slowpoke_window = (5, 6) (7, 8)\n",
         {"Custom layout specification is obviously insufficient."},
         0,
         GR_CURRENT_TIME_FLG},
        {REQUIRED + "second_corner = (1, 1) (2, 2)\n",
         {"Invalid path configuration encountered."},
         GR_SECOND_CORNER_FLG,
         0},
        {"currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (5, 6) (7, 8)\n"
         "order_point = (100, 500)\npickup_point = (200, 490)\n",
         {"Line segment (100, 500) -> (200, 490) is neither horizontal or vertical.", "LineSegment_create() failed."},
         GR_PICKUP_POINT_FLG,
         0},
        // Only the count of numbers read decides: a missing last ")" is fine.
        {"averageTime_window = (1, 2) (30, 40\ngroundLoop_window=(7,8)(9,9)\n" + REQUIRED, {}, GR_AVERAGE_TIME_FLG, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        custom(c.conf);
        for (const std::string &m : c.messages)
            EXPECT_TRUE(logged(m)) << m;
        // The streamed messages[0] is evaluated just when the check fails, so the empty list of a
        // passing case is not indexed.
        if (c.messages.empty()) {
            EXPECT_TRUE(messages.empty()) << messages[0];
        }
        EXPECT_EQ(layout.flags & c.set, c.set);
        EXPECT_EQ(layout.flags & c.clear, 0u);
    }
}

TEST_F(Layout, CustomWindowsPicturesAndBackground)
{
    EXPECT_EQ(custom(REQUIRED + "averageTime_window = (1, 2) (30, 40\n"), 0u);
    EXPECT_TRUE(same(layout.currentTime, {10, 10, 698, 283})) << "only the first corner counts";
    // Both corners belong to the window: 30 - 1 + 1 = 30 wide and 40 - 2 + 1 = 39 high. The
    // current time instead keeps a size of 698 x 283 from its first corner.
    EXPECT_TRUE(same(layout.averageTime, {1, 2, 30, 39}));
    EXPECT_EQ(layout.slowpoke_x, 5);
    EXPECT_EQ(layout.slowpoke_y, 6);
    EXPECT_EQ(layout.slowpoke_width, 238);
    EXPECT_EQ(layout.loops_x, 0) << "no groundLoop_window: icons at the corner";
    EXPECT_EQ(layout.loop_step, 54);
    EXPECT_TRUE(same(layout.payAverageTime, {0, 0, 173, 76})) << "base size at (0, 0), bit clear";
    EXPECT_EQ(layout.flags & GR_PAY_AVERAGE_FLG, 0u);
    EXPECT_STREQ(layout.background_fname, "timer_unspecified.jpg");
    EXPECT_EQ(timer_settings.metrics_wanted, 0);

    // The return value carries the bits of the metric windows: 0 for the layout above, the
    // last-hour bit here, and metrics_wanted changes with it.
    EXPECT_EQ(custom(REQUIRED + "cphLastHour_window = (0, 0) (99, 99)\n"), (uint32_t)GR_CPH_LAST_HOUR_FLG);
    EXPECT_EQ(timer_settings.metrics_wanted, 1);
}

// Stations are numbered along the lane: 0 lineup, 1 order, 2 pay, 3 pre-pickup and 4 pickup. A
// missing lineup point gives distance 0, the same as the order point, while a point too far from
// the lane gives -1.
TEST_F(Layout, OneStraightPathAndItsStations)
{
    custom(REQUIRED + "pay_point = (500, 512)\npre-pickup_point = (500, 513)\n");
    ASSERT_EQ(layout.segments.size(), 1u);
    const LineSegment *l = static_cast<const LineSegment *>(layout.segments[0]);
    EXPECT_EQ(l->direction, PATH_RIGHT);
    EXPECT_EQ(l->x0, 100);
    // Halfway between the ends: (500 + 505) / 2 = 502 in whole pixels. The pay point at y = 512 is
    // then 10 px off and accepted at 500 - 100 = 400; the pre-pickup point at 513 is 11 px off and
    // refused.
    EXPECT_EQ(l->y0, 502);
    EXPECT_EQ(l->length, 800);
    EXPECT_EQ(layout.station_distance(&layout, 1), 0);
    EXPECT_EQ(layout.station_distance(&layout, 4), 800);
    EXPECT_EQ(layout.station_distance(&layout, 2), 400) << "10 px beside the lane";
    EXPECT_EQ(layout.station_distance(&layout, 3), -1) << "11 px beside it";
    EXPECT_EQ(layout.station_distance(&layout, 0), 0) << "no lineup point";
    EXPECT_TRUE(same(layout.car_regions[0], {0, 463, 1038, 79})) << "x clipped, width kept";
    int x, y;
    double h;
    EXPECT_EQ(layout.position(&layout, &x, &y, &h, 800), 0);
    EXPECT_EQ(x, 900);
    EXPECT_EQ(layout.position(&layout, &x, &y, &h, 801), -1);
    EXPECT_EQ(layout.position(&layout, &x, &y, &h, -1), -1) << "behind the start: no position";

    LineSegment *up = LineSegment_create({100, 500}, {105, 200});
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->direction, PATH_UP);
    EXPECT_EQ(up->x0, 102);
    EXPECT_EQ(up->length, 300);
    PathSegment_free(up);
}

// Distances add up piece by piece. The corners have radius 200, so each quarter turn is 200 * pi /
// 2 = 314 long, and the total is 400 + 314 + 300 + 314 + 400 = 1728, where the serve station
// stands. The pay point at y = 550 is 150 px into the third piece, which starts at 714, hence 864.
TEST_F(Layout, TwoCornerPathPrintsItsPiecesAndStationsInDebugMode)
{
    debug_mode = 1;
    // Empties the buffer first, so text printed earlier does not end up in the captured output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    custom("currentTime_window = (10, 10) (20, 20)\nslowpoke_window = (5, 6) (7, 8)\n"
           "order_point = (1100, 900)\nfirst_corner = (700, 900) (500, 700)\n"
           "pay_point = (500, 550)\nsecond_corner = (500, 400) (700, 200)\npickup_point = (1100, 200)\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nLineSegment ul(806, 861) lr(1231, 939)"
                   "\nCornerSegment ul(449, 629) lr(805, 952)"
                   "\nLineSegment ul(461, 506) lr(539, 629)"
                   "\nCornerSegment ul(448, 149) lr(771, 505)"
                   "\nLineSegment ul(772, 161) lr(1206, 239)"
                   "PathSegment[0] (LINE): d0= 0, dist= 400\n"
                   "PathSegment[1] (CORNER): d0= 400, dist= 314\n"
                   "PathSegment[2] (LINE): d0= 714, dist= 300\n"
                   "PathSegment[3] (CORNER): d0= 1014, dist= 314\n"
                   "PathSegment[4] (LINE): d0= 1328, dist= 400\n"
                   "order station @ 0\n"
                   "pay station @ 864\n"
                   "serve station @ 1728\n");
    // The first corner: centre (700, 700), the heading rising from 0 to pi/2.
    const CornerSegment *c = static_cast<const CornerSegment *>(layout.segments[1]);
    EXPECT_EQ(c->turn, 32);
    EXPECT_EQ(c->cx, 700);
    EXPECT_EQ(c->cy, 700);
    int x, y;
    double h;
    ASSERT_EQ(layout.position(&layout, &x, &y, &h, 400), 0) << "the earlier piece owns the shared distance";
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, 900);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(layout.position(&layout, &x, &y, &h, 714), 0);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 700);
    EXPECT_NEAR(h, M_PI / 2, 0.01);
    EXPECT_TRUE(logged("registered \"order_point = (1100, 900)\"."));
}

// The picture number is the heading in degrees divided by two: 45 at pi / 2, 90 at pi. A negative
// distance is valid on the cw preset and extends the lane backwards, so -20 gives x = 962 + 20 =
// 982; a custom path returns -1 there.
TEST(PresetPaths, PointsHeadingsAndStationDistances)
{
    GrDriver l;
    struct Case {
        int path, d, x, y, picture;
    } cases[] = {
        {GR_PATH_CW, 0, 962, 968, 0},    {GR_PATH_CW, 1168, 51, 641, 45},      {GR_PATH_CW, 2016, 464, 136, 90},
        {GR_PATH_CW, -20, 982, 968, 0},  {GR_PATH_CCW, 0, 321, 971, 90},       {GR_PATH_CCW, 1172, 1235, 643, 45},
        {GR_PATH_CCW, 2799, 44, 137, 0}, {GR_PATH_CW_UKS, 1042, 465, 137, 90}, {GR_PATH_CW_UKS, 0, 51, 837, 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.path) + " at " + std::to_string(c.d));
        int x, y;
        double h;
        ASSERT_EQ(GrPath_preset_position(c.path)(&l, &x, &y, &h, c.d), 0);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(GrPath_car_picture(h), c.picture);
    }
    int x, y;
    double h;
    EXPECT_EQ(GrPath_preset_position(GR_PATH_CW)(&l, &x, &y, &h, 2800), -1);
    EXPECT_EQ(GrPath_preset_position(GR_PATH_CW_UKS)(&l, &x, &y, &h, 1800), -1);
    EXPECT_EQ(GrPath_preset_station_distance(GR_PATH_CW)(&l, 3), 2016);
    EXPECT_EQ(GrPath_preset_station_distance(GR_PATH_CCW)(&l, 4), 2713);
    EXPECT_EQ(GrPath_preset_station_distance(GR_PATH_CW_UKS)(&l, 2), 0);
    EXPECT_EQ(GrPath_preset_station_distance(GR_PATH_CW)(&l, 0), 0);
}

// The 91 pictures cover half a turn in steps of two degrees. Headings that differ by full turns
// share a picture: -3 pi / 2 equals pi / 2 and gives 45. In the other half turn an end picture is
// used, 90 for 270 degrees and 0 for 1.6 pi, or 288 degrees. NaN and 1e300 give 0.
TEST(PresetPaths, EveryHeadingHasACarPicture)
{
    // Headings past pi (cars driving down a custom lane) and outside
    // [0, 2 pi) never index past the 91 pictures.
    struct Case {
        double heading;
        int picture;
    } cases[] = {
        {0, 0},
        {M_PI / 2, 45},
        {M_PI, 90},
        {3 * M_PI / 2, 90},
        {1.6 * M_PI, 0},
        {-M_PI / 2, 90},
        {2 * M_PI + M_PI / 2, 45},
        {-3 * M_PI / 2, 45},
        {NAN, 0},
        {1e300, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GrPath_car_picture(c.heading), c.picture) << c.heading;
}

// The value must match exactly, so CW and cw with a trailing blank fall back to the default
// layout, while a known preset with a station set it does not support is refused. A custom layout
// is accepted even with set 2.
TEST(LayoutChoice, ShowCarsAndStationSets)
{
    const char *message;
    struct Case {
        const char *value;
        unsigned set;
        int layout;
    } cases[] = {
        {nullptr, 36, GR_LAYOUT_DEFAULT},  {"CW", 36, GR_LAYOUT_DEFAULT}, {"cw ", 36, GR_LAYOUT_DEFAULT},
        {"cw", 36, GR_LAYOUT_CW_36},       {"cw", 38, GR_LAYOUT_CW_38},   {"cw", 44, GR_LAYOUT_CW_44},
        {"cw", 46, GR_LAYOUT_CW_46},       {"ccw", 46, GR_LAYOUT_CCW_46}, {"cw_uks", 38, GR_LAYOUT_CW_UKS_38},
        {"cw_uks", 36, GR_LAYOUT_REFUSED}, {"cw", 4, GR_LAYOUT_REFUSED},  {"custom", 2, GR_LAYOUT_CUSTOM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GrPreset_choose(c.value, c.set, &message), c.layout) << (c.value ? c.value : "(none)") << c.set;
    GrDriver l;
    GrDriver_preset_get(&l, GR_LAYOUT_CW_38);
    EXPECT_EQ(l.flags & GR_PAY_AVERAGE_FLG, 0u) << "cw-38 has no pay window";
    // The same driver is filled again, so a preset has to rewrite the flags: the pay bit, clear
    // after cw-38, must be set by cw-44.
    GrDriver_preset_get(&l, GR_LAYOUT_CW_44);
    EXPECT_NE(l.flags & GR_PAY_AVERAGE_FLG, 0u);
    GrDriver_preset_get(&l, GR_LAYOUT_CW_UKS_38);
    EXPECT_EQ(l.orderAverageTime.x, 381);
}
