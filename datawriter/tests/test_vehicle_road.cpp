// The vehicle road end to end, every program real: detector bytes on
// /dev/event -> loopevent -> TRIP messages -> zvorx -> VEHICLE report ->
// zvdata -> a visit with its station events; a promotion shown while the
// car is at the order point is stored trimmed to that visit.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include "support/local_db.h"
#include "support/hubsys.h"
#include "db/schema.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"

namespace {

using hubsys::eventually;
using hubsys::HubProcess;
using hubsys::Peer;

const char *const DB = LOCAL_DB;

TEST(VehicleRoad, DetectorChangesBecomeAStoredVisitWithItsImpression)
{
    debug_mode = 1;
    ASSERT_EQ(0, ZVDB_schema_create_file(DB));
    hubsys::write_text("/var/zv/zvdata.conf", std::string("database_file = ") + DB + "\n");
    hubsys::write_text("/tmp/rx.conf", "orderPad = D1\nservePad = D2\n"
                                       "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n");
    ASSERT_EQ(0, mkfifo("/dev/event", 0600));
    int detector = open("/dev/event", O_RDWR | O_CLOEXEC);
    ASSERT_GE(detector, 0);

    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    HubProcess hub("start = " + bin + "zvdata\nstart = " + bin + "zvorx -g -c /tmp/rx.conf\nstart = " + bin +
                   "loopevent -c 127.0.0.1\n");
    ASSERT_TRUE(hub.ready()) << hub.text();
    for (const char *name : {"\"zvdata\"", "\"zvorx\"", "\"KVL_EVENT_SYSTEM\""})
        ASSERT_TRUE(hub.logged(std::string("client ") + name + " has registered", 10000)) << name << hub.text();

    Peer watcher = Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, ZV_ID_ORX));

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
    Peer display = Peer::tcp(10162);
    ASSERT_TRUE(display.send_frame(hubsys::frame(ZV_MSG_PROMO, ZV_ID_KOPA, 0, "pop_update:63", data, sizeof data)));

    // A car at the order loop for about 2 s, then at the serve loop for 1 s.
    auto set_loops = [&](uint8_t state, int hold_ms) {
        ASSERT_EQ(1, write(detector, &state, 1));
        usleep(hold_ms * 1000);
    };
    set_loops(0xFE, 2000);
    set_loops(0xFF, 500);
    set_loops(0xFD, 1000);
    set_loops(0xFF, 500);

    std::vector<uint8_t> report = watcher.next_frame(10000);
    ASSERT_FALSE(report.empty()) << "no VEHICLE report\n" << hub.text();
    EXPECT_EQ(ZV_MSG_ORX, hubsys::header_of(report).type);

    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM visit_tbl;") == "1"; }, 10000));
    EXPECT_EQ("0", query("SELECT is_driveoff FROM visit_tbl;"));
    std::string events =
        query("SELECT group_concat(t.description, ',') FROM (SELECT e.* FROM event_tbl e ORDER BY e.begin_dsec) e "
              "JOIN eventType_tbl t ON t.id = e.eventType_id;");
    EXPECT_NE(std::string::npos, events.find("Order")) << events;
    EXPECT_NE(std::string::npos, events.find("Serve")) << events;
    int order_dsec = std::stoi(query("SELECT e.duration_dsec FROM event_tbl e JOIN eventType_tbl t "
                                     "ON t.id = e.eventType_id WHERE t.description LIKE 'Order%';"));
    EXPECT_GE(order_dsec, 15);
    EXPECT_LE(order_dsec, 30);

    // The impression is cut to the car's time at the order point.
    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM promoImprsn_tbl;") == "1"; }, 5000));
    EXPECT_EQ("42", query("SELECT binder_id FROM promoImprsn_tbl;"));
    EXPECT_EQ(query("SELECT begin_time FROM visit_tbl;"), query("SELECT begin_time FROM promoImprsn_tbl;"));
    EXPECT_EQ(std::to_string(order_dsec), query("SELECT duration_dsec FROM promoImprsn_tbl;"));
    close(detector);
}

} // namespace
