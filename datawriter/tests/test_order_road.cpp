// The order road end to end, every program real: POS bytes on the hub's POS
// port -> zvxlator (native protocol) -> COD records -> zvdata -> rows of the
// local database, each change announced on the hub.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/local_db.h"
#include "support/hubsys.h"
#include "db/schema.h"
#include "runtime/errlog.h"

namespace {

using hubsys::eventually;
using hubsys::HubProcess;
using hubsys::Peer;

const char *const DB = LOCAL_DB;

// Frames one POS message: byte 0x02, the records joined by newlines with none after the last, then
// byte 0x03. So message({"a", "b"}) gives 02 'a' 0A 'b' 03.
std::string message(std::initializer_list<const char *> records)
{
    std::string m = "\x02";
    bool first = true;
    for (const char *r : records) {
        if (!first)
            m += "\n";
        m += r;
        first = false;
    }
    return m + "\x03";
}

class OrderRoad : public ::testing::Test {
protected:
    std::unique_ptr<HubProcess> hub;

    // The schema and zvdata.conf must exist before the hub is created, because its start lines
    // launch the programs that use them. Waiting for both registrations keeps a test from sending
    // POS bytes before translator and writer are on the hub.
    void SetUp() override
    {
        debug_mode = 1;
        ASSERT_EQ(0, ZVDB_schema_create_file(DB));
        hubsys::write_text("/var/zv/zvdata.conf", std::string("database_file = ") + DB + "\n");
        std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
        hub = std::make_unique<HubProcess>("consolidate = no\nstart = " + bin + "zvxlator -p zv\nstart = " + bin +
                                           "zvdata\n");
        ASSERT_TRUE(hub->ready()) << hub->text();
        ASSERT_TRUE(hub->logged("client \"zvdata\" has registered", 10000)) << hub->text();
        ASSERT_TRUE(hub->logged("has registered to receive ZV_POS_DATA", 10000)) << hub->text();
    }
    void TearDown() override
    {
        // The hub goes first, so the database file is removed only after its owner object is
        // destroyed.
        hub.reset();
        unlink(DB);
    }
};

TEST_F(OrderRoad, OrderFromPosBytesIsStoredAndAnnounced)
{
    Peer watcher = Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, ZV_ID_DATABASE));
    Peer pos = Peer::tcp(9162);
    ASSERT_GE(pos.fd, 0);
    usleep(200 * 1000); // the watcher's registration reaches the hub first

    // Three messages go out in one write, so only the framing bytes separate them. The total is
    // 2.99 + 1.35 + 0.35 = 4.69, which makes 1.35 the price of both FRIES together; it is stored
    // as 469 cents.
    std::string bytes = message({"OS:17"}) +
                        message({"OU:17:0.35:4.69", "OI:1:BURGER:2.99", "IM::NO ONION", "OI:2:FRIES:1.35"}) +
                        message({"OE:17"});
    ASSERT_TRUE(pos.send_bytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM order_tbl;") == "1"; }, 10000)) << hub->text();
    EXPECT_EQ("17|469|0", query("SELECT order_no, order_total, is_void FROM order_tbl;"));
    std::string items = query("SELECT group_concat(p.code || 'x' || i.quantity, ',') FROM orderItem_tbl i "
                              "JOIN posCode_tbl p ON p.id = i.posCode_id;");
    EXPECT_NE(std::string::npos, items.find("BURGERx1")) << items;
    EXPECT_NE(std::string::npos, items.find("FRIESx2")) << items;

    // Sent only after the order row exists, so the tender has to change that row; the single
    // update expected below depends on this order of steps.
    std::string tender = message({"AT:17:5.00"});
    ASSERT_TRUE(pos.send_bytes(tender.data(), tender.size()));
    ASSERT_TRUE(eventually([] { return query("SELECT amt_tendered FROM order_tbl;") == "500"; }, 10000));

    // One notice per changed row: the order, each item, each new POS code,
    // then the tender's update of the order row.
    int rows = std::stoi(query("SELECT (SELECT count(*) FROM order_tbl) + (SELECT count(*) FROM orderItem_tbl) + "
                               "(SELECT count(*) FROM posCode_tbl);"));
    int inserts = 0, updates = 0;
    // Ends after one notice per row plus one for the tender; a missing notice shows up as an empty
    // frame after 5 s.
    while (inserts + updates < rows + 1) {
        std::vector<uint8_t> f = watcher.next_frame(5000);
        ASSERT_FALSE(f.empty()) << "notices: " << inserts << " inserts, " << updates << " updates of " << rows;
        ZV_HDR h = hubsys::header_of(f);
        ASSERT_EQ(ZV_MSG_DB_CHANGE, h.type);
        ZV_DB_CHANGE d;
        ASSERT_EQ(0, zvwire_db_change_decode(f.data() + ZV_FRAME_DATA_OFFSET, (size_t)h.len, &d));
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
    Peer pos = Peer::tcp(9162);
    ASSERT_GE(pos.fd, 0);
    // Every order carries exactly three item lines, the number the partial-order check at the end
    // compares with.
    auto send_order = [&](int no) {
        std::string n = std::to_string(no);
        std::string os = "OS:" + n, ou = "OU:" + n + ":0.10:3.00", oe = "OE:" + n;
        std::string bytes = message({os.c_str()}) +
                            message({ou.c_str(), "OI:1:ONE:1.00", "OI:1:TWO:1.00", "OI:1:THREE:1.00"}) +
                            message({oe.c_str()});
        return pos.send_bytes(bytes.data(), bytes.size());
    };
    for (int no = 1; no <= 20; no++)
        ASSERT_TRUE(send_order(no));
    // These 20 are known to be in the database before the kill, so all of them must still be there
    // afterwards.
    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM order_tbl;") == "20"; }, 10000));

    // Kill the writer while orders keep coming; the hub starts it again.
    // Only this hub's child: other tests' programs share the process table.
    std::string kill_writer = "pkill -KILL -P " + std::to_string(hub->pid) + " -x zvdata";
    // pkill returns 0 only when it matched a process, so this also proves that a writer was
    // running to be killed.
    ASSERT_EQ(0, system(kill_writer.c_str()));
    // Forty orders 20 ms apart spread over at least 800 ms around the restart. How many of them
    // get stored is not checked, only that none is partial or doubled.
    for (int no = 21; no <= 60; no++) {
        ASSERT_TRUE(send_order(no));
        usleep(20 * 1000);
    }
    // Counts over the hub's whole log, where SetUp already saw the first registration, so 2 means
    // a restarted writer. The at++ moves past each match, or find would return it forever.
    auto registrations = [&] {
        std::string log = hub->text();
        int n = 0;
        for (size_t at = 0; (at = log.find("client \"zvdata\" has registered", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return registrations() >= 2; }, 10000)) << "zvdata was not started again";
    // Sent after the new writer has registered, so all ten are required to arrive.
    for (int no = 61; no <= 70; no++)
        ASSERT_TRUE(send_order(no));

    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM order_tbl WHERE order_no > 60;") == "10"; }, 15000))
        << hub->text();
    EXPECT_EQ("20", query("SELECT count(*) FROM order_tbl WHERE order_no <= 20;"));
    // Covers orders from before, during and after the kill: one stored with only two of its items
    // would be counted here.
    EXPECT_EQ("0", query("SELECT count(*) FROM order_tbl o WHERE (SELECT count(*) FROM orderItem_tbl i "
                         "WHERE i.order_id = o.id) <> 3;"));
    // An order number stored once by each writer would form a group of two and be counted.
    EXPECT_EQ("0",
              query("SELECT count(*) FROM (SELECT order_no FROM order_tbl GROUP BY order_no HAVING count(*) > 1);"));
}

} // namespace
