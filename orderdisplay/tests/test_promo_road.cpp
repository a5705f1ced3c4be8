// The promotion road end to end, every program real: zvkopa_ng shows head
// office's promotion, reports each showing that leaves the screen through
// the hub (zvserver), and the data writer (zvdata) stores it as an
// impression once an order shows that a guest was there to see it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kopatest.h"
#include "runtime/zvmsg.h"
#include "support/hubsys.h"
#include "support/local_db.h"
#include "support/nsmain.h"

namespace {

using hubsys::HubProcess;
using hubsys::Peer;

bool is_promotion(const Screen &s) { return s.count(480, 300, 40, 40, 20, 40, 200, 20) > 1500; }
bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }

// The impression of the next type-15 frame the peer receives.
bool next_impression(Peer &p, ZV_PROMO *out, int ms)
{
    for (;;) {
        std::vector<uint8_t> f = p.next_frame(ms);
        if (f.empty())
            return false;
        ZV_HDR h = hubsys::header_of(f);
        if (h.type != ZV_MSG_PROMO)
            continue;
        return zvwire_promo_decode(f.data() + ZV_FRAME_DATA_OFFSET, (size_t)h.len, out) == 0;
    }
}

TEST(PromoRoad, ShownPromotionsBecomeImpressionRowsWhenAnOrderFollows)
{
    Kopa::prepare_root("display_mode = landscape\n");
    ASSERT_EQ(fill_head_office_promotion(LOCAL_DB, 63, 5, 1.0), 0);
    ASSERT_TRUE(write_jpeg("/home/zv/images/vorm/5.jpg", 1024, 768, 20, 40, 200));
    // Impressions count from a minute before an order begins.
    hubsys::write_text("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\npos_greet_time = 60\n");
    auto hub =
        std::make_unique<HubProcess>("consolidate = no\nstart = " + std::string(ZVTEST_program("zvdata")) + "\n");
    ASSERT_TRUE(hub->ready()) << hub->text();
    ASSERT_TRUE(hub->logged("client \"zvdata\" has registered", 10000)) << hub->text();
    Peer watcher = Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, ZV_ID_KOPA));

    Kopa k;
    k.own_hub = false;
    ASSERT_TRUE(k.start());
    ASSERT_TRUE(hub->logged("client \"zvkopa_ng\" has registered", 10000)) << hub->text() << k.log();
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, is_promotion)) << k.log();

    // Each showing lasts 1 s; two go by, then an order takes the screen.
    std::vector<ZV_PROMO> shown(2);
    for (ZV_PROMO &p : shown)
        ASSERT_TRUE(next_impression(watcher, &p, 10000)) << k.log();
    Peer pos = Peer::tcp(10162);
    ASSERT_TRUE(pos.reg("test", 0, 0));
    ZV_COD c = {};
    c.order_no = 21;
    auto send = [&](int kind, const char *mnemonic, int price) {
        c.type = kind;
        c.price = price;
        snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
        return send_zv_cod(pos.fd, 0, "test", &c) == 0;
    };
    ASSERT_TRUE(send(ZV_COD_ORDER_START, "", 0));
    ASSERT_TRUE(send(ZV_COD_ORDER_ITEM, "SHAKE", 199));
    ASSERT_TRUE(k.next_screen(&s, 10000, is_order_screen)) << k.log();
    // The showing the order screen cut short is reported too.
    ZV_PROMO last;
    while (next_impression(watcher, &last, 3000))
        shown.push_back(last);
    ASSERT_GE(shown.size(), 3u);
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
    ASSERT_TRUE(hubsys::eventually(
        [&] {
            rows = query("SELECT binder_id, strftime('%s', begin_time), duration_dsec FROM promoImprsn_tbl "
                         "ORDER BY begin_time;");
            return rows == want;
        },
        10000))
        << "rows: " << rows << "\nwant: " << want << "\n"
        << hub->text();
    EXPECT_EQ(query("SELECT DISTINCT m.name FROM promoImprsn_tbl i JOIN promoMode_tbl m ON m.id = i.promo_mode_id;"),
              "POP");
    EXPECT_EQ(k.stop(), 0);
}

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
