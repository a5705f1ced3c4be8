// The promotion road end to end, every program real: zvkopa_ng shows head
// office's promotion, reports each showing that leaves the screen through
// the hub (zvserver), and the data writer (zvdata) stores it as an
// impression once an order shows that a guest was there to see it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kopatest.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

bool is_promotion(const Screen &s) { return s.count(480, 300, 40, 40, 20, 40, 200, 20) > 1500; }
bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }

// The impression of the next type-15 frame the peer receives.
bool next_impression(HUBTEST_PEER *p, ZV_PROMO *out, int ms)
{
    std::string f;
    if (HUBTEST_read_type(p, ZV_MSG_PROMO, &f, ms) != 0)
        return false;
    std::string data = HUBTEST_data(f);
    return zvwire_promo_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), out) == 0;
}

TEST(PromoRoad, ShownPromotionsBecomeImpressionRowsWhenAnOrderFollows)
{
    Kopa::prepare_root("display_mode = landscape\n");
    ASSERT_EQ(fill_head_office_promotion(LOCAL_DB, 63, 5, 1.0), 0);
    ASSERT_TRUE(write_jpeg("/home/zv/images/vorm/5.jpg", 1024, 768, 20, 40, 200));
    // Impressions count from a minute before an order begins.
    TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\npos_greet_time = 60\n");
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "consolidate = no\nstart = " + std::string(ZVTEST_program("zvdata")) + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata"));
    HUBTEST_PEER watcher, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
    ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_KOPA));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));

    Kopa k;
    k.own_hub = false;
    ASSERT_TRUE(k.start());
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvkopa_ng"));
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 15000, is_promotion));

    // Each showing lasts 1 s; two go by, then an order takes the screen.
    std::vector<ZV_PROMO> shown(2);
    for (ZV_PROMO &p : shown)
        ASSERT_TRUE(next_impression(&watcher, &p, 10000));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 10162));
    ASSERT_EQ(0, HUBTEST_register(&pos, "test", 0, 0));
    ZV_COD c = {};
    c.order_no = 21;
    auto send = [&](int kind, const char *mnemonic, int price) {
        c.type = kind;
        c.price = price;
        snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
        return HUBTEST_send(&pos, HUBTEST_cod_frame(0, c)) == 0;
    };
    ASSERT_TRUE(send(ZV_COD_ORDER_START, "", 0));
    ASSERT_TRUE(send(ZV_COD_ORDER_ITEM, "SHAKE", 199));
    ASSERT_TRUE(k.next_screen(&s, 15000, is_order_screen));
    // The showing the order screen cut short is reported too (and any that
    // left the screen while the order's lines came).
    ZV_PROMO last;
    ASSERT_TRUE(next_impression(&watcher, &last, 10000));
    shown.push_back(last);
    while (next_impression(&watcher, &last, 1000))
        shown.push_back(last);
    ASSERT_TRUE(send(ZV_COD_ORDER_FINISH, "", 0));

    std::string want;
    for (const ZV_PROMO &p : shown) {
        EXPECT_EQ(p.mode, 1);
        EXPECT_EQ(p.binder_id, 63);
        double secs = (p.end.tv_sec - p.begin.tv_sec) + (p.end.tv_usec - p.begin.tv_usec) / 1e6;
        want += (want.empty() ? "" : "|") + std::string("63|") + std::to_string(p.begin.tv_sec) + "|" +
                std::to_string(std::llround(secs * 10));
    }
    std::string rows;
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] {
            rows = query("SELECT binder_id, strftime('%s', begin_time), duration_dsec FROM promoImprsn_tbl "
                         "ORDER BY begin_time;");
            return rows == want;
        },
        15000))
        << "rows: " << rows << "\nwant: " << want;
    EXPECT_EQ(query("SELECT DISTINCT m.name FROM promoImprsn_tbl i JOIN promoMode_tbl m ON m.id = i.promo_mode_id;"),
              "POP");
    EXPECT_EQ(k.stop(), 0);
}

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
