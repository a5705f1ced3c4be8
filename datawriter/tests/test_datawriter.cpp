// The data writer's rules on a real database file: orders from COD records,
// visits from VEHICLE reports, impressions trimmed to their windows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/dbtest.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

// Fields not given stay zero. The price field doubles as the total or the tender in cents, and a
// mnemonic too long for its array is cut, still terminated.
ZV_COD cod(int type, int order_no, const char *mnemonic = "", int qty = 0, int price = 0, int item_id = 0)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.qty = qty;
    c.price = price;
    c.item_id = item_id;
    std::snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
    return c;
}

// Drives the writer through its entry points with no hub and no event server. With srv unset,
// schedule() arms no retry timer, so whatever is stored is stored within the test's own calls.
class DataWriterTest : public DbTest {
protected:
    ZVDATA *zd = nullptr;
    int changes = 0;

    // The base fixture goes first because the database path used below comes from it.
    void SetUp() override
    {
        DbTest::SetUp();
        zd = new ZVDATA{};
        ASSERT_NE(nullptr, ZV_SQL_constructor(&zd->sql, path.c_str()));
        ZV_SQL_busy_timeout(&zd->sql, ZVDATA_BUSY_TIMEOUT_MS);
    }
    // Undoes SetUp() in reverse: the database is closed before the base fixture cleans up.
    void TearDown() override
    {
        ZVDATA_free_orders(zd);
        ZVDATA_free_impressions(zd);
        ZV_SQL_destructor(&zd->sql);
        delete zd;
        DbTest::TearDown();
    }
    void send(const ZV_COD &c) { ZVDATA_get_order(zd, &c); }
    // Leaves the order open and whole, since it began with a start; the test sends the finish or
    // void itself. Items get the ids 1, 2, 3 in list order, which ZV_COD_ORDER_CLEAR refers to.
    void order(int no, std::initializer_list<const char *> items, int total)
    {
        send(cod(ZV_COD_ORDER_START, no));
        int id = 1;
        for (const char *item : items)
            send(cod(ZV_COD_ORDER_ITEM, no, item, 1, 0, id++));
        send(cod(ZV_COD_ORDER_TOTAL, no, "", 0, total));
    }
    // The condition is pasted into the SQL as text, and the count comes back as a string, hence
    // the comparisons with "1".
    std::string count(const char *where) { return scalar("SELECT count(*) FROM order_tbl WHERE %s;", where); }
};

TEST_F(DataWriterTest, FinishStoresTheOrderWithItsItemsOnce)
{
    order(17, {"BURGER", "FRIES", "COLA"}, 469);
    send(cod(ZV_COD_ORDER_CLEAR, 17, "", 0, 0, 2)); // FRIES taken off
    send(cod(ZV_COD_ORDER_FINISH, 17));
    send(cod(ZV_COD_ORDER_FINISH, 17)); // a second finish stores nothing more
    EXPECT_EQ("1", count("order_no = 17 AND order_total = 469 AND is_void = 0"));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
    // Three lines less the cleared one. Had the second finish stored the order again, there would
    // be four.
    EXPECT_EQ("2", scalar("SELECT count(*) FROM orderItem_tbl;"));
}

TEST_F(DataWriterTest, VoidOrCancelAfterFinishMarksTheStoredRow)
{
    for (int kind : {ZV_COD_ORDER_VOID, ZV_COD_CANCEL_ORDER}) {
        // Gives each kind its own order number, so the second round does not count the first
        // round's row.
        int no = 20 + kind;
        order(no, {"SHAKE"}, 199);
        send(cod(ZV_COD_ORDER_FINISH, no));
        send(cod(kind, no));
        // The repeat finds is_void set already and returns before running another update.
        send(cod(kind, no));
        std::string where = "order_no = " + std::to_string(no);
        EXPECT_EQ("1", count((where + " AND is_void = 1").c_str())) << kind;
        // The void updates the row by its stored id; it must not add a second one.
        EXPECT_EQ("1", count(where.c_str())) << kind;
    }
}

TEST_F(DataWriterTest, VoidOrCancelBeforeFinishStoresAVoidOrder)
{
    order(31, {"SALAD"}, 350);
    // The order is still being entered, so the cancel itself stores it, with is_void set
    // beforehand.
    send(cod(ZV_COD_CANCEL_ORDER, 31));
    EXPECT_EQ("1", count("order_no = 31 AND is_void = 1"));
}

TEST_F(DataWriterTest, StartOfTheSameNumberBeginsANewOrder)
{
    order(40, {"TACO"}, 150);
    send(cod(ZV_COD_ORDER_FINISH, 40));
    // The finished order is still held under this number. The start resets it to the entering
    // state and clears its stored id, so the next finish inserts a new row instead of being
    // ignored.
    order(40, {"NACHOS"}, 250);
    send(cod(ZV_COD_ORDER_FINISH, 40));
    EXPECT_EQ("2", count("order_no = 40"));
}

TEST_F(DataWriterTest, EvictsStoredOrdersBeforeOnesBeingEntered)
{
    order(1, {"A"}, 100); // still being entered
    for (int no = 2; no <= 5; no++) {
        order(no, {"B"}, 100);
        send(cod(ZV_COD_ORDER_FINISH, no));
    }
    // Fills the sixth and last place, so nothing is evicted yet.
    order(6, {"C"}, 100);
    // The list holds 1 to 6. Order 1 is the oldest but still being entered, so finished order 2
    // goes; order 8 then pushes out order 3 in the same way.
    order(7, {"D"}, 100); // seventh number: a stored order makes room
    order(8, {"E"}, 100);
    send(cod(ZV_COD_ORDER_FINISH, 1)); // order 1 survived with its line
    // If order 1 had been evicted, its finish would have found no open order and this count would
    // be 0.
    EXPECT_EQ("1", scalar("SELECT count(*) FROM orderItem_tbl i JOIN order_tbl o ON o.id = i.order_id "
                          "WHERE o.order_no = 1;"));
}

TEST_F(DataWriterTest, FinishOfAnEvictedOrderStoresNothing)
{
    ::testing::internal::CaptureStderr();
    // None of these is finished, so the seventh finds no finished order to evict and the oldest
    // goes instead. It has a line, which is why its loss is logged.
    for (int no = 1; no <= 7; no++)
        order(no, {"X"}, 100);
    for (int no = 1; no <= 7; no++)
        send(cod(ZV_COD_ORDER_FINISH, no)); // order 1 was dropped for the seventh
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("6", scalar("SELECT count(*) FROM order_tbl;"));
    EXPECT_EQ("0", count("order_no = 1"));
    // One line for each of the six stored orders.
    EXPECT_EQ("6", scalar("SELECT count(*) FROM orderItem_tbl;")); // no order stored empty
    EXPECT_NE(std::string::npos, log.find("order 1 dropped unfinished: more than 6 orders are open.")) << log;
    EXPECT_NE(std::string::npos, log.find("order 1 finished without its start or a whole list: not stored.")) << log;
}

// What this program sees of an order that began before it started (or
// before its hub link came back): the order's tail, and with every change
// the translator's whole list (CLEAR_ORDER, every line, tax, total).
TEST_F(DataWriterTest, OrderWhoseStartWasMissedIsStoredOnlyFromAWholeList)
{
    // Sends no start, so unless the order is already held its first line opens it without the
    // whole mark.
    auto tail = [&](int no) {
        for (int id = 6; id <= 8; id++)
            send(cod(ZV_COD_ORDER_ITEM, no, "TAIL", 1, 0, id));
        send(cod(ZV_COD_ORDER_TOTAL, no, "", 0, 800));
    };
    // The clear removes the lines gathered so far and sets the whole mark. After tail() the order
    // therefore has 8 lines, not 3 + 8 = 11.
    auto whole_list = [&](int no) {
        send(cod(ZV_COD_CLEAR_ORDER, no));
        for (int id = 1; id <= 8; id++)
            send(cod(ZV_COD_ORDER_ITEM, no, "WHOLE", 1, 0, id));
        send(cod(ZV_COD_ORDER_TOTAL, no, "", 0, 800));
    };
    struct Case {
        const char *what;
        int no;
        std::function<void()> feed;
        int kind; // finish or void
        // Number of lines expected in the database, or null when the order must not be stored.
        const char *stored_items;
    } cases[] = {
        {"tail, then finish", 1, [&] { tail(1); }, ZV_COD_ORDER_FINISH, nullptr},
        {"tail, then void", 2, [&] { tail(2); }, ZV_COD_ORDER_VOID, nullptr},
        {"tail, whole list, finish", 3,
         [&] {
             tail(3);
             whole_list(3);
         },
         ZV_COD_ORDER_FINISH, "8"},
        {"start, lines, link lost, tail, finish", 4,
         [&] {
             // Five lines and a tail of three add up to a plausible 8, yet the order is refused:
             // the whole mark decides, not the line count.
             order(4, {"A", "B", "C", "D", "E"}, 500);
             ZVDATA_link_lost(zd);
             tail(4);
         },
         ZV_COD_ORDER_FINISH, nullptr},
        {"link lost, then whole list", 5,
         [&] {
             // The line received before the loss is cleared by the list, so 8 lines are stored
             // rather than 9.
             order(5, {"A"}, 100);
             ZVDATA_link_lost(zd);
             whole_list(5);
         },
         ZV_COD_ORDER_FINISH, "8"},
    };
    for (const Case &c : cases) {
        c.feed();
        send(cod(c.kind, c.no));
        std::string where = "order_no = " + std::to_string(c.no);
        EXPECT_EQ(c.stored_items ? "1" : "0", count(where.c_str())) << c.what;
        if (c.stored_items) {
            EXPECT_EQ(c.stored_items, scalar("SELECT count(*) FROM orderItem_tbl i JOIN order_tbl o ON "
                                             "o.id = i.order_id WHERE o.order_no = %s;",
                                             std::to_string(c.no).c_str()))
                << c.what;
        }
        // Refused and stored orders stay in the open list after their end; this lets the next case
        // begin with an empty one.
        ZVDATA_free_orders(zd);
    }
}

TEST_F(DataWriterTest, TenderUpdatesTheNewestStoredOrderOfItsNumber)
{
    order(50, {"WRAP"}, 399);
    send(cod(ZV_COD_ORDER_FINISH, 50));
    // The finished order is no longer in the backlog, so the tender goes to its row, found by
    // order number.
    send(cod(ZV_COD_ORDER_TENDER, 50, "", 0, 500));
    // A tender for an order not held is handled without opening one, so it takes no place in the
    // list and cannot evict an order being entered.
    send(cod(ZV_COD_ORDER_TENDER, 51, "", 0, 500)); // never seen: nothing stored
    EXPECT_EQ("500", scalar("SELECT amt_tendered FROM order_tbl WHERE order_no = 50;"));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM order_tbl;"));
}

TEST_F(DataWriterTest, DiscountLinesAreKeptAndUnknownKindsChangeNothing)
{
    order(60, {"MEAL"}, 500);
    send(cod(ZV_COD_ORDER_DISCOUNT, 60, "COUPON", 1));
    // Order 60 is held, so the unknown kind reaches the default case, which only logs it.
    send(cod(99, 60));
    send(cod(ZV_COD_ORDER_FINISH, 60));
    EXPECT_EQ("2", scalar("SELECT count(*) FROM orderItem_tbl;"));
}

// --- impressions ---------------------------------------------------------

ZV_PROMO promo(int mode, const struct timeval &begin, int seconds, int64_t binder = 7)
{
    ZV_PROMO p = {};
    p.mode = mode;
    p.begin = begin;
    p.end = begin;
    // Negative seconds put the end before the begin, which the refusal test relies on.
    p.end.tv_sec += seconds;
    p.binder_id = binder;
    return p;
}

// The other stations keep zero times, which ZVDATA_check_visit() takes as not seen and skips.
ZV_ORX_ORDER_EVENT visit_report(const struct timeval &on, const struct timeval &off)
{
    ZV_ORX_ORDER_EVENT r = {};
    r.event[ZV_ORX_ORDER].on = on;
    r.event[ZV_ORX_ORDER].off = off;
    return r;
}

struct timeval at(int h, int m, int s) { return tv_utc(2026, 12, 17, h, m, s); }

TEST_F(DataWriterTest, ImpressionIsTrimmedToTheVisitWindow)
{
    ZV_PROMO p = promo(1, at(10, 0, 0), 20);
    ZVDATA_process_promo(zd, &p);
    ZV_ORX_ORDER_EVENT r = visit_report(at(10, 0, 5), at(10, 0, 12));
    ZVDATA_process_orx(zd, &r);
    EXPECT_EQ("1", scalar("SELECT count(*) FROM visit_tbl;"));
    // The impression runs from 10:00:00 to 10:00:20. Its begin moves up to 10:00:05 and its end is
    // cut at 10:00:12, leaving 7 s, or 70 tenths.
    EXPECT_EQ("70", scalar("SELECT duration_dsec FROM promoImprsn_tbl;"));
    EXPECT_EQ("2026-12-17 10:00:05", scalar("SELECT begin_time FROM promoImprsn_tbl;"));
    EXPECT_TRUE(zd->impressions.empty());
}

TEST_F(DataWriterTest, ImpressionWindowEdges)
{
    ZV_PROMO ends_at_begin = promo(0, at(11, 0, 0), 5, 1); // ends exactly at the window's begin
    ZV_PROMO begins_at_end = promo(4, at(11, 0, 9), 5, 2); // begins exactly at the window's end
    ZV_PROMO before = promo(1, at(10, 0, 0), 5, 3);        // long gone
    ZVDATA_process_promo(zd, &ends_at_begin);
    ZVDATA_process_promo(zd, &begins_at_end);
    // Queued last although it begins first. The pass stops at the first impression that begins at
    // or after the window's end, so without sorting it would not be reached.
    ZVDATA_process_promo(zd, &before);
    ZV_ORX_ORDER_EVENT r = visit_report(at(11, 0, 5), at(11, 0, 9));
    ZVDATA_process_orx(zd, &r);
    // This is a binder id, not a count: touching the window's begin is enough to be stored, and
    // number 3 was discarded.
    EXPECT_EQ("1", scalar("SELECT group_concat(binder_id) FROM promoImprsn_tbl;"));
    ASSERT_EQ(1u, zd->impressions.size());
    // An impression that begins at the window's end is left in the queue for a later visit.
    EXPECT_EQ(2, zd->impressions[0]->binder_id);
}

TEST_F(DataWriterTest, ImpressionModesStoredAtOnceOrRefused)
{
    // Mode 3 is not one of the queued modes 0, 1 and 4, so it is stored without waiting for a
    // window; mode 9 has no name and is dropped.
    ZV_PROMO suggest = promo(3, at(12, 0, 0), 4);
    ZV_PROMO bogus = promo(9, at(12, 0, 0), 4);
    ZVDATA_process_promo(zd, &suggest);
    ZVDATA_process_promo(zd, &bogus);
    EXPECT_EQ("1", scalar("SELECT count(*) FROM promoImprsn_tbl;"));
    EXPECT_TRUE(zd->impressions.empty());
}

TEST_F(DataWriterTest, OrderModeWindowBeginsBeforeTheOrder)
{
    zd->have_greet_time = 1;
    TIMEVAL_from_double(&zd->pos_greet_time, 10.0);
    struct timeval now;
    TIMEVAL_now(&now);
    struct timeval early = now, old = now;
    early.tv_sec -= 15; // began 15 s ago for 20 s: overlaps the window from 10 s before the order
    // Ended 80 s before the order, well ahead of the window's begin, so it is discarded.
    old.tv_sec -= 100;
    ZV_PROMO shown = promo(1, early, 20, 5);
    ZV_PROMO gone = promo(1, old, 20, 6);
    ZVDATA_process_promo(zd, &shown);
    ZVDATA_process_promo(zd, &gone);
    order(70, {"PIE"}, 99);
    // The finish opens the window, which has no end, so both queued impressions are consumed: one
    // stored, one discarded.
    send(cod(ZV_COD_ORDER_FINISH, 70));
    EXPECT_EQ("5", scalar("SELECT group_concat(binder_id) FROM promoImprsn_tbl;"));
    EXPECT_TRUE(zd->impressions.empty());
    ZV_ORX_ORDER_EVENT r = visit_report(now, now);
    ZVDATA_process_orx(zd, &r); // visits no longer consume the queue
    EXPECT_EQ("1", scalar("SELECT count(*) FROM visit_tbl;"));
}

// Any hub client can send records: those with times or amounts no lane
// produces are refused, each kind logged once, and plausible ones still go in.
TEST_F(DataWriterTest, ImpossibleRecordsAreRefusedAndLoggedOncePerKind)
{
    struct timeval now;
    TIMEVAL_now(&now);
    // Offsets count from a single reading of the clock, so the gaps between a record's times are
    // exact.
    auto plus = [&](long seconds) {
        struct timeval t = now;
        t.tv_sec += seconds;
        return t;
    };
    // The last of these is one second short of the earliest accepted time, 946684800.
    const struct timeval y1901 = {-2147483647L, 0}, y2038 = {2147483647L, 0}, y1999 = {946684799L, 0};
    ZV_ORX_ORDER_EVENT station_too_long = visit_report(plus(-60), plus(-50));
    station_too_long.event[ZV_ORX_SERVE].on = plus(-40);
    // Exactly 86400 s after its ON: a stay must be shorter than a day, so this is the shortest one
    // refused.
    station_too_long.event[ZV_ORX_SERVE].off = plus(-40 + 86400);
    ZV_ORX_ORDER_EVENT preview_days_before = visit_report(plus(-60), plus(-50));
    // A station may be seen before the order point, but by less than a day.
    preview_days_before.event[ZV_ORX_PREVIEW].on = plus(-3 * 86400);
    const ZV_ORX_ORDER_EVENT visits[] = {
        visit_report(y1901, plus(0)),
        visit_report(y2038, y2038),
        visit_report(y1999, y1999),
        visit_report(plus(-10), plus(-20)), // OFF before ON: a negative duration
        station_too_long,
        preview_days_before,
    };
    // In turn: begins too early, ends before it begins, lasts two days, begins more than a day
    // ahead.
    const ZV_PROMO promos[] = {promo(1, y1901, 5), promo(3, plus(0), -5), promo(3, plus(0), 2 * 86400),
                               promo(1, plus(2 * 86400), 5)};

    ::testing::internal::CaptureStderr();
    // The second round repeats the refusals, which must now be silent.
    for (int twice = 0; twice < 2; twice++) {
        for (const ZV_ORX_ORDER_EVENT &v : visits)
            ZVDATA_process_orx(zd, &v);
        for (const ZV_PROMO &p : promos)
            ZVDATA_process_promo(zd, &p);
        int no = 80 + twice;
        order(no, {"BURGER"}, 399);
        send(cod(ZV_COD_ORDER_TOTAL, no, "", 0, -500)); // refused: the total stays 3.99
        send(cod(ZV_COD_ORDER_FINISH, no));
        send(cod(ZV_COD_ORDER_TENDER, no, "", 0, -1000)); // refused
        order(90 + twice, {"SHAKE"}, 199);
        // The order just started is at the back of the list. Moving its begin makes the duration
        // computed at finish exceed a day.
        zd->open_orders.back()->order.begin_time.tv_sec -= 2 * 86400; // began two days ago
        send(cod(ZV_COD_ORDER_FINISH, 90 + twice));
    }
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ("0", scalar("SELECT count(*) FROM visit_tbl;"));
    EXPECT_EQ("0", scalar("SELECT count(*) FROM promoImprsn_tbl;"));
    EXPECT_TRUE(zd->impressions.empty());
    // Orders 90 and 91 are absent, and the refused totals and tenders left the earlier values
    // alone.
    EXPECT_EQ("80:399:0,81:399:0", scalar("SELECT group_concat(order_no || ':' || order_total || ':' || "
                                          "ifnull(amt_tendered, 0)) FROM order_tbl;"));
    size_t refusals = 0;
    for (size_t at = log.find("refused; later ones"); at != std::string::npos;
         at = log.find("refused; later ones", at + 1))
        refusals++;
    // Each round has 13 refused records, 26 in all, but each of the five kinds is logged only the
    // first time.
    EXPECT_EQ(5u, refusals) << log; // visits, impressions, totals, tenders, orders a day long

    // Having logged a kind silences later messages but does not change the check, so a plausible
    // visit still passes, here with a preview 15 s before the order point.
    ZV_ORX_ORDER_EVENT fine = visit_report(plus(-30), plus(-20));
    fine.event[ZV_ORX_PREVIEW].on = plus(-45);
    ZVDATA_process_orx(zd, &fine);
    EXPECT_EQ("1", scalar("SELECT count(*) FROM visit_tbl;"));
}

TEST_F(DataWriterTest, QueueKeepsAtMost501Impressions)
{
    for (int i = 0; i < 600; i++) {
        ZV_PROMO p = promo(1, at(13, 0, 0), 1, i);
        ZVDATA_process_promo(zd, &p);
    }
    ASSERT_EQ(ZVDATA_MAX_QUEUED_IMPRESSIONS, zd->impressions.size());
    // Each arrival at a full queue drops the front one: 600 - 501 = 99 are gone, ids 0 to 98, so
    // 99 is now the oldest.
    EXPECT_EQ(99, zd->impressions.front()->binder_id);
}

} // namespace
