// Pad records: made from VEHICLE reports, paired with orders, written as
// the CSV line the timer replays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "padrec.h"

namespace {

// 2024-01-01 12:00:00 UTC.
constexpr time_t NOON = 1704110400;

// PADREC_csv prints local time, so the zone is fixed to UTC; tzset makes the C library pick up the
// changed variable.
struct PadRec : ::testing::Test {
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

struct timeval at(double secs_after_noon)
{
    struct timeval tv;
    // Rounding down, not toward zero, keeps tv_usec non-negative: -0.9 gives whole -1 and 100000
    // microseconds. The 0.5 added below rounds to the nearest microsecond.
    double whole = std::floor(secs_after_noon);
    tv.tv_sec = NOON + (time_t)whole;
    tv.tv_usec = (suseconds_t)((secs_after_noon - whole) * 1e6 + 0.5);
    return tv;
}

std::string csv(const PadRecord &r)
{
    char line[256];
    EXPECT_GT(PADREC_csv(&r, line, sizeof line), 0);
    return line;
}

TEST_F(PadRec, VehicleReportGivesOneRecordPerStampedPair)
{
    ZV_ORX_ORDER_EVENT v = {};
    v.event[ZV_ORX_PREVIEW] = {at(-30), {0, 0}}; // off never stamped: no record
    v.event[ZV_ORX_ORDER] = {at(0.4), at(1.7)};  // short: off raised to on + 3
    v.event[ZV_ORX_PAY] = {at(50), at(60.5)};    // rounds half up
    v.event[ZV_ORX_PRESERVE] = {at(70), at(80)};
    // 120.4999 is just under the half second, so pad off becomes 12:02:00.
    v.event[ZV_ORX_SERVE] = {at(90), at(120.4999)};
    // Earliest in time but last in the expected list: records follow the report's event order and
    // are not sorted by time.
    v.event[ZV_ORX_GREET] = {at(-60), at(-50)};
    std::vector<PadRecord> recs;
    ASSERT_EQ(0, PADREC_from_vehicle(&v, &recs));
    std::vector<std::string> lines;
    for (const PadRecord &r : recs)
        lines.push_back(csv(r));
    EXPECT_EQ((std::vector<std::string>{
                  "2,0,\"2024/01/01 12:00:00\",\"2024/01/01 12:00:03\",\"\",\"\",0\n",
                  "3,0,\"2024/01/01 12:00:50\",\"2024/01/01 12:01:01\",\"\",\"\",0\n",
                  "3,0,\"2024/01/01 12:01:10\",\"2024/01/01 12:01:20\",\"\",\"\",0\n",
                  "4,0,\"2024/01/01 12:01:30\",\"2024/01/01 12:02:00\",\"\",\"\",0\n",
                  "0,0,\"2024/01/01 11:59:00\",\"2024/01/01 11:59:10\",\"\",\"\",0\n",
              }),
              lines);

    // The stamps stay as they were, so the flag alone must cause the refusal, and the cleared
    // vector shows that nothing was appended.
    v.flags = ZV_ORX_DRIVEOFF_FLG;
    recs.clear();
    EXPECT_EQ(-1, PADREC_from_vehicle(&v, &recs));
    EXPECT_TRUE(recs.empty());
}

TEST_F(PadRec, EncodedRecordReadsBackAndHasItsLayout)
{
    // The four times all differ, so swapped offsets would show in the CSV text; the negative order
    // number checks the sign.
    PadRecord r = {PAD_ORDER, -7, NOON, NOON + 40, NOON + 5, NOON + 35, 1299};
    unsigned char raw[PADREC_SIZE];
    PADREC_encode(&r, raw);
    EXPECT_EQ(2, raw[0]);
    EXPECT_EQ(0, raw[1] | raw[2] | raw[3]);
    EXPECT_EQ(0xf9, raw[4]); // -7 little-endian
    // 1299 is 0x513, so its low byte 0x13 comes first, at offset 24.
    EXPECT_EQ(1299 & 0xff, raw[24]);
    for (int i = 28; i < PADREC_SIZE; i++)
        EXPECT_EQ(0, raw[i]);
    PadRecord back;
    PADREC_decode(raw, &back);
    // The CSV line prints all seven fields, so equal lines mean equal records.
    EXPECT_EQ(csv(r), csv(back));
    EXPECT_EQ("2,-7,\"2024/01/01 12:00:00\",\"2024/01/01 12:00:40\",\"2024/01/01 12:00:05\","
              "\"2024/01/01 12:00:35\",1299\n",
              csv(back));
}

TEST_F(PadRec, OrderMatchesWithin30SecondsOfThePadMidpoint)
{
    // Pad 12:00:00 - 12:00:40: midpoint 12:00:20.
    PadRecord pad = {PAD_ORDER, 0, NOON, NOON + 40, 0, 0, 0};
    struct Case {
        // Seconds after noon; a finish of 0 stands for an unfinished order, not for noon itself.
        double start, finish;
        bool matches;
    } cases[] = {
        {40, 60, true},    // midpoint 12:00:50, exactly 30 s away
        {41, 61, false},   // 31 s
        {-19, -0.9, true}, // 29.95 s before
        {15, 0, false},    // unfinished: midpoint decades back
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        struct timeval start = at(c.start), finish = c.finish == 0 ? timeval{0, 0} : at(c.finish);
        PadOrders orders = {PadOrder{start, finish, 5, 999}};
        EXPECT_EQ(c.matches ? 0 : -1, PADREC_match(&orders, &pad));
    }
    // Of several, the closest one.
    PadOrders orders = {PadOrder{at(-100), at(-90), 1, 100}, PadOrder{at(10), at(40), 2, 200},
                        PadOrder{at(0), at(20), 3, 300}};
    // The midpoints lie at -95, 25 and 10 s from noon and the pad's at 20, so the distances are
    // 115, 5 and 10 and index 1 wins.
    ASSERT_EQ(1, PADREC_match(&orders, &pad));
    // Only the order fields change; kind and pad times stay as they were.
    PADREC_take_order(&pad, &orders[1]);
    EXPECT_EQ("2,2,\"2024/01/01 12:00:00\",\"2024/01/01 12:00:40\",\"2024/01/01 12:00:10\","
              "\"2024/01/01 12:00:40\",200\n",
              csv(pad));
    PadOrders none;
    EXPECT_EQ(-1, PADREC_match(&none, &pad));
}

TEST_F(PadRec, CodRecordsKeepTheNewestHundredOrders)
{
    PadOrders orders;
    ZV_COD cod = {};
    struct timeval now = at(0);
    cod.type = ZV_COD_ORDER_TOTAL;
    EXPECT_EQ(-1, PADREC_cod(&orders, &cod, &now)) << "a total before any order";
    cod.type = ZV_COD_ORDER_FINISH;
    EXPECT_EQ(-1, PADREC_cod(&orders, &cod, &now));
    cod.type = ZV_COD_ORDER_VOID;
    EXPECT_EQ(-1, PADREC_cod(&orders, &cod, &now));

    // The 101st start finds the list full and pushes out order 1.
    for (int n = 1; n <= 101; n++) {
        cod.type = ZV_COD_ORDER_START;
        cod.order_no = n;
        ASSERT_EQ(0, PADREC_cod(&orders, &cod, &now));
    }
    ASSERT_EQ(100u, orders.size());
    EXPECT_EQ(2, orders.front().order_no) << "only the oldest was dropped";
    EXPECT_EQ(101, orders.back().order_no);

    cod.type = ZV_COD_ORDER_TOTAL;
    cod.order_no = 55; // not compared: the newest order takes it
    cod.price = 1299;
    // Differs from the start time, so the finish check shows that the time passed with the finish
    // record was stored.
    struct timeval later = at(30);
    ASSERT_EQ(0, PADREC_cod(&orders, &cod, &later));
    cod.type = ZV_COD_ORDER_FINISH;
    ASSERT_EQ(0, PADREC_cod(&orders, &cod, &later));
    EXPECT_EQ(1299, orders.back().total);
    EXPECT_EQ(later.tv_sec, orders.back().finish.tv_sec);
    // A type that changes no order still succeeds and leaves the list alone.
    cod.type = ZV_COD_ORDER_ITEM;
    ASSERT_EQ(0, PADREC_cod(&orders, &cod, &later));
    // Order 101 goes although it already has a total and a finish; order 1, dropped earlier, does
    // not come back, hence 99.
    cod.type = ZV_COD_ORDER_VOID;
    ASSERT_EQ(0, PADREC_cod(&orders, &cod, &later));
    ASSERT_EQ(99u, orders.size());
    EXPECT_EQ(100, orders.back().order_no) << "the void removed only the newest";
}

} // namespace
