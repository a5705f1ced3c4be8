// The screen POS kinds in process: display commands in, the order records
// each kind sends out; triggers, cancels, timers (shortened where they are
// long), the end of an order with an update still pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config_dict.h"
#include "support/pump.h"
#include "support/testclock.h"
#include "xlator/identifiers.h"
#include "xlator/postables.h"
#include "xlator/screenkind.h"
#include "xlator/tests/screen_feed.h"

namespace {

typedef XLATOR *(*Create)(IdentifierObject *);

// Text at the left, an amount ending in column width.
std::string at_right(const std::string &left, const std::string &amount, size_t width)
{
    return left + std::string(width - left.size() - amount.size(), ' ') + amount;
}

struct Kind {
    XLATOR *xl;
    CodLink link;
    Kind(Create create, IdentifierObject *ident, const std::string &conf = "")
    {
        xl = create(ident);
        CFG_DICT cfg;
        CFG_DICT_constructor_nofile(&cfg);
        size_t at = 0;
        while (at < conf.size()) { // "key=value;..."
            size_t eq = conf.find('=', at), end = conf.find(';', at);
            std::string key = conf.substr(at, eq - at), value = conf.substr(eq + 1, end - eq - 1);
            CFG_DICT_add(&cfg, key.c_str(), (int)key.size(), value.c_str());
            at = end == std::string::npos ? conf.size() : end + 1;
        }
        XLATOR_initialize(xl, &cfg);
        CFG_DICT_destructor(&cfg);
    }
    ~Kind()
    {
        if (xl)
            free(XLATOR_destroy(xl));
    }
    int feed(const std::string &bytes)
    {
        return XLATOR_processMsg(xl, (const uint8_t *)bytes.data(), (int)bytes.size(), link.hub());
    }
    // The COD records sent since the last call, in short form (answers to
    // the POS left out).
    std::vector<std::string> sent()
    {
        std::vector<SentCod> cods;
        for (const std::string &f : link.take_frames()) {
            ZV_HDR h;
            zvwire_hdr_decode((const uint8_t *)f.data() + 1, &h);
            if (h.type != ZV_MSG_POS_REPLY)
                cods.push_back(cod_from_frame((const uint8_t *)f.data(), f.size()));
        }
        return order_texts(cods);
    }
    // Runs the event loop until count more records have come (or seconds pass).
    std::vector<std::string> wait_for(size_t count, double seconds = 5)
    {
        std::vector<std::string> got;
        ZVTEST_pump_until(
            [&] {
                for (std::string &s : sent())
                    got.push_back(s);
                return got.size() >= count;
            },
            seconds);
        return got;
    }
};

using Texts = std::vector<std::string>;

TEST(ScreenKinds, Nec2UpdatesAtTheTotalRowAndCountsOrders)
{
    Kind k(SCREENKIND_nec2_create, &IDENT_brindleys_nec2);
    k.feed(tx("~OS12"));
    EXPECT_EQ(k.sent(), Texts{"start 1"});
    k.feed(tx_write(1, 1, at_right("  1 BURGER", "2.99", 26)) + tx_write(2, 1, "  1 LG COKE") +
           tx_write(10, 1, " TAX $ 0.16"));
    EXPECT_EQ(k.sent(), Texts{});
    k.feed(tx_write(11, 1, " TOTAL $ 3.15"));
    EXPECT_EQ(k.sent(), Texts{"list 1: I 1 299 BURGER; I 1 0 LG COKE; tax 16 total 315"});
    k.feed(tx("~OX"));
    EXPECT_EQ(k.sent(), Texts{"finish 1 315"});
    k.feed(tx("~OS12") + tx_write(4, 3, "CANCELED"));
    EXPECT_EQ(k.sent(), (Texts{"start 2", "cancel 2"}));
}

TEST(ScreenKinds, NecReportsACancelAsAFinishedOrder)
{
    Kind k(SCREENKIND_nec_create, &IDENT_qhb);
    k.feed(tx("~OS") + tx_write(1, 1, at_right("  1 BURGER", "2.99", 26)));
    EXPECT_EQ(k.sent(), Texts{"start 1"}); // not the row before last, not blank
    k.feed(tx_write(23, 1, " TOTAL $ 3.15"));
    EXPECT_EQ(k.sent(), Texts{"list 1: I 1 299 BURGER; tax 0 total 315"});
    k.feed(tx_write(5, 1, "   "));
    EXPECT_EQ(k.sent().size(), 1u); // a blank row written updates too
    k.feed(tx_write(7, 9, "CANCELED"));
    EXPECT_EQ(k.sent(), Texts{"finish 1 315"});
    // Only a write of the word cancels; no batch flags in this kind.
    k.feed(tx("~OS") + tx("~XCxxCANCELED"));
    std::vector<SentCod> raw = k.link.take();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].cod.type, ZV_COD_ORDER_START);
    k.feed(tx_write(23, 1, " TOTAL $ 1.00"));
    for (const SentCod &s : k.link.take())
        EXPECT_EQ(s.flags, 0);
}

// A finished order is never finished again, and rows written while no
// order is open (its "~OS" lost) open the next one.
TEST(ScreenKinds, NecRowsWithoutAnOpenOrderStartOneAndNeverFinishTwice)
{
    Kind k(SCREENKIND_nec_create, &IDENT_qhb);
    k.feed(tx("~OS") + tx_write(23, 1, " TOTAL $ 3.15"));
    EXPECT_EQ(k.sent(), (Texts{"start 1", "list 1: tax 0 total 315"}));
    k.feed(tx_write(7, 9, "CANCELED"));
    EXPECT_EQ(k.sent(), Texts{"finish 1 315"});
    k.feed(tx_write(7, 9, "CANCELED"));
    EXPECT_EQ(k.sent(), Texts{});
    k.feed(tx_write(1, 1, at_right("  1 BURGER", "2.99", 26)) + tx_write(23, 1, " TOTAL $ 2.99"));
    EXPECT_EQ(k.sent(), (Texts{"start 2", "list 2: I 1 299 BURGER; M 0 0 CANCELED; tax 0 total 299"}));
}

TEST(ScreenKinds, OldRadiantStartsWithTheCheckNumber)
{
    Kind k(SCREENKIND_oldRadiant_create, &IDENT_txdig);
    k.feed(tx("~OS") + tx_write(1, 1, at_right("1 BURGER", "2.99", 24)));
    EXPECT_EQ(k.sent(), Texts{});
    k.feed(tx("~CN1234") + tx_write(23, 1, at_right("TAX 0.21", "3.20", 24)));
    EXPECT_EQ(k.sent(), (Texts{"start 1234", "list 1234: I 1 299 BURGER; tax 21 total 320"}));
    k.feed(tx("~DDx"));
    EXPECT_EQ(k.sent(), Texts{}); // "~DD" with more text does not finish
    k.feed(tx("~OS") + tx("~DD"));
    EXPECT_EQ(k.sent(), Texts{"finish 0 0"}); // the new order had no "~CN"
}

TEST(ScreenKinds, PixelpointAndXpientTriggers)
{
    Kind p(SCREENKIND_pixelpoint_create, &IDENT_delphi);
    p.feed(tx("~OS") + tx_write(2, 1, at_right("1 FRIES", "1.29", 26)));
    EXPECT_EQ(p.sent(), Texts{"start 0"});
    p.feed(tx_write(1, 1, at_right("1 BURGER", "2.99", 26)));
    EXPECT_EQ(p.sent(), Texts{"list 0: I 1 299 BURGER; I 1 129 FRIES; tax 0 total 0"});
    p.feed(tx("~OX5 TOTAL"));
    EXPECT_EQ(p.sent(), Texts{"finish 0 0"});

    Kind x(SCREENKIND_xpient_create, &IDENT_brindleys);
    x.feed(tx("~OS") + tx_write(1, 1, at_right("  1 BURGER", "2.99", 24)) + tx_write(2, 1, "      NO PICKLE"));
    EXPECT_EQ(x.sent(), Texts{"start 0"});
    x.feed(tx_write(24, 1, "Tax 0.21 Total 3.20"));
    EXPECT_EQ(x.sent(), Texts{"list 0: I 1 299 BURGER; M 0 0 NO PICKLE; tax 21 total 320"});
}

TEST(ScreenKinds, Pan78UpdatesOnItsTotalRowAndTimesOut)
{
    timeval saved = SCREENKIND_pan78_timeout;
    SCREENKIND_pan78_timeout = TESTCLOCK_tv_ms(1000);
    {
        Kind k(SCREENKIND_pan78_create, &IDENT_verdano);
        k.feed(tx("~OS") + tx("~OX") + tx("~OS"));
        EXPECT_EQ(k.sent(), (Texts{"start 0", "finish 0 0", "start 0"}));
        k.feed(tx_write(1, 1, at_right("2 BURGER", "3.98", 31)) + tx_write(15, 1, "TAX: 0.00 TOTAL: 0.00"));
        EXPECT_EQ(k.sent(), Texts{}); // a total of 0 under priced lines: half painted
        k.feed(tx_write(15, 1, "TAX: 0.32 TOTAL: 4.30"));
        EXPECT_EQ(k.sent(), Texts{"list 0: I 2 398 BURGER; tax 32 total 430"});
        // 1 s (540 s in service) without any command cancels the order; a
        // command restarts the wait.
        EXPECT_EQ(k.wait_for(1, 0.2), Texts{});
        int64_t last = TESTCLOCK_now_ms();
        k.feed(tx("~AT"));
        Texts got = k.wait_for(1);
        EXPECT_GE(TESTCLOCK_now_ms() - last, 1000 - 10); // timers may fire up to 10 ms early
        EXPECT_EQ(got, Texts{"cancel 0"});
        // A write on the order screen with no order open starts one.
        k.feed(tx_write(2, 1, at_right("1 FRIES", "1.29", 31)));
        EXPECT_EQ(k.sent(), Texts{"start 0"});
        // Off the order screen nothing times out.
        k.feed(tx("~OX"));
        EXPECT_EQ(k.sent(), Texts{"finish 0 0"});
        EXPECT_EQ(k.wait_for(1, 1.2), Texts{});
    }
    SCREENKIND_pan78_timeout = saved;
}

TEST(ScreenKinds, RadiantBatchesWritesAndNeverDropsThemAtTheEnd)
{
    const std::string rows = tx_write(1, 1, at_right("1 BURGER", "2.99", 43)) +
                             tx_write(2, 1, at_right("1 FRIES", "1.29", 43)) +
                             tx_write(3, 1, at_right("TAX 0.30", "4.58", 43));
    {
        Kind k(SCREENKIND_radiant_create, &IDENT_txdig, "consolidate=no");
        k.feed(tx("~OS") + rows);
        EXPECT_EQ(k.sent(), Texts{"start 0"});
        EXPECT_EQ(k.wait_for(1), Texts{"list 0: I 1 299 BURGER; I 1 129 FRIES; tax 30 total 458"});
        // A finish right after the writes: their update goes out first.
        k.feed(tx("~OS") + rows + tx("~OX"));
        EXPECT_EQ(k.sent(),
                  (Texts{"start 0", "list 0: I 1 299 BURGER; I 1 129 FRIES; tax 30 total 458", "finish 0 458"}));
        // A poll between the writes and the next one does not lose them.
        k.feed(tx("~OS") + rows + tx("~AT"));
        EXPECT_EQ(k.sent(), (Texts{"start 0", "list 0: I 1 299 BURGER; I 1 129 FRIES; tax 30 total 458"}));
        // A cancel drops the pending update.
        k.feed(tx("~OS") + rows + tx_write(20, 10, "CANCELED"));
        EXPECT_EQ(k.sent(), (Texts{"start 0", "cancel 0"}));
        EXPECT_EQ(k.wait_for(1, 0.3), Texts{});
    }
    // With consolidation (the default) equal lines fold into one.
    Kind k(SCREENKIND_radiant_create, &IDENT_txdig);
    k.feed(tx("~OS") + tx_write(1, 1, at_right("1 COLA", "1.00", 43)) + tx_write(2, 1, at_right("1 COLA", "1.00", 43)));
    EXPECT_EQ(k.wait_for(2), (Texts{"start 0", "list 0: I 2 200 COLA; tax 0 total 0"}));
}

TEST(ScreenKinds, Aloha530StartsAfterAClearAndEndsAtItsMarker)
{
    Kind k(SCREENKIND_aloha530_create, &IDENT_aloha);
    k.feed(tx_write(1, 1, " (1) TACO"));
    EXPECT_EQ(k.wait_for(1, 0.3), Texts{}); // no clear before it
    k.feed(tx("C") + tx_write(1, 1, at_right(" (2) TACO", "3.00", 42)) + tx_write(2, 2, "  (1) EXTRA CHEESE"));
    EXPECT_EQ(k.sent(), Texts{"start 0"});
    EXPECT_EQ(k.wait_for(1), Texts{"list 0: I 2 300 TACO; M 1 0 EXTRA CHEESE; tax 0 total 0"});
    // The tax-and-total row updates at once.
    k.feed(tx_write(15, 1, " 3.00 + 0.24 = 3.24"));
    EXPECT_EQ(k.sent(), Texts{"list 0: I 2 300 TACO; M 1 0 EXTRA CHEESE; tax 24 total 324"});
    // A write just before the end marker is part of the order.
    k.feed(tx_write(3, 1, at_right(" (1) COLA", "1.00", 42)) + tx_write(14, 1, "zentrova end"));
    EXPECT_EQ(k.sent(),
              (Texts{"list 0: I 2 300 TACO; M 1 0 EXTRA CHEESE; I 1 100 COLA; tax 24 total 324", "finish 0 324"}));
    k.feed(tx_write(14, 1, "ZENTROVA END") + tx("~SF1"));
    EXPECT_EQ(k.wait_for(1, 0.3), Texts{}); // finished once
    // After the finish a tax-and-total row still resends the list.
    k.feed(tx_write(15, 1, " 4.00 + 0.32 = 4.32"));
    EXPECT_EQ(k.sent().size(), 1u);
    // The next order: "~SF" finishes it too, its last write included.
    k.feed(tx("C") + tx_write(1, 1, at_right(" (1) TACO", "1.50", 42)) + tx("~SF1"));
    EXPECT_EQ(k.sent(), (Texts{"start 0", "list 0: I 1 150 TACO; tax 0 total 0", "finish 0 0"}));
}

TEST(ScreenKinds, Aloha530DisplayRows)
{
    struct {
        const char *conf;
        unsigned rows;
        std::vector<std::string> logs;
    } cases[] = {
        {"", 15, {}},
        {"ocs_dpy_rows=10", 10, {}},
        {"ocs_dpy_rows=24", 24, {}},
        {"ocs_dpy_rows=30", 15, {"Invalid rows specifier: \"ocs_dpy_rows = 30\" (2 to 24)"}},
        {"ocs_dpy_rows=1", 15, {"Invalid rows specifier: \"ocs_dpy_rows = 1\" (2 to 24)"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.conf);
        Kind *k = nullptr;
        std::vector<std::string> logs = logged([&] { k = new Kind(SCREENKIND_aloha530_create, &IDENT_aloha, c.conf); });
        logs.erase(
            std::remove_if(logs.begin(), logs.end(), [](const std::string &l) { return l.rfind("connect(", 0) == 0; }),
            logs.end()); // the test's own hub link
        EXPECT_EQ(logs, c.logs);
        // A screen of rows - 1 order lines fits the window; one more is corrupt.
        std::string feed = tx("C");
        for (unsigned r = 1; r < c.rows; r++)
            feed += tx_write((int)r, 1, at_right(" (1) ITEM" + std::to_string(r), "1.00", 42));
        k->feed(feed);
        Texts got = k->wait_for(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NE(got[1].find("ITEM" + std::to_string(c.rows - 1) + ";"), std::string::npos) << got[1];
        if (c.rows < 24) {
            logs = logged([&] {
                k->feed(tx_write((int)c.rows, 1, at_right(" (1) EXTRA", "1.00", 42)));
                k->wait_for(1);
            });
            EXPECT_NE(std::find(logs.begin(), logs.end(), "Warning: skipping order data which appears corrupt."),
                      logs.end());
        }
        delete k;
    }
}

TEST(ScreenKinds, Pcpos3FollowsTheEverbriteModes)
{
    Kind k(SCREENKIND_pcpos3_create, &IDENT_harwick);
    k.feed(ev_write(1, 1, "    NO ONION") + ev_write(2, 1, "    NO SALT") + ev_write(3, 1, " 1 FRIES\t1.89") +
           ev_write(4, 1, "   2 KETCHUP"));
    EXPECT_EQ(k.sent(), Texts{"start 0"});
    // The modifiers at the top belong to an item off the screen.
    EXPECT_EQ(k.wait_for(1), Texts{"list 0: I 1 189 FRIES; M 2 0 KETCHUP; tax 0 total 0"});
    k.feed(ev_write(5, 1, " : 0.15: 2.04") + "\x04");
    EXPECT_EQ(k.sent(), (Texts{"list 0: I 1 189 FRIES; M 2 0 KETCHUP; tax 15 total 204", "finish 0 204"}));
    k.feed("\x04");
    EXPECT_EQ(k.sent(), Texts{}); // a second EOT without a new order
    k.feed(ev("C"));
    EXPECT_EQ(k.sent(), Texts{"start 0"});
    // Destroyed with its update pending: the timer goes with it.
    free(XLATOR_destroy(k.xl));
    k.xl = nullptr;
    EXPECT_EQ(k.wait_for(1, 0.5), Texts{});
}

TEST(ScreenKinds, LegacyRowsUseTheirKindWithTheirIdentifier)
{
    struct {
        const char *legacy, *kind, *ident;
    } rows[] = {
        {"zvradiant2008", "oldRadiant_txdig", "txdig"},
        {"zvrad_rpos_ser", "radiant_txdig", "txdig"},
        {"zvpan78dsc", "pan78", "verdano"},
        {"zvpcpos3ev", "pcpos3", "harwick"},
    };
    for (auto &r : rows) {
        const PosSystemRow *legacy = POS_SYSTEM_find(r.legacy), *kind = POS_SYSTEM_find(r.kind);
        ASSERT_TRUE(legacy && kind);
        EXPECT_EQ(legacy->create, kind->create) << r.legacy;
        EXPECT_STREQ(legacy->default_identifier, r.ident);
        EXPECT_EQ(kind->default_identifier, nullptr);
    }
    for (const char *name : {"nec2", "nec", "pixelpoint", "xpient", "aloha530"})
        EXPECT_NE(POS_SYSTEM_find(name)->create, nullptr) << name;
}

} // namespace
