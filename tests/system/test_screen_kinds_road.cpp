// Every screen kind end to end: zvserver starts zvxlator (by -p, or through
// a link with a legacy name), a POS writes its display stream to the hub's
// POS port, and a subscriber receives the order's COD records; answers to
// the POS come back on its own connection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/hubtest.h"
#include "support/testclock.h"
#include "xlator/tests/screen_feed.h"

namespace {

using Texts = std::vector<std::string>;

const std::string BIN = std::string(ZV_BINARY_DIR) + "/bin/";

std::string at_right(const std::string &left, const std::string &amount, size_t width)
{
    return left + std::string(width - left.size() - amount.size(), ' ') + amount;
}

// Consecutive lists collapse into the last one: a kind that batches a
// repaint on a timer may send an extra list when the hub passes the bytes on
// in two reads far apart.
Texts settled(const Texts &texts)
{
    Texts out;
    for (const std::string &t : texts) {
        if (!out.empty() && t.rfind("list ", 0) == 0 && out.back().rfind("list ", 0) == 0)
            out.back() = t;
        else
            out.push_back(t);
    }
    return out;
}

struct Step {
    std::string pos;    // bytes the POS sends
    Texts orders;       // the records that follow, in short form
    std::string answer; // bytes the POS gets back
};

struct Road {
    const char *name;    // the kind's registration name
    std::string command; // the start line's program and options
    std::string conf;    // more zv.conf lines
    std::vector<Step> steps;
};

// Starts the hub with the kind, then sends each step's bytes and waits for
// its records (and answer).
void run_road(const Road &road)
{
    SCOPED_TRACE(road.name);
    HUBTEST_HUB hub;
    ASSERT_EQ(HUBTEST_hub_start(&hub, "consolidate = no\n" + road.conf + "start = " + road.command + "\n"), 0);
    ASSERT_TRUE(HUBTEST_hub_ready(&hub)) << HUBTEST_hub_log(&hub);
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, road.name, 10000)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER watcher;
    ASSERT_EQ(HUBTEST_peer_tcp(&watcher, 10162), 0);
    ASSERT_EQ(HUBTEST_register(&watcher, "watcher", 0, ZV_ID_RPORT), 0);
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher")) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER pos;
    ASSERT_EQ(HUBTEST_peer_tcp(&pos, 9162), 0);
    for (const Step &step : road.steps) {
        ASSERT_EQ(HUBTEST_send(&pos, step.pos), 0);
        std::vector<SentCod> cods;
        Texts got;
        int64_t end = TESTCLOCK_now_ms() + 10000;
        while (settled(got) != settled(step.orders) && TESTCLOCK_now_ms() < end) {
            std::string f;
            if (HUBTEST_read_raw(&watcher, &f, 200) != 0 || HUBTEST_header(f).type != ZV_MSG_COD)
                continue; // day-part broadcasts
            cods.push_back(cod_from_frame(reinterpret_cast<const uint8_t *>(f.data()), f.size()));
            got = order_texts(cods);
        }
        EXPECT_EQ(settled(got), settled(step.orders)) << HUBTEST_hub_log(&hub);
        if (!step.answer.empty()) {
            std::string answer = HUBTEST_read_bytes(&pos, step.answer.size(), 5000);
            EXPECT_EQ(HUBTEST_escape(answer.data(), answer.size()),
                      HUBTEST_escape(step.answer.data(), step.answer.size()));
        }
    }
}

// A link with a legacy name in /tmp/bin (the test's own /tmp).
std::string link_to_xlator(const char *name)
{
    mkdir("/tmp/bin", 0755);
    std::string path = std::string("/tmp/bin/") + name;
    symlink((BIN + "zvxlator").c_str(), path.c_str());
    return path;
}

TEST(ScreenRoad, Nec2)
{
    run_road({"nec2",
              BIN + "zvxlator -p nec2",
              "",
              {{tx("~OS12"), {"start 1"}, ""},
               {tx_write(1, 1, at_right("  1 BURGER", "2.99", 26)) + tx_write(2, 1, "  1 *NO ONION") +
                    tx_write(3, 1, "  1 LG COKE") + tx_write(10, 1, " TAX $ 0.27") + tx_write(11, 1, " TOTAL $ 3.26"),
                {"list 1: I 1 299 BURGER; M 1 0 *NO ONION; I 1 0 LG COKE; tax 27 total 326"},
                ""},
               {tx("~OX"), {"finish 1 326"}, ""}}});
}

TEST(ScreenRoad, NecCancelEndsTheOrder)
{
    run_road({"nec",
              BIN + "zvxlator -p nec",
              "",
              {{tx("~OS") + tx_write(1, 1, at_right("  2 TACO", "3.00", 26)) + tx_write(22, 1, " TAX $ 0.24") +
                    tx_write(23, 1, " TOTAL $ 3.24"),
                {"start 1", "list 1: I 2 300 TACO; tax 24 total 324"},
                ""},
               {tx_write(5, 10, "CANCELED"), {"finish 1 324"}, ""}}});
}

TEST(ScreenRoad, LegacyRadiant2008StartsAtTheCheckNumber)
{
    run_road({"zvradiant2008",
              link_to_xlator("zvradiant2008"),
              "",
              {{tx("~OS") + tx("~CN5678") + tx_write(1, 1, at_right("1 BURGER", "2.99", 24)) +
                    tx_write(2, 1, "  NO PICKLE") + tx_write(23, 1, at_right("TAX 0.24", "3.23", 24)),
                {"start 5678", "list 5678: I 1 299 BURGER; M 0 0 NO PICKLE; tax 24 total 323"},
                ""},
               {tx("~DD"), {"finish 5678 323"}, ""}}});
}

TEST(ScreenRoad, LegacyPan78WithItsDiscounts)
{
    run_road({"zvpan78dsc",
              link_to_xlator("zvpan78dsc"),
              "",
              {{tx("~OS") + tx_write(1, 1, at_right("2 BURGER", "5.98", 31)) +
                    tx_write(2, 1, at_right("  SENIOR DSC", "0.50", 31)) + tx_write(15, 1, "TAX: 0.44 TOTAL: 5.92"),
                {"start 0", "list 0: I 2 598 BURGER; D 0 -50 SENIOR DSC; tax 44 total 592"},
                ""},
               {tx("~OX"), {"finish 0 592"}, ""}}});
}

TEST(ScreenRoad, PixelpointUpdatesAtItsFirstRow)
{
    run_road(
        {"pixelpoint",
         BIN + "zvxlator -p pixelpoint",
         "",
         {{tx("~OS") + tx_write(2, 1, at_right("1 FRIES", "1.29", 26)) +
               tx_write(5, 1, at_right("tax:$0.34", "4.62", 26)) + tx_write(1, 1, at_right("1 BURGER", "2.99", 26)),
           {"start 0", "list 0: I 1 299 BURGER; I 1 129 FRIES; tax 34 total 462"},
           ""},
          {tx("~OX"), {"finish 0 462"}, ""}}});
}

TEST(ScreenRoad, LegacyRadiantBatchesAndCancels)
{
    const std::string rows = tx_write(1, 1, at_right("1 BURGER", "2.99", 43)) + tx_write(2, 1, "  NO ONION") +
                             tx_write(3, 1, at_right("TAX 0.24", "3.23", 43));
    run_road({"zvrad_rpos_ser",
              link_to_xlator("zvrad_rpos_ser"),
              "",
              {{tx("~OS") + rows, {"start 0", "list 0: I 1 299 BURGER; M 0 0 NO ONION; tax 24 total 323"}, ""},
               {rows + tx("~OX"), {"list 0: I 1 299 BURGER; M 0 0 NO ONION; tax 24 total 323", "finish 0 323"}, ""},
               {tx("~OS") + tx_write(1, 1, at_right("1 COLA", "1.00", 43)) + tx_write(12, 5, "CANCELED"),
                {"start 0", "cancel 0"},
                ""}}});
}

TEST(ScreenRoad, XpientAnswersThePos)
{
    run_road({"xpient",
              BIN + "zvxlator -p xpient",
              "",
              {{tx("~AT"), {}, "OK\x03"},
               {tx("~OS") + tx_write(1, 1, at_right("  1 BURGER", "2.99", 24)) + tx_write(2, 1, "      NO PICKLE") +
                    tx_write(24, 1, "Tax 0.24 Total 3.23"),
                {"start 0", "list 0: I 1 299 BURGER; M 0 0 NO PICKLE; tax 24 total 323"},
                ""},
               {tx("~OX"), {"finish 0 323"}, ""}}});
}

// An order longer than the display: the POS adds a line and rewrites the
// tax-and-total row each time, scrolling once the window is full.
TEST(ScreenRoad, Aloha530RebuildsALongOrderAndEndsAtItsMarker)
{
    const int window = 9, lines = 12; // ocs_dpy_rows = 10
    auto item = [](int i) { return at_right(" (1) ITEM" + std::to_string(i), std::to_string(i) + ".00", 42); };
    std::string feed = tx("C");
    int sum = 0;
    for (int k = 1; k <= lines; k++) {
        sum += k;
        int first = k <= window ? k : k - window + 1;
        for (int i = first; i <= k; i++)
            feed += tx_write(i - (k - std::min(k, window)), 1, item(i));
        char total[64];
        snprintf(total, sizeof total, " %d.00 + 0.%02d = %d.%02d", sum, k, sum, k);
        feed += tx_write(10, 1, total);
    }
    std::string list = "list 0:";
    for (int i = 1; i <= lines; i++)
        list += " I 1 " + std::to_string(i * 100) + " ITEM" + std::to_string(i) + ";";
    list += " tax 12 total " + std::to_string(sum * 100 + 12);
    run_road({"aloha530",
              BIN + "zvxlator -p aloha530",
              "ocs_dpy_rows = 10\n",
              {{feed, {"start 0", list}, ""},
               {tx_write(10, 1, "   Zentrova End"), {"finish 0 " + std::to_string(sum * 100 + 12)}, ""}}});
}

TEST(ScreenRoad, LegacyPcpos3EndsAtEot)
{
    run_road(
        {"zvpcpos3ev",
         link_to_xlator("zvpcpos3ev"),
         "",
         {{"\x05", {}, "\x06"},
          {ev("C") + ev_write(1, 1, " 1 BURGER\t2.99") + ev_write(2, 1, "    NO ONION") +
               ev_write(3, 1, " 2 FRIES\t2.58") + ev_write(4, 1, " : 0.45: 6.02"),
           {"start 0", "list 0: I 1 299 BURGER; M 0 0 NO ONION; I 2 258 FRIES; tax 45 total 602"},
           ""},
          {"\x04", {"list 0: I 1 299 BURGER; M 0 0 NO ONION; I 2 258 FRIES; tax 45 total 602", "finish 0 602"}, ""}}});
}

} // namespace
