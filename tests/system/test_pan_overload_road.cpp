// zvpan90 making more records than its hub link takes: a repainting screen
// makes a whole order's records for every row. What reaches the hub must be
// whole orders (each order's last state before its finish complete, nothing
// of an order lost), the loss of intermediate repaints is logged once per
// order, and a POS at its normal rate never gets the translator dropped.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <map>

#include "db/schema.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/tcpbuffers.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {

using panfeed::cols;
using panfeed::row90;

constexpr int WAIT_MS = 60000; // a generous ceiling on a loaded machine

// One order as its terminal repaints it: ten item rows and the tax and total
// row, painted again repaints times (every row makes the whole order's
// records, the tax and total row twice), then the finish.
std::string repainted_order(int repaints)
{
    std::string bytes = panfeed::command("OS");
    for (int r = 0; r < repaints; r++) {
        for (int row = 1; row <= 10; row++) {
            char name[16];
            snprintf(name, sizeof name, "1 ITEM%02d", row);
            std::string price = row == 10 ? "9.99" : std::to_string(row) + ".50";
            bytes += row90(row, cols({{0, name}, {18, price}}));
        }
        bytes += row90(11, cols({{0, "TAX 1.19"}, {14, "TOTAL   60.68"}}));
    }
    return bytes + panfeed::command("OX");
}

// The order's last state before its finish, as every order of the feed has it.
const char WHOLE_ORDER[] = "ITEM01 1 150,ITEM02 1 250,ITEM03 1 350,ITEM04 1 450,ITEM05 1 550,ITEM06 1 650,"
                           "ITEM07 1 750,ITEM08 1 850,ITEM09 1 950,ITEM10 1 999,TAX 119,TOTAL 6068,FINISH 6068";

// What a subscriber saw of each order: its last state (the records after
// its last CLEAR_ORDER) and the finish, by order number.
struct Seen {
    std::map<int, std::string> state;
    std::map<int, std::string> finished;
    void take(const std::string &frame)
    {
        if (HUBTEST_header(frame).type != ZV_MSG_COD)
            return;
        ZV_COD c;
        std::string data = HUBTEST_data(frame);
        if (zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &c) != 0)
            return;
        std::string &s = state[c.order_no];
        std::string part;
        if (c.type == ZV_COD_CLEAR_ORDER)
            s.clear();
        else if (c.type == ZV_COD_ORDER_ITEM)
            part = std::string(c.mnemonic) + " " + std::to_string(c.qty) + " " + std::to_string(c.price);
        else if (c.type == ZV_COD_ORDER_TAX)
            part = "TAX " + std::to_string(c.price);
        else if (c.type == ZV_COD_ORDER_TOTAL)
            part = "TOTAL " + std::to_string(c.price);
        else if (c.type == ZV_COD_ORDER_FINISH)
            part = "FINISH " + std::to_string(c.price);
        if (!part.empty())
            s += (s.empty() ? "" : ",") + part;
        if (c.type == ZV_COD_ORDER_FINISH)
            finished[c.order_no] = s;
    }
};

std::string finished_orders(const Seen &seen)
{
    std::string out;
    for (auto &[no, state] : seen.finished)
        out += "order " + std::to_string(no) + ": " + state + "\n";
    return out;
}

std::string whole_orders(int n)
{
    std::string out;
    for (int no = 1; no <= n; no++)
        out += "order " + std::to_string(no) + ": " + WHOLE_ORDER + "\n";
    return out;
}

// Reads the watcher's records until n orders have finished (or the ceiling).
void watch(HUBTEST_PEER *watcher, Seen *seen, size_t n)
{
    TESTCLOCK_wait_until(
        [&] {
            std::string f;
            while (HUBTEST_read_raw(watcher, &f, 50) == 0)
                seen->take(f);
            return seen->finished.size() >= n;
        },
        WAIT_MS, 1);
}

std::string stored_orders()
{
    return query("SELECT o.order_no, o.order_total, sum(i.quantity) FROM order_tbl o JOIN orderItem_tbl i "
                 "ON i.order_id = o.id GROUP BY o.id ORDER BY o.order_no;");
}

std::string stored_whole(int n)
{
    std::string out;
    for (int no = 1; no <= n; no++)
        out += (no > 1 ? "|" : "") + std::to_string(no) + "|6068|10";
    return out;
}

// The real hub with zvdata, zvpan90 started by the test (so that it can be
// held still and its log read), a subscriber to the records and the POS port.
struct Lane {
    HUBTEST_HUB hub;
    CHILD xlt;
    HUBTEST_PEER watcher, pos;
    void start()
    {
        ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
        TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
        ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + ZVTEST_program("zvdata") + "\n"));
        ASSERT_TRUE(HUBTEST_hub_ready(&hub));
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata"));
        ASSERT_EQ(0, CHILD_start(&xlt, {ZVTEST_program("zvpan90"), "-d", "ee"}, {.cwd = hub.dir, .merge_stderr = true}));
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvpan90"));
        ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
        ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_RPORT));
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));
        ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    }
    ~Lane() { unlink(LOCAL_DB); }
};

// A 9 KB burst of repaints read at once (the translator held still while
// the hub hands it over): about 600 KB of records from one read, more than
// the link's queue holds. Every order still arrives and is stored whole, as
// the same bytes fed slowly give.
TEST(PanOverload, BurstReadAtOnceGivesWholeOrders)
{
    Lane lane;
    ASSERT_NO_FATAL_FAILURE(lane.start());
    HUBTEST_PEER raw;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&raw, &lane.hub));
    const std::string burst = repainted_order(14) + repainted_order(14);
    ASSERT_GT(burst.size(), 9000u);

    ASSERT_EQ(0, CHILD_signal(&lane.xlt, SIGSTOP));
    ASSERT_EQ(0, HUBTEST_send(&lane.pos, burst));
    // The hub has handed the burst to every raw reader, the held translator too.
    std::string got = HUBTEST_read_bytes(&raw, burst.size(), WAIT_MS);
    ASSERT_NE(std::string::npos, got.find(burst.substr(burst.size() - 64))) << "the hub relayed too little";
    ASSERT_EQ(0, CHILD_signal(&lane.xlt, SIGCONT));

    Seen seen;
    watch(&lane.watcher, &seen, 2);
    EXPECT_EQ(whole_orders(2), finished_orders(seen));
    ASSERT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM order_tbl;") == "2"; }, WAIT_MS));
    EXPECT_EQ(stored_whole(2), stored_orders());
    EXPECT_EQ(0u, CHILD_count_text(&lane.xlt, "message dropped")) << CHILD_text(&lane.xlt);
    EXPECT_TRUE(CHILD_running(&lane.xlt));
}

// A POS at a serial line's full rate (115200 baud, about 11.5 KB/s) for
// four seconds: the translator keeps up, is not dropped by the hub, and
// every order is stored whole.
TEST(PanOverload, SerialRateForSecondsKeepsTheTranslator)
{
    Lane lane;
    ASSERT_NO_FATAL_FAILURE(lane.start());
    const int orders = 10;
    std::string feed;
    for (int i = 0; i < orders; i++)
        feed += repainted_order(12);
    // 1150 bytes every 100 ms: the rate is the feed's, nothing is timed.
    for (size_t at = 0; at < feed.size(); at += 1150) {
        ASSERT_EQ(0, HUBTEST_send(&lane.pos, feed.substr(at, 1150)));
        usleep(100 * 1000);
    }
    Seen seen;
    watch(&lane.watcher, &seen, orders);
    EXPECT_EQ(whole_orders(orders), finished_orders(seen));
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return query("SELECT count(*) FROM order_tbl;") == std::to_string(orders); },
                                     WAIT_MS));
    EXPECT_EQ(stored_whole(orders), stored_orders());
    EXPECT_TRUE(CHILD_running(&lane.xlt));
    EXPECT_EQ(std::string::npos, HUBTEST_hub_log(&lane.hub).find("does not read")) << HUBTEST_hub_log(&lane.hub);
    EXPECT_EQ(0u, CHILD_count_text(&lane.xlt, "message dropped")) << CHILD_text(&lane.xlt);
}

// A hub that stops reading the translator while the POS goes on repainting:
// a few log lines per order at most (not one per record), and once the hub
// reads again every order arrives whole, in order.
TEST(PanOverload, StalledHubLogsBoundedAndLosesNoOrder)
{
    TCPBUFFERS_SMALL small;
    ASSERT_TRUE(small.set);
    int listener = HUBTEST_listen_tcp(10162);
    ASSERT_GE(listener, 0);
    char dir[] = "/tmp/stalledXXXXXX"; // the namespace's own /tmp
    ASSERT_NE(nullptr, mkdtemp(dir));
    TESTFILE_write(std::string(dir) + "/zv.conf", "");
    CHILD xlt;
    ASSERT_EQ(0, CHILD_start(&xlt, {ZVTEST_program("zvpan90"), "-d", "ee"}, {.cwd = dir, .merge_stderr = true}));
    int fd = HUBTEST_accept(listener, WAIT_MS);
    ASSERT_GE(fd, 0);
    int rcv = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    HUBTEST_PEER hub;
    ASSERT_EQ(0, HUBTEST_peer_open(&hub, fd));

    const int orders = 20;
    std::string feed;
    for (int i = 0; i < orders; i++)
        feed += repainted_order(12);
    // Stalled: POS bytes go in, nothing is read, until the translator takes
    // no more (or all of it).
    size_t fed = 0;
    for (;;) {
        pollfd p = {fd, POLLOUT, 0};
        if (fed == feed.size() || poll(&p, 1, 2000) != 1)
            break;
        ssize_t w = send(fd, feed.data() + fed, std::min<size_t>(1024, feed.size() - fed), MSG_DONTWAIT);
        if (w > 0)
            fed += size_t(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    // The hub reads again; the rest of the feed goes in as the translator takes it.
    Seen seen;
    TESTCLOCK_wait_until(
        [&] {
            if (fed < feed.size()) {
                ssize_t w = send(fd, feed.data() + fed, std::min<size_t>(1024, feed.size() - fed), MSG_DONTWAIT);
                if (w > 0)
                    fed += size_t(w);
            }
            std::string f;
            while (HUBTEST_read_raw(&hub, &f, 20) == 0)
                seen.take(f);
            return seen.finished.size() >= size_t(orders);
        },
        WAIT_MS, 1);
    EXPECT_EQ(feed.size(), fed);
    EXPECT_EQ(whole_orders(orders), finished_orders(seen));
    size_t lines = CHILD_count_text(&xlt, "message dropped") + CHILD_count_text(&xlt, "hub link is");
    EXPECT_LE(lines, size_t(2 * orders)) << CHILD_text(&xlt);
    EXPECT_TRUE(CHILD_running(&xlt));
    close(listener);
}

} // namespace
