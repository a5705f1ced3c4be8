// One Panasonic order end to end, every program real: the screen feed on the
// hub's POS port -> zvpan90 -> COD records through zvserver -> zvdata -> the
// rows of the local database.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "feeds.h"
#include "support/hubsys.h"
#include "support/local_db.h"
#include "support/nsmain.h"

namespace {

using hubsys::eventually;
using hubsys::HubProcess;
using hubsys::Peer;

TEST(PanHubRoad, ScreenFeedOrderIsStoredWithItsTotalAndItems)
{
    ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
    hubsys::write_text("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    HubProcess hub("consolidate = no\nstart = " + bin + "zvpan90\nstart = " + bin + "zvdata\n");
    ASSERT_TRUE(hub.ready()) << hub.text();
    ASSERT_TRUE(hub.logged("client \"zvdata\" has registered", 10000)) << hub.text();
    ASSERT_TRUE(hub.logged("client \"zvpan90\" has registered", 10000)) << hub.text();

    // A second subscriber sees the same COD records zvdata gets.
    Peer watcher = Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, ZV_ID_RPORT));
    Peer pos = Peer::tcp(9162);
    ASSERT_GE(pos.fd, 0);
    usleep(200 * 1000); // the watcher's registration reaches the hub first

    const panfeed::Feed feed = panfeed::feeds().front();
    ASSERT_STREQ("zvpan90", feed.program);
    for (const std::string &packet : feed.packets)
        ASSERT_TRUE(pos.send_bytes(packet.data(), packet.size()));

    ASSERT_TRUE(eventually([] { return query("SELECT count(*) FROM order_tbl;") == "1"; }, 10000)) << hub.text();
    EXPECT_EQ("1|464|0", query("SELECT order_no, order_total, is_void FROM order_tbl;"));
    EXPECT_EQ("FRIESx2,KETCHUPx1,SHAKEx1",
              query("SELECT group_concat(code || 'x' || quantity, ',') FROM (SELECT p.code, i.quantity "
                    "FROM orderItem_tbl i JOIN posCode_tbl p ON p.id = i.posCode_id ORDER BY p.code);"));

    // Every record of the order carries its number, the finish included.
    int kinds_seen = 0;
    for (;;) {
        std::vector<uint8_t> f = watcher.next_frame(3000);
        ASSERT_FALSE(f.empty()) << "no finish record";
        ZV_HDR h = hubsys::header_of(f);
        if (h.type != ZV_MSG_COD)
            continue; // the day-part broadcast
        ZV_COD c;
        ASSERT_EQ(0, zvwire_cod_decode(f.data() + ZV_FRAME_DATA_OFFSET, size_t(h.len), &c));
        EXPECT_EQ(1, c.order_no) << "record kind " << c.type;
        kinds_seen |= 1 << c.type;
        if (c.type == ZV_COD_ORDER_FINISH)
            break;
    }
    for (int kind : {ZV_COD_ORDER_START, ZV_COD_CLEAR_ORDER, ZV_COD_ORDER_ITEM, ZV_COD_ORDER_CONDIMENT,
                     ZV_COD_ORDER_TAX, ZV_COD_ORDER_TOTAL})
        EXPECT_TRUE(kinds_seen & (1 << kind)) << "no record of kind " << kind;
    unlink(LOCAL_DB);
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
