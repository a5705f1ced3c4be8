// The vehicle road end to end, every program real: detector bytes on
// /dev/event -> loopevent -> TRIP messages -> zvorx -> VEHICLE report ->
// zvdata -> a visit with its station events; a promotion shown while the
// car is at the order point is stored trimmed to that visit. And zvorx
// started by the real hub, TRIPs from a client in, its report out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "db/schema.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

const char RX_CONF[] = "orderPad = D1\nservePad = D2\n"
                       "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n";

TEST(VehicleRoad, DetectorChangesBecomeAStoredVisitWithItsImpression)
{
    debug_mode = 1;
    ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
    TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
    TESTFILE_write("/tmp/rx.conf", RX_CONF);
    ASSERT_EQ(0, mkfifo("/dev/event", 0600));
    int detector = open("/dev/event", O_RDWR | O_CLOEXEC);
    ASSERT_GE(detector, 0);

    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(
                     &hub, "start = " + std::string(ZVTEST_program("zvdata")) + "\nstart = " + ZVTEST_program("zvorx") +
                               " -g -c /tmp/rx.conf\nstart = " + ZVTEST_program("loopevent") + " -c 127.0.0.1\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    for (const char *name : {"zvdata", "zvorx", "KVL_EVENT_SYSTEM"})
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, name)) << name;

    HUBTEST_PEER watcher, display;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
    ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_ORX));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));

    // A promotion on the screen from before the car until well after it.
    struct timeval now;
    TIMEVAL_now(&now);
    ZV_PROMO promo = {};
    promo.mode = 1; // POP
    promo.begin = now;
    promo.begin.tv_sec -= 5;
    promo.end = now;
    promo.end.tv_sec += 30;
    promo.binder_id = 42;
    uint8_t data[ZV_PROMO_SIZE];
    zvwire_promo_encode(&promo, data);
    ASSERT_EQ(0, HUBTEST_peer_tcp(&display, 10162));
    ASSERT_EQ(0,
              HUBTEST_send(&display, HUBTEST_frame(ZV_MSG_PROMO, ZV_ID_KOPA, 0, "pop_update:63", data, sizeof data)));

    // A car at the order loop for about 2 s, then at the serve loop for 1 s;
    // how long it really stood there is what the lane must have measured.
    int64_t changed[4];
    auto set_loops = [&](int k, uint8_t state, int hold_ms) {
        ASSERT_EQ(1, write(detector, &state, 1));
        changed[k] = TESTCLOCK_now_ms();
        usleep(hold_ms * 1000);
    };
    set_loops(0, 0xFE, 2000);
    set_loops(1, 0xFF, 500);
    set_loops(2, 0xFD, 1000);
    set_loops(3, 0xFF, 500);

    std::string report;
    ASSERT_EQ(0, HUBTEST_read_raw(&watcher, &report, 15000)) << "no VEHICLE report";
    EXPECT_EQ(ZV_MSG_ORX, HUBTEST_header(report).type);

    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM visit_tbl;") == "1"; }, 15000));
    EXPECT_EQ("0", query("SELECT is_driveoff FROM visit_tbl;"));
    std::string events =
        query("SELECT group_concat(t.description, ',') FROM (SELECT e.* FROM event_tbl e ORDER BY e.begin_dsec) e "
              "JOIN eventType_tbl t ON t.id = e.eventType_id;");
    EXPECT_NE(std::string::npos, events.find("Order")) << events;
    EXPECT_NE(std::string::npos, events.find("Serve")) << events;
    // Against the time the car really stood there, however late this test's
    // own sleeps ended: loops are sampled every 100 ms and the TRIPs cross
    // the hub, so a loaded machine may be some tenths off at either end.
    int order_dsec = std::stoi(query("SELECT e.duration_dsec FROM event_tbl e JOIN eventType_tbl t "
                                     "ON t.id = e.eventType_id WHERE t.description LIKE 'Order%';"));
    int driven_dsec = int((changed[1] - changed[0] + 50) / 100);
    EXPECT_GE(order_dsec, driven_dsec - 5) << "the car stood " << changed[1] - changed[0] << " ms on the order loop";
    EXPECT_LE(order_dsec, driven_dsec + 8) << "the car stood " << changed[1] - changed[0] << " ms on the order loop";

    // The impression is cut to the car's time at the order point.
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM promoImprsn_tbl;") == "1"; }, 10000));
    EXPECT_EQ("42", query("SELECT binder_id FROM promoImprsn_tbl;"));
    EXPECT_EQ(query("SELECT begin_time FROM visit_tbl;"), query("SELECT begin_time FROM promoImprsn_tbl;"));
    EXPECT_EQ(std::to_string(order_dsec), query("SELECT duration_dsec FROM promoImprsn_tbl;"));
    close(detector);
}

TEST(VehicleRoad, TheRealHubStartsZvorxAndRoutesTripsAndReports)
{
    TESTFILE_write("/tmp/rx.conf", RX_CONF);
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + std::string(ZVTEST_program("zvorx")) + " -g -c /tmp/rx.conf\n"));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvorx"));
    CHILD watcher, pos;
    ASSERT_EQ(0, CHILD_start(&watcher, {ZVTEST_program("zv_hubpeer"), "client", "10162", "-n", "watcher", "-i", "0x10",
                                        "-m", "0x40", "-c", "1", "-w", "20"}));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));
    ASSERT_EQ(0, CHILD_start(&pos, {ZVTEST_program("zv_hubpeer"),
                                    "client",
                                    "10162",
                                    "-e",
                                    "frame 3 4 1 -",
                                    "-e",
                                    "sleep 300",
                                    "-e",
                                    "frame 3 4 2 -",
                                    "-e",
                                    "sleep 100",
                                    "-e",
                                    "frame 3 4 3 -",
                                    "-e",
                                    "sleep 300",
                                    "-e",
                                    "frame 3 4 4 -",
                                    "-e",
                                    "sleep 200",
                                    "-e",
                                    "exit"}));
    std::string line;
    ASSERT_EQ(CHILD_read_line(&watcher, &line, 15000), 0);
    EXPECT_EQ(
        line.rfind("frame type=9 id=64 flags=0 len=100 tag=\"vehicle:222\" orx flags=0 ev0=0.000000/0.000000 ev1=", 0),
        0u)
        << line;
    EXPECT_EQ(line.find("ev1=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev4=0.000000"), std::string::npos) << line;
    EXPECT_EQ(CHILD_wait(&watcher, 10000), 0);
    EXPECT_EQ(CHILD_wait(&pos, 10000), 0);
    EXPECT_EQ(CHILD_stop(&hub.proc, 15000), 0);
}

} // namespace
