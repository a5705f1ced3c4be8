// The order road end to end, every program real: POS bytes on the hub's POS
// port -> zvxlator (native protocol) -> COD records through zvserver to the
// displays, and -> zvdata -> rows of the local database, each change
// announced on the hub.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "xlator/tests/native_session.h"

namespace {

const std::string XLATOR = ZVTEST_program("zvxlator");

class OrderRoad : public ::testing::Test {
protected:
    HUBTEST_HUB hub;

    void SetUp() override
    {
        debug_mode = 1;
        ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
        TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
        ASSERT_EQ(0, HUBTEST_hub_start(&hub, "consolidate = no\nstart = " + XLATOR +
                                                 " -p zv\nstart = " + ZVTEST_program("zvdata") + "\n"));
        ASSERT_TRUE(HUBTEST_hub_ready(&hub));
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata"));
        ASSERT_TRUE(HUBTEST_hub_logged(&hub, "has registered to receive ZV_POS_DATA", 15000));
    }
    void TearDown() override
    {
        CHILD_stop(&hub.proc, 15000);
        unlink(LOCAL_DB);
    }
};

TEST_F(OrderRoad, OrderFromPosBytesIsStoredAndAnnounced)
{
    HUBTEST_PEER watcher, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
    ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_DATABASE));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));

    std::string bytes = msg({"OS:17"}) +
                        msg({"OU:17:0.35:4.69", "OI:1:BURGER:2.99", "IM::NO ONION", "OI:2:FRIES:1.35"}) +
                        msg({"OE:17"});
    ASSERT_EQ(0, HUBTEST_send(&pos, bytes));
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM order_tbl;") == "1"; }, 15000));
    EXPECT_EQ("17|469|0", query("SELECT order_no, order_total, is_void FROM order_tbl;"));
    std::string items = query("SELECT group_concat(p.code || 'x' || i.quantity, ',') FROM orderItem_tbl i "
                              "JOIN posCode_tbl p ON p.id = i.posCode_id;");
    EXPECT_NE(std::string::npos, items.find("BURGERx1")) << items;
    EXPECT_NE(std::string::npos, items.find("FRIESx2")) << items;

    ASSERT_EQ(0, HUBTEST_send(&pos, msg({"AT:17:5.00"})));
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT amt_tendered FROM order_tbl;") == "500"; }, 15000));

    // One notice per changed row: the order, each item, each new POS code,
    // then the tender's update of the order row.
    int rows = std::stoi(query("SELECT (SELECT count(*) FROM order_tbl) + (SELECT count(*) FROM orderItem_tbl) + "
                               "(SELECT count(*) FROM posCode_tbl);"));
    int inserts = 0, updates = 0;
    while (inserts + updates < rows + 1) {
        std::string f;
        ASSERT_EQ(0, HUBTEST_read_raw(&watcher, &f, 10000))
            << "notices: " << inserts << " inserts, " << updates << " updates of " << rows;
        ZV_HDR h = HUBTEST_header(f);
        ASSERT_EQ(ZV_MSG_DB_CHANGE, h.type);
        ZV_DB_CHANGE d;
        std::string data = HUBTEST_data(f);
        ASSERT_EQ(0, zvwire_db_change_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &d));
        EXPECT_STREQ("main", d.db_name);
        if (d.op == ZV_DB_UPDATE) {
            updates++;
            EXPECT_STREQ("order_tbl", d.tbl_name);
        } else {
            inserts++;
        }
    }
    EXPECT_EQ(rows, inserts);
    EXPECT_EQ(1, updates);
}

TEST_F(OrderRoad, SigkillMidStreamLosesNoFinishedOrderAndLeavesNoPartialOne)
{
    HUBTEST_PEER pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    auto send_order = [&](int no) {
        std::string n = std::to_string(no);
        std::string os = "OS:" + n, ou = "OU:" + n + ":0.10:3.00", oe = "OE:" + n;
        return HUBTEST_send(&pos, msg({os.c_str()}) +
                                      msg({ou.c_str(), "OI:1:ONE:1.00", "OI:1:TWO:1.00", "OI:1:THREE:1.00"}) +
                                      msg({oe.c_str()}));
    };
    for (int no = 1; no <= 20; no++)
        ASSERT_EQ(0, send_order(no));
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM order_tbl;") == "20"; }, 15000));

    // Kill the writer while orders keep coming; the hub starts it again.
    // Only this hub's child: other tests' programs share the process table.
    std::string out;
    ASSERT_EQ(0, CHILD_run({"/usr/bin/pkill", "-KILL", "-P", std::to_string(hub.proc.pid), "-x", "zvdata"}, &out))
        << out;
    for (int no = 21; no <= 60; no++) {
        ASSERT_EQ(0, send_order(no));
        usleep(20 * 1000); // a steady stream while the writer is away
    }
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata", 15000, 2)) << "zvdata was not started again";
    for (int no = 61; no <= 70; no++)
        ASSERT_EQ(0, send_order(no));

    ASSERT_TRUE(TESTCLOCK_wait_until(
        [] { return query("SELECT count(*) FROM order_tbl WHERE order_no > 60;") == "10"; }, 20000));
    EXPECT_EQ("20", query("SELECT count(*) FROM order_tbl WHERE order_no <= 20;"));
    EXPECT_EQ("0", query("SELECT count(*) FROM order_tbl o WHERE (SELECT count(*) FROM orderItem_tbl i "
                         "WHERE i.order_id = o.id) <> 3;"));
    EXPECT_EQ("0",
              query("SELECT count(*) FROM (SELECT order_no FROM order_tbl GROUP BY order_no HAVING count(*) > 1);"));
}

// A hub broadcast: day part, sleep or wake-up.
std::string broadcast(int type) { return HUBTEST_frame(type, ZV_ID_TOD, 0, nullptr); }

// POS bytes on the hub's raw POS port, zvxlator registered for them, and a
// display client registered for order records.
TEST(XlatorRoad, PosPortToOrderRecordsThroughZvserver)
{
    TESTFILE_write("/tmp/zv.conf", "consolidate = yes\n");
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    HUBTEST_PEER display, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&display, 10162));
    ASSERT_EQ(0, HUBTEST_register(&display, "display", ZV_ID_KOPA, ZV_ID_RPORT));
    CHILD xlator;
    ASSERT_EQ(0, CHILD_start(&xlator, {XLATOR, "-p", "zv", "-c", "/tmp/zv.conf"}));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "display"));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zv"));

    int broadcasts = 0;
    auto next_cod = [&](int timeout_ms) {
        std::string frame;
        while (HUBTEST_read_raw(&display, &frame, timeout_ms) == 0) {
            SentCod s = cod_from_frame(reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
            if (s.tag != "BAD FRAME")
                return cod_text(s);
            broadcasts++; // every client, zvxlator too, gets the hub's broadcasts
        }
        return std::string();
    };
    ASSERT_EQ(0, HUBTEST_send(&pos, msg({"OC:99"})));
    EXPECT_EQ(next_cod(10000), cod_text(CodRow{ZV_COD_CANCEL_ORDER, 99, 0, 0, 0, "", "xorder:731"}));
    broadcasts = 0;

    // The session in pieces, with hub broadcasts (sent through the hub to every
    // client) arriving between and inside the POS messages.
    for (size_t at = 0; at < SESSION.size(); at += 7) {
        ASSERT_EQ(0, HUBTEST_send(&pos, SESSION.substr(at, 7)));
        ASSERT_EQ(0, HUBTEST_send(&display, broadcast((at / 7) % 2 ? ZV_MSG_SLEEP : ZV_MSG_WAKEUP)));
    }
    std::vector<std::string> got;
    for (size_t i = 0; i < SESSION_RECORDS.size(); i++)
        got.push_back(next_cod(10000));
    EXPECT_EQ(got, cod_texts(SESSION_RECORDS));
    EXPECT_GT(broadcasts, 0);

    HUBTEST_peer_close(&pos);
    HUBTEST_peer_close(&display);
    CHILD_signal(&hub.proc, SIGTERM);
    EXPECT_EQ(CHILD_wait(&xlator, 10000), 0); // the hub link ended
}

} // namespace
