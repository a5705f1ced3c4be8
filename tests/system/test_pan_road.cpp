// One Panasonic order end to end, every program real: the screen feed on the
// hub's POS port -> zvpan90 -> COD records through zvserver -> zvdata -> the
// rows of the local database.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {

// The order is checked twice: by its rows in the database, then by the records a second subscriber
// received. Database and configuration are in place before the hub starts the programs, and the
// watcher is registered before the first packet goes in, so it sees the order from its start
// record on.
TEST(PanRoad, ScreenFeedOrderIsStoredWithItsTotalAndItems)
{
    ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
    TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "consolidate = no\nstart = " + std::string(ZVTEST_program("zvpan90")) +
                                             "\nstart = " + ZVTEST_program("zvdata") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata"));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvpan90"));

    // A second subscriber sees the same COD records zvdata gets.
    HUBTEST_PEER watcher, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
    ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_RPORT));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));

    // The expected rows below belong to the first feed of the table; the program check catches a
    // reordered table, as the hub runs no translator but zvpan90.
    const panfeed::Feed feed = panfeed::feeds().front();
    ASSERT_STREQ("zvpan90", feed.program);
    for (const std::string &packet : feed.packets)
        ASSERT_EQ(0, HUBTEST_send(&pos, packet));

    // Other processes write the rows, so this polls for up to 15 s. The queries after it read
    // once, without waiting.
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM order_tbl;") == "1"; }, 15000));
    EXPECT_EQ("1|464|0", query("SELECT order_no, order_total, is_void FROM order_tbl;"));
    EXPECT_EQ("FRIESx2,KETCHUPx1,SHAKEx1",
              query("SELECT group_concat(code || 'x' || quantity, ',') FROM (SELECT p.code, i.quantity "
                    "FROM orderItem_tbl i JOIN posCode_tbl p ON p.id = i.posCode_id ORDER BY p.code);"));

    // Every record of the order carries its number, the finish included.
    int kinds_seen = 0;
    // The finish record is the one regular way out; a gap of 5 s without a COD record fails the
    // test.
    for (;;) {
        std::string f;
        ASSERT_EQ(0, HUBTEST_read_type(&watcher, ZV_MSG_COD, &f, 5000)) << "no finish record";
        ZV_COD c;
        std::string data = HUBTEST_data(f);
        ASSERT_EQ(0, zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &c));
        EXPECT_EQ(1, c.order_no) << "record kind " << c.type;
        // One bit per kind, so repeated records count once: a kind of value 3 sets bit 8.
        kinds_seen |= 1 << c.type;
        if (c.type == ZV_COD_ORDER_FINISH)
            break;
    }
    // The finish kind is left out because the loop above ends only on it.
    for (int kind : {ZV_COD_ORDER_START, ZV_COD_CLEAR_ORDER, ZV_COD_ORDER_ITEM, ZV_COD_ORDER_CONDIMENT,
                     ZV_COD_ORDER_TAX, ZV_COD_ORDER_TOTAL})
        EXPECT_TRUE(kinds_seen & (1 << kind)) << "no record of kind " << kind;
    CHILD_stop(&hub.proc, 15000);
    unlink(LOCAL_DB);
}

} // namespace
