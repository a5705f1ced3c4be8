// The order and total screens in both orientations, on the same 1024 x 768
// glass: in portrait the configured 768 x 1024 layout is turned a quarter,
// its top at the glass's right edge (logical x becomes glass y, logical y
// runs right to left). The dumped screens are probed where each window lies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kopatest.h"
#include "runtime/zvmsg.h"

namespace {

struct Rect {
    int x, y, w, h;
};

struct Layout {
    const char *name;
    const char *conf;
    Rect picture;      // inside the order screen's item picture
    Rect line[3];      // the middle of receipt lines 0, 1 and 2
    Rect below_lines;  // receipt space after line 3: empty
    Rect tax, total;   // order screen
    Rect total_amount; // total screen: the amount's window
    Rect suggestion;   // inside the suggestive-sell picture
};

// Landscape: the windows as configured (receipt at (22, 22), 40 pixels a
// line). Portrait: receipt window logical (20, 15) 721 x 601 -> glass x 408
// to 1008, y 20 to 740, 41 pixels a line leftwards from x 1008; picture
// logical (22, 648) 423 x 283 -> glass (93, 22) 283 x 423; tax and total
// at glass x 293 and 133, y 470, 71 x 261; the total screen's amount at
// glass (53, 20) 161 x 721 and its picture at (629, 172) 279 x 418.
const Layout layouts[] = {
    {"landscape",
     "display_mode = landscape\n",
     {880, 660, 60, 60},
     {{100, 30, 300, 24}, {100, 70, 300, 24}, {100, 110, 300, 24}},
     {22, 190, 900, 200},
     {10, 653, 365, 48},
     {392, 653, 399, 48},
     {153, 567, 721, 173},
     {450, 100, 100, 100}},
    {"portrait",
     "display_mode = portrait\n",
     {200, 200, 60, 60},
     {{980, 80, 18, 300}, {939, 80, 18, 300}, {898, 80, 18, 300}},
     {420, 20, 400, 700},
     {293, 470, 71, 261},
     {133, 470, 71, 261},
     {53, 20, 161, 721},
     {740, 350, 60, 60}},
};

int count(const Screen &s, const Rect &r, int red, int green, int blue, int tol)
{
    return s.count(r.x, r.y, r.w, r.h, red, green, blue, tol);
}
int area(const Rect &r) { return r.w * r.h; }

bool is_pop_default(const Screen &s) { return s.count(480, 300, 40, 40, 30, 160, 60, 12) > 1500; }
bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }
bool is_total_screen(const Screen &s) { return s.count(250, 40, 40, 40, 230, 230, 180, 12) > 1500; }

class Layouts : public ::testing::TestWithParam<Layout> {
protected:
    void TearDown() override
    {
        for (const char *f :
             {"/var/zv/items", "/var/zv/data.sqlite3", "/var/zv/data.sqlite3-wal", "/var/zv/data.sqlite3-shm"})
            unlink(f);
    }
};

TEST_P(Layouts, OrderAndTotalScreensPutEachWindowInItsPlace)
{
    const Layout &l = GetParam();
    std::string sugg;
    for (const char *part : {"break", "lunch", "dinner", "closed"})
        sugg += std::string("sugg_") + part + " = 1 shake.jpg \"Shake?\"\n";
    Kopa::prepare_root(std::string(l.conf) + sugg);
    std::ofstream("/var/zv/items") << "\"BURGER\",\"Burger\",\"burger\",0,\"TRUE\",\"\",\"FALSE\"\n";
    ASSERT_TRUE(write_jpeg("/home/zv/images/items/burger.jpg", 300, 200, 20, 40, 200));
    ASSERT_TRUE(write_jpeg("/home/zv/images/suggest/shake.jpg", 300, 200, 20, 40, 200));
    Kopa k;
    ASSERT_TRUE(k.start());
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_pop_default)) << k.log();
    k.send_cod(0, ZV_COD_ORDER_START, 5, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 5, 1, 1, 199, "FRIES");
    k.send_cod(0, ZV_COD_ORDER_ITEM, 5, 2, 2, 399, "BURGER");
    k.send_cod(0, ZV_COD_ORDER_CONDIMENT, 5, 3, 1, 50, "CHEESE");
    k.send_cod(0, ZV_COD_ORDER_TAX, 5, 0, 0, 33);
    k.send_cod(0, ZV_COD_ORDER_TOTAL, 5, 0, 0, 882);
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen)) << k.log();
    EXPECT_GT(count(s, l.picture, 20, 40, 200, 30), area(l.picture) * 9 / 10) << s.path;
    EXPECT_GT(count(s, l.line[0], 0, 0, 0, 60), 30) << s.path;   // FRIES, black
    EXPECT_GT(count(s, l.line[1], 0, 0, 0, 60), 30) << s.path;   // BURGER, black
    EXPECT_GT(count(s, l.line[2], 255, 0, 0, 60), 30) << s.path; // the condiment, red
    EXPECT_EQ(count(s, l.below_lines, 0, 0, 0, 60), 0) << s.path;
    EXPECT_GT(count(s, l.tax, 0, 0, 0, 60), 40) << s.path;
    EXPECT_GT(count(s, l.total, 0, 0, 0, 60), 40) << s.path;

    k.send_cod(0, ZV_COD_ORDER_FINISH, 5, 0, 0, 0);
    ASSERT_TRUE(k.next_screen(&s, 10000, is_total_screen)) << k.log();
    EXPECT_GT(count(s, l.total_amount, 255, 0, 0, 60), 500) << s.path;
    EXPECT_GT(count(s, l.suggestion, 20, 40, 200, 30), area(l.suggestion) * 9 / 10) << s.path;
    EXPECT_EQ(k.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orientations, Layouts, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
