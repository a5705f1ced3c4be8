// Orders, visits, impressions, the registry and menu entries stored in and
// read back from a real database file.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/menu_entry.h"
#include "db/order.h"
#include "db/promo_imprsn.h"
#include "db/registry.h"
#include "db/rowlist.h"
#include "db/visit.h"
#include "support/dbtest.h"
#include "runtime/timeval.h"

namespace {

// Flattens the items, in list order, to one string such as "2xFRIES;1xNO ICE;", so a single
// comparison checks sequence, quantity and code together. An order without items gives an empty
// string.
std::string codes_of(const ORDER &o)
{
    std::string s;
    for (uint32_t i = 0; i < o.items.count; i++) {
        auto *it = static_cast<ORDERITEM *>(PTRVEC_at(&o.items, i));
        s += std::to_string(it->quantity) + "x" + it->code + ";";
    }
    return s;
}

TEST_F(DbTest, OrdersAreStoredAndReadWithTheirItems)
{
    ORDER a, b, empty;
    ZVDB_ORDER_constructor(&a);
    a.order_no = 42;
    a.order_total = 1234;
    // The 700000 microseconds are there to be lost: begin_time is read back below with the same
    // tv_sec but with tv_usec 0, while the duration keeps its tenths of a second.
    a.begin_time = tv_utc(2012, 5, 24, 12, 0, 0, 700000);
    a.duration_dsec = 655;
    ZVDB_ORDER_add_item(&a, "FRIES", "", 1, 2);
    // This code has 40 characters and comes back cut to its first 31, without the store or the
    // fetch reporting a failure.
    ZVDB_ORDER_add_item(&a, "0123456789012345678901234567890123456789", "", 2, 1);
    ZVDB_ORDER_add_item_ex(&a, "NO ICE", "", 2, 1, 1, 0);
    ZVDB_ORDER_constructor(&b);
    // The second order uses a code that the first one already stored. Four items thus need only
    // three posCode_tbl rows: FRIES, the long code and NO ICE.
    ZVDB_ORDER_add_item(&b, "FRIES", "", 1, 1);
    ZVDB_ORDER_constructor(&empty);
    // An order with no items must still be stored and listed. A read that took orders only through
    // their items would lose it.
    empty.is_void = 1;
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&a, &sql, ZV_SQL_TRANSACTION_FLG));
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&b, &sql, ZV_SQL_TRANSACTION_FLG));
    ASSERT_EQ(0, ZVDB_ORDER_db_store(&empty, &sql, ZV_SQL_TRANSACTION_FLG));
    // Storing writes the new row id back into the struct. The three stores run in the order a, b,
    // empty and so get the ids 1, 2 and 3, which the fetches below rely on.
    EXPECT_EQ(1, a.id);
    EXPECT_EQ(3, empty.id);
    EXPECT_EQ("3", scalar("SELECT count(*) FROM posCode_tbl;")) << "FRIES shared";

    ORDER back;
    ZVDB_ORDER_constructor(&back);
    ASSERT_EQ(0, ZVDB_ORDER_db_fetch(&back, &sql, 1));
    EXPECT_EQ("2xFRIES;1x0123456789012345678901234567890;1xNO ICE;", codes_of(back));
    EXPECT_EQ(42, back.order_no);
    EXPECT_EQ(1234, back.order_total);
    EXPECT_EQ(655, back.duration_dsec);
    EXPECT_EQ(a.begin_time.tv_sec, back.begin_time.tv_sec);
    EXPECT_EQ(0, back.begin_time.tv_usec);
    ZVDB_ORDER_destructor(&back);

    PTRVEC list;
    PTRVEC_constructor(&list, 4);
    // The id is an exclusive lower bound and the last argument a limit: after id 1 come orders 2
    // and 3, well under the limit of 10.
    ASSERT_EQ(0, ZVDB_ORDER_fetch_after_id(&list, &sql, 1, 10));
    ASSERT_EQ(2u, list.count);
    auto *o2 = static_cast<ORDER *>(PTRVEC_at(&list, 0));
    auto *o3 = static_cast<ORDER *>(PTRVEC_at(&list, 1));
    EXPECT_EQ("1xFRIES;", codes_of(*o2));
    EXPECT_EQ(3, o3->id);
    EXPECT_EQ(1, o3->is_void);
    EXPECT_EQ(0u, o3->items.count);
    // The fetched orders are heap records that now belong to the caller. The destructor returns
    // its argument, so its result can go straight to free. Taking each head off also leaves the
    // list empty for the next fetch.
    while (list.count)
        free(ZVDB_ORDER_destructor(static_cast<ORDER *>(PTRVEC_removeHead(&list))));
    // Starting after id 0 all three orders qualify, so the single result shows that the limit is
    // applied.
    ASSERT_EQ(0, ZVDB_ORDER_fetch_after_id(&list, &sql, 0, 1));
    EXPECT_EQ(1u, list.count);
    while (list.count)
        free(ZVDB_ORDER_destructor(static_cast<ORDER *>(PTRVEC_removeHead(&list))));
    PTRVEC_destructor(&list);
    ZVDB_ORDER_destructor(&a);
    ZVDB_ORDER_destructor(&b);
    ZVDB_ORDER_destructor(&empty);
}

// A damaged row is skipped with a log line; the rows after it are kept.
TEST_F(DbTest, FetchAllSkipsDamagedRowsAndKeepsTheRest)
{
    // The rows are written with plain SQL because the damage has to be in the tables. Of the four
    // items, the second has no quantity and the third points at code row 2, whose code is NULL.
    // The first and last remain as "1xA;4xC;". Each damaged row has a good one after it, so
    // stopping at the first bad row would fail the test.
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "INSERT INTO order_tbl (id, order_no) VALUES (1, 5);"
                              "INSERT INTO posCode_tbl (id, code) VALUES (1, 'A'), (2, NULL), (3, 'C');"
                              "INSERT INTO orderItem_tbl VALUES (1, 1, 1), (1, 3, NULL), (1, 2, 1),"
                              " (1, 3, 4);"
                              "INSERT INTO visit_tbl (id, begin_time) VALUES (1, '2012-05-24 10:00:00');"
                              "INSERT INTO event_tbl VALUES (1, 2, 0, 200), (1, 3, NULL, 5),"
                              " (1, 7, 1, 1), (1, 5, 900, 10), (1, 99, 5, 5);"));
    ORDER order;
    ZVDB_ORDER_constructor(&order);
    // The capture spans both fetches, so the one log string holds the messages about items as well
    // as those about events.
    testing::internal::CaptureStderr();
    // Skipped rows do not count as a failure: the fetch returns 0 and the damage shows only in the
    // log.
    EXPECT_EQ(0, ZVDB_ORDER_db_fetch(&order, &sql, 1));
    VISIT visit;
    ZVDB_VISIT_constructor(&visit);
    EXPECT_EQ(0, ZVDB_VISIT_db_fetch(&visit, &sql, 1));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("1xA;4xC;", codes_of(order));
    EXPECT_NE(std::string::npos, log.find("orderItem_tbl.quantity is NULL."));
    EXPECT_NE(std::string::npos, log.find("posCode_tbl.code is NULL."));
    // Order and Serve kept; NULL begin, UNDEFINED and a removed type are not.
    ASSERT_EQ(2u, visit.events.count);
    // The type number in event_tbl is not the enum value: the row with 2 comes back as
    // ZVDB_EVENT_ORDER, which is 1 in the visit cases below.
    EXPECT_EQ(ZVDB_EVENT_ORDER, static_cast<EVENT *>(PTRVEC_at(&visit.events, 0))->type);
    EXPECT_EQ(ZVDB_EVENT_SERVE, static_cast<EVENT *>(PTRVEC_at(&visit.events, 1))->type);
    EXPECT_NE(std::string::npos, log.find("begin_dsec is NULL"));
    EXPECT_NE(std::string::npos, log.find("Unrecognized type string \"UNDEFINED\""));
    ZVDB_VISIT_destructor(&visit);
    ZVDB_ORDER_destructor(&order);
}

// A record that cannot be made stops the read with a failure; what was
// read before it stays in the list, and a left-out row is released.
struct Counted {
    int value;
};
// These are globals because the callbacks get nothing but the record. A test has to set both to
// zero before it runs a read.
int constructed, destructed;
// The fourth call returns null, as a constructor does when it cannot get memory. The counter goes
// up before the comparison, so the failing call is counted too.
void *counted_construct(void *r) { return ++constructed == 4 ? nullptr : r; }
// Returns the record it was given, like the other destructors used here, so that the result can be
// passed on to free.
void *counted_destruct(void *r)
{
    destructed++;
    return r;
}
// A nonzero result tells the list reader to leave the row out. The value has been written by then,
// so a damaged row is a fully constructed record that still has to be destructed.
int counted_fill(ZV_QUERY *q, void *r)
{
    ZV_QUERY_get_int32(q, 0, &static_cast<Counted *>(r)->value);
    return static_cast<Counted *>(r)->value == 2; // row 2 is damaged
}

TEST_F(DbTest, RowListStopsAtARecordThatCannotBeMade)
{
    static thread_local ZV_QUERY query;
    ASSERT_EQ(0, ZV_QUERY_prepare(&query, &sql,
                                  "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
                                  "UNION ALL SELECT 5"));
    // One table describes a record type to the reader: its size, how to make, release and fill a
    // record, and the plural name that ends up in the log message.
    const ZV_ROWLIST kind = {sizeof(Counted), counted_construct, counted_destruct, counted_fill, "counters"};
    PTRVEC list;
    PTRVEC_constructor(&list, 1);
    constructed = destructed = 0;
    testing::internal::CaptureStderr();
    // Row 1 is made and kept. Row 2 is made, refused by the fill function and destructed. Row 3 is
    // made and kept. Row 4 is the fourth construction and gets null, so the read ends with -1 and
    // row 5 is not reached.
    EXPECT_EQ(-1, ZV_ROWLIST_exec(&query, &list, &kind));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("out of memory reading counters."));
    ASSERT_EQ(2u, list.count);
    EXPECT_EQ(1, static_cast<Counted *>(PTRVEC_at(&list, 0))->value);
    EXPECT_EQ(3, static_cast<Counted *>(PTRVEC_at(&list, 1))->value);
    // Only the refused row 2 is destructed. The kept records now belong to the caller, and the one
    // that could not be made has nothing to release.
    EXPECT_EQ(1, destructed);
    while (list.count)
        free(PTRVEC_removeHead(&list));
    PTRVEC_destructor(&list);
}

// An item carries a number that ties it to its modifiers, here 1 for the burger and 2 for the
// coke. The second argument from the end is 0 for a main item and 1 for a modifier. LEMON belongs
// to item 1 although it is added after COKE.
TEST(Order, RemoveItemAndLastItem)
{
    ORDER o;
    ZVDB_ORDER_constructor(&o);
    ZVDB_ORDER_add_item_ex(&o, "BURGER", "", 1, 1, 0, 300);
    ZVDB_ORDER_add_item_ex(&o, "NO ONION", "", 1, 1, 1, 0);
    ZVDB_ORDER_add_item_ex(&o, "COKE", "", 2, 1, 0, 150);
    ZVDB_ORDER_add_item_ex(&o, "LEMON", "", 1, 1, 1, 0);
    // LEMON was added last, but it is a modifier and is passed over, so the last main item is the
    // answer.
    EXPECT_STREQ("COKE", ZVDB_ORDER_last_item(&o)->code);
    // No item has number 9: the result is 1 and the list stays as it was.
    EXPECT_EQ(1, ZVDB_ORDER_remove_item(&o, 9));
    EXPECT_EQ(4u, o.items.count);
    // Removal goes by item number over the whole list. BURGER and NO ONION go, and so does LEMON
    // behind COKE, which leaves a single item.
    EXPECT_EQ(0, ZVDB_ORDER_remove_item(&o, 1));
    EXPECT_EQ("1xCOKE;", codes_of(o));
    ZVDB_ORDER_destructor(&o);
}

TEST(Order, XmlUpdate)
{
    ORDER o;
    ZVDB_ORDER_constructor(&o);
    ZVDB_ORDER_add_item_ex(&o, "BURGER", "", 1, 2, 0, 599);
    // The quantity 0 has no effect on the output, since a modifier is written without a quantity
    // element. The code consists of characters that XML must escape.
    ZVDB_ORDER_add_item_ex(&o, "<&>", "", 1, 0, 1, 25);
    // Level 2 marks a discount, which gets an element of its own beside the menu items instead of
    // being nested in one. Its price stays negative.
    ZVDB_ORDER_add_item_ex(&o, "COUPON", "", 3, 1, 2, -100);
    o.tax = 45;
    // Tax and total are written as they stand in the order. The total is not added up from the
    // item prices.
    o.order_total = 1069;
    const char *want = "<order_update>\n"
                       "\t<menu_item>\n\t\t<quantity>2</quantity>\n\t\t<mnemonic>BURGER</mnemonic>\n"
                       "\t\t<price>599</price>\n"
                       "\t\t<modifiers>\n"
                       "\t\t\t<menu_item_modifier>\n\t\t\t\t<mnemonic>&lt;&amp;&gt;</mnemonic>\n"
                       "\t\t\t\t<price>25</price>\n"
                       "\t\t\t</menu_item_modifier>\n\t\t</modifiers>\n\t</menu_item>\n"
                       "\t<menu_item_discount>\n\t\t<quantity>1</quantity>\n\t\t<mnemonic>COUPON</mnemonic>\n"
                       "\t\t<price>-100</price>\n\t</menu_item_discount>\n"
                       "\t<tax>45</tax>\n\t<total>1069</total>\n</order_update>\n";
    char buf[2048];
    // The returned length leaves out the terminating NUL, which is why it equals strlen of the
    // expected text.
    int len = ZVDB_ORDER_to_xml(&o, buf, sizeof buf);
    EXPECT_STREQ(want, buf);
    ASSERT_EQ((int)strlen(want), len);
    // The fill pattern makes a write visible: if even the first byte were written, the 'x' checked
    // below would be gone.
    memset(buf, 'x', sizeof buf);
    // A size of len is one byte short. The call still returns the full length, as snprintf does,
    // but writes nothing at all instead of a cut text. A caller has to compare the result with the
    // buffer size before using the buffer.
    EXPECT_EQ(len, ZVDB_ORDER_to_xml(&o, buf, len));
    EXPECT_EQ('x', buf[0]) << "a buffer without room for the NUL is left untouched";
    ZVDB_ORDER_destructor(&o);
}

// Only an order begun in the last 600 s gets its tender; of two with the
// same number the one begun last.
TEST_F(DbTest, TenderGoesToTheNewestRecentOrderWithThatNumber)
{
    struct timeval now;
    TIMEVAL_now(&now);
    // The orders get the ids 1, 2 and 3, oldest first. Number 17 belongs only to the one begun 601
    // s ago, just past the limit, and time passing during the test can only make it older. Number
    // 18 is shared by the other two, both well inside the limit.
    for (int age : {601, 300, 120}) {
        ORDER o;
        ZVDB_ORDER_constructor(&o);
        o.order_no = age == 601 ? 17 : 18;
        o.begin_time.tv_sec = now.tv_sec - age;
        ASSERT_EQ(0, ZVDB_ORDER_db_store(&o, &sql, ZV_SQL_TRANSACTION_FLG));
        ZVDB_ORDER_destructor(&o);
    }
    // An order that is too old and a number that does not exist give the same result, 1, and
    // change no row.
    EXPECT_EQ(1, ZVDB_ORDER_update_amt_tendered(&sql, ZV_SQL_TRANSACTION_FLG, 17, 2000));
    EXPECT_EQ(1, ZVDB_ORDER_update_amt_tendered(&sql, ZV_SQL_TRANSACTION_FLG, 99, 2000));
    EXPECT_EQ(0, ZVDB_ORDER_update_amt_tendered(&sql, ZV_SQL_TRANSACTION_FLG, 18, 2000));
    // In id order only the third order, begun 120 s ago, has the amount. The others hold 0, not
    // NULL. group_concat drops NULLs, so ifnull keeps a place for each row should one appear.
    EXPECT_EQ("0,0,2000", scalar("SELECT group_concat(ifnull(amt_tendered, 'NULL')) FROM "
                                 "(SELECT amt_tendered FROM order_tbl ORDER BY id);"));
}

// ---- Visits -----------------------------------------------------------------

// Station times in tenths of a second after 10:00:00.0; NONE = never stamped.
constexpr int NONE = -99999;
// One report and what the visit should make of it. The on and off arrays have the same positions
// as the events of the report. Where result is -1 the duration is not checked, but the events and
// the drive-off mark still are.
struct ReportCase {
    const char *name;
    uint32_t flags;
    int on[6], off[6]; // Preview, Order, Pay, PreServe, Serve, Greet
    int result;
    const char *events; // "type:begin/duration;"
    int duration;
    int driveoff;
};

// The report as the data writer gets it: 100 bytes from the hub, decoded.
ZV_ORX_ORDER_EVENT make_report(const ReportCase &c)
{
    // The zeroed struct matters: a station that is skipped below keeps a time of zero, which is
    // how a missing stamp is represented.
    ZV_ORX_ORDER_EVENT r = {};
    r.flags = c.flags;
    struct timeval base = tv_utc(2012, 5, 24, 10, 0, 0);
    for (int i = 0; i < 6; i++) {
        if (c.on[i] != NONE)
            ZV_SQL_add_dsec(&r.event[i].on, &base, c.on[i]);
        if (c.off[i] != NONE)
            ZV_SQL_add_dsec(&r.event[i].off, &base, c.off[i]);
    }
    // Going through the wire format means that the cases also cover what encoding and decoding do
    // to missing stamps and to times before the base.
    uint8_t wire[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, wire);
    ZV_ORX_ORDER_EVENT decoded;
    // EXPECT is used since ASSERT would need a plain return, which a function with a result cannot
    // have.
    EXPECT_EQ(0, zvwire_orx_decode(wire, sizeof wire, &decoded));
    return decoded;
}

// Writes each event as type, begin and duration in tenths of a second, for example "1:0/200;" for
// an order that took 20 s. The begin is relative to the start of the visit and may be negative.
std::string events_of(const VISIT &v)
{
    std::string s;
    for (uint32_t i = 0; i < v.events.count; i++) {
        auto *e = static_cast<EVENT *>(PTRVEC_at(&v.events, i));
        s += std::to_string(e->type) + ":" + std::to_string(e->begin_dsec) + "/" + std::to_string(e->duration_dsec) +
             ";";
    }
    return s;
}

TEST(Visit, SetDataFromVehicleReports)
{
    debug_mode = 1;
    const int N = NONE;
    // The visit runs from Order ON to the latest time seen. In the first case Pay runs from 400 to
    // 550, giving an event 400/150 and a duration of 550. A station with only an ON time gives an
    // event of length 0, as Serve at 900 does. Greet from -50 to 250 lasts 300 but extends the
    // visit only to 250. A missing Order time, ON or OFF, is the one gap that refuses the report.
    const ReportCase cases[] = {
        {"order and pay", 0, {N, 0, 400, N, N, N}, {N, 200, 550, N, N, N}, 0, "1:0/200;2:400/150;", 550, 0},
        {"preview before order, never left",
         0,
         {-30, 0, N, N, N, N},
         {N, 200, N, N, N, N},
         0,
         "0:-30/0;1:0/200;",
         200,
         0},
        {"serve seen only arriving", 0, {N, 0, N, N, 900, N}, {N, 200, N, N, N, N}, 0, "1:0/200;4:900/0;", 900, 0},
        {"drive-off", ZV_ORX_DRIVEOFF_FLG, {N, 0, N, N, N, N}, {N, 200, N, N, N, N}, 0, "1:0/200;", 200, 1},
        {"greet counts too", 0, {N, 0, N, N, N, -50}, {N, 200, N, N, N, 250}, 0, "1:0/200;5:-50/300;", 250, 0},
        {"missing order OFF", 0, {N, 0, 400, N, N, N}, {N, N, 550, N, N, N}, -1, "", 0, 0},
        {"missing order ON", ZV_ORX_DRIVEOFF_FLG, {N, N, N, N, N, N}, {N, 200, N, N, N, N}, -1, "", 0, 0},
    };
    for (const ReportCase &c : cases) {
        VISIT v;
        ZVDB_VISIT_constructor(&v);
        ZV_ORX_ORDER_EVENT r = make_report(c);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, ZVDB_VISIT_set_data(&v, &r)) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.events, events_of(v)) << c.name;
        // This holds for refused reports too: the last case has the drive-off flag set, yet the
        // visit must stay unmarked.
        EXPECT_EQ(c.driveoff, v.is_driveoff) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(c.duration, v.duration_dsec) << c.name;
            // The visit begins at Order ON even when Preview or Greet came earlier, which is why
            // those events have a negative begin.
            EXPECT_EQ(r.event[ZV_ORX_ORDER].on.tv_sec, v.begin_time.tv_sec) << c.name;
        } else {
            EXPECT_NE(std::string::npos, log.find("ZV_ORX_ORDER_EVENT contains uninitialized time(s)."));
        }
        ZVDB_VISIT_destructor(&v);
    }
}

TEST(Visit, EventEndTime)
{
    VISIT v;
    ZVDB_VISIT_constructor(&v);
    v.begin_time = tv_utc(2012, 5, 24, 10, 0, 0);
    EVENT e;
    // The event is tied to its visit here and stores only offsets, so the visit needs its
    // begin_time before an absolute time is asked for.
    ZVDB_EVENT_constructor(&e, &v);
    e.begin_dsec = 35;
    e.duration_dsec = 12;
    struct timeval end;
    ZVDB_EVENT_end_time(&e, &end);
    // 35 + 12 = 47 tenths, which is 4 s and 700000 microseconds after the start of the visit.
    EXPECT_EQ(v.begin_time.tv_sec + 4, end.tv_sec);
    EXPECT_EQ(700000, end.tv_usec);
    e.begin_dsec = -35;
    ZVDB_EVENT_begin_time(&e, &end);
    // 3.5 s before the start is written as 4 s back plus 500000 microseconds, because tv_usec must
    // not be negative.
    EXPECT_EQ(v.begin_time.tv_sec - 4, end.tv_sec);
    EXPECT_EQ(500000, end.tv_usec);
    ZVDB_VISIT_destructor(&v);
}

// Stores a visit with nevents events whose values all depend on their index, so that mixed-up rows
// show. Event 2, for instance, is read back as "2:170/52;". A failed ASSERT in here leaves only
// this function, not the calling test.
void store_visit(ZV_SQL *sql, const struct timeval &begin, int nevents)
{
    VISIT v;
    ZVDB_VISIT_constructor(&v);
    v.begin_time = begin;
    v.duration_dsec = 100 * nevents;
    for (int i = 0; i < nevents; i++) {
        // The list holds just the pointer, so the event has to outlive this loop step. Its release
        // is left to the destructor of the visit.
        auto *e = static_cast<EVENT *>(malloc(sizeof(EVENT)));
        ZVDB_EVENT_constructor(e, &v);
        e->type = i;
        e->begin_dsec = i * 100 - 30;
        e->duration_dsec = 50 + i;
        PTRVEC_addTail(&v.events, e);
    }
    ASSERT_EQ(0, ZVDB_VISIT_db_store(&v, sql, ZV_SQL_TRANSACTION_FLG));
    ZVDB_VISIT_destructor(&v);
}

// Releases the visits and leaves the list itself empty but usable, so a test can fetch into it
// again.
void free_visits(PTRVEC *list)
{
    while (list->count)
        free(ZVDB_VISIT_destructor(static_cast<VISIT *>(PTRVEC_removeHead(list))));
}

TEST_F(DbTest, VisitsAreStoredAndReadWithTheirEvents)
{
    // The ids follow the order of storing, not the time: 1 is at 11:00, 2 is one second before
    // midnight on the day before and has no events, 3 is at 09:00.
    store_visit(&sql, tv_utc(2012, 5, 24, 11, 0, 0), 2);
    store_visit(&sql, tv_utc(2012, 5, 23, 23, 59, 59), 0);
    store_visit(&sql, tv_utc(2012, 5, 24, 9, 0, 0, 600000), 3);
    PTRVEC list;
    PTRVEC_constructor(&list, 4);
    ASSERT_EQ(0, ZVDB_VISIT_fetch_after_id(&list, &sql, 0, 10));
    ASSERT_EQ(3u, list.count);
    std::vector<uint32_t> counts;
    for (uint32_t i = 0; i < list.count; i++) {
        auto *v = static_cast<VISIT *>(PTRVEC_at(&list, i));
        counts.push_back(v->events.count);
        // Each event must point back at the very visit that is in the list, since its absolute
        // times are worked out from there.
        for (uint32_t j = 0; j < v->events.count; j++)
            EXPECT_EQ(v, static_cast<EVENT *>(PTRVEC_at(&v->events, j))->visit);
    }
    // The visit without events stays in its place between the others, and no events slip over to a
    // neighbour.
    EXPECT_EQ((std::vector<uint32_t>{2, 0, 3}), counts);
    EXPECT_EQ("0:-30/50;1:70/51;2:170/52;", events_of(*static_cast<VISIT *>(PTRVEC_at(&list, 2))));
    free_visits(&list);

    // The day of 2012-05-24, in begin_time order.
    ASSERT_EQ(0, ZVDB_VISIT_fetch_between_times(&list, &sql, tv_utc(2012, 5, 24, 0, 0, 0).tv_sec,
                                                tv_utc(2012, 5, 24, 23, 59, 59).tv_sec));
    // Visit 2 misses the range by one second. Visit 3 comes before visit 1 because it began two
    // hours earlier.
    ASSERT_EQ(2u, list.count);
    EXPECT_EQ(3, static_cast<VISIT *>(PTRVEC_at(&list, 0))->id);
    EXPECT_EQ(1, static_cast<VISIT *>(PTRVEC_at(&list, 1))->id);
    EXPECT_EQ(2u, static_cast<VISIT *>(PTRVEC_at(&list, 1))->events.count);
    free_visits(&list);
    PTRVEC_destructor(&list);
}

// ---- Impressions, registry, menu entries --------------------------------------

TEST_F(DbTest, PromotionImpressions)
{
    PROMO_IMPRSN rec, back;
    PROMO_IMPRSN_constructor(&rec);
    PROMO_IMPRSN_constructor(&back);
    // An empty table gives 1, which keeps "no row" apart from the -1 of a failure.
    EXPECT_EQ(1, PROMO_IMPRSN_fetch_first(&back, &sql));

    ZV_PROMO pop = {1, tv_utc(2012, 5, 24, 12, 0, 0, 250000), tv_utc(2012, 5, 24, 12, 0, 7, 300000), 31};
    ASSERT_EQ(0, PROMO_IMPRSN_set_data(&rec, &sql, &pop));
    // From 0.25 s to 7.30 s is 7.05 s, or 70.5 tenths, which is rounded up to 71.
    EXPECT_EQ(71, rec.duration_dsec);
    EXPECT_EQ(2, rec.promo_mode_id) << "promoMode_tbl id of POP";
    EXPECT_EQ(31, rec.binder_id);
    struct timeval end;
    PROMO_IMPRSN_end_time(&rec, &end);
    EXPECT_EQ(pop.end.tv_sec, end.tv_sec);
    // The end is worked out from the rounded duration: 0.25 s + 7.1 s = 7.35 s, so it lies 50 ms
    // after the end that was reported.
    EXPECT_EQ(350000, end.tv_usec);
    // The comparison is strict. A time equal to the end does not count as after it, but one
    // microsecond more does.
    EXPECT_EQ(0, PROMO_IMPRSN_ends_before(&rec, &end));
    end.tv_usec++;
    EXPECT_EQ(1, PROMO_IMPRSN_ends_before(&rec, &end));

    // The modes tried are one below the range, the first one past the last valid mode 4, and one
    // far outside.
    for (int mode : {-1, 5, 1000}) {
        ZV_PROMO bad = pop;
        bad.mode = mode;
        // The refused data goes into a copy, because rec is still to be stored below.
        PROMO_IMPRSN untouched = rec;
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, PROMO_IMPRSN_set_data(&untouched, &sql, &bad)) << mode;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(nullptr, PROMO_IMPRSN_mode_name(mode));
    }
    EXPECT_STREQ("POSTSELL", PROMO_IMPRSN_mode_name(4));

    ASSERT_EQ(0, PROMO_IMPRSN_db_store(&rec, &sql, ZV_SQL_TRANSACTION_FLG));
    // Storing the same record again adds a second row and overwrites the id in the struct, hence
    // 2.
    ASSERT_EQ(0, PROMO_IMPRSN_db_store(&rec, &sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(2, rec.id);
    ASSERT_EQ(0, PROMO_IMPRSN_fetch_first(&back, &sql));
    EXPECT_EQ(1, back.id);
    EXPECT_EQ(71, back.duration_dsec);
    EXPECT_EQ(pop.begin.tv_sec, back.begin_time.tv_sec);
    PTRVEC list;
    PTRVEC_constructor(&list, 2);
    ASSERT_EQ(0, PROMO_IMPRSN_fetch_after_id(&list, &sql, 1, 5));
    ASSERT_EQ(1u, list.count);
    EXPECT_EQ(2, static_cast<PROMO_IMPRSN *>(PTRVEC_at(&list, 0))->id);
    free(PTRVEC_removeHead(&list));
    PTRVEC_destructor(&list);
}

TEST_F(DbTest, RegistryReadsWithDefaultAndSetCreatesMissingKeys)
{
    int64_t v = 0;
    // Reading a missing key also stores the default it returns. That is why the next read, with 12
    // as its default, still gives -1.
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", -1));
    EXPECT_EQ(-1, v);
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", 12));
    EXPECT_EQ(-1, v) << "the stored value wins over a later default";
    ASSERT_EQ(0, REGISTRY_int_set(&sql, "device_id", 4242));
    // The value needs more than 32 bits, so it would be cut if any step on the way narrowed it.
    // The key has not been read before and is created by the set.
    ASSERT_EQ(0, REGISTRY_int_set(&sql, "graphic_tbl_dbChange_id", 1LL << 40));
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", -1));
    EXPECT_EQ(4242, v);
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "graphic_tbl_dbChange_id", 0));
    EXPECT_EQ(1LL << 40, v);
    // Setting device_id changed its existing row, so there is one row for each key.
    EXPECT_EQ("2", scalar("SELECT count(*) FROM int_registry_tbl;"));
}

// Another program creates the key between the read that missed it and the
// insert (a trigger stands in for it): its value is read, nothing fails.
TEST_F(DbTest, RegistryKeyCreatedMeanwhileByAnotherProgramIsRead)
{
    // The trigger fires only for the insert of the default -1. It puts in 41 first, so the insert
    // that set it off finds the key taken. Its own insert does not meet the condition and cannot
    // set it off again.
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "CREATE TEMP TRIGGER other_program BEFORE INSERT ON int_registry_tbl "
                              "WHEN NEW.key = 'device_id' AND NEW.val = -1 BEGIN "
                              "INSERT INTO int_registry_tbl (key, val) VALUES ('device_id', 41); END;"));
    int64_t v = 0;
    ASSERT_EQ(0, REGISTRY_int_fetch(&sql, &v, "device_id", -1));
    // The fetch must give the stored 41, not the default it was about to insert.
    EXPECT_EQ(41, v);
    EXPECT_EQ("1", scalar("SELECT count(*) FROM int_registry_tbl;"));
}

TEST_F(DbTest, RegistryListsKeysByPrefixAndRemovesThem)
{
    // Each value is the length of its key, so a value listed with the wrong key shows. The key
    // ending in X would match if the last underscore of the prefix were taken as a LIKE wildcard,
    // and the one starting with x if the prefix were searched for anywhere in the key.
    for (const char *k : {"order_tbl_refused_12", "order_tbl_refused_3", "order_tbl_refusedX", "order_tbl_forwarded_id",
                          "xorder_tbl_refused_1"})
        ASSERT_EQ(0, REGISTRY_int_set(&sql, k, (int64_t)std::strlen(k)));
    std::vector<std::pair<std::string, int64_t>> seen;
    // The lambda captures nothing, so that it can be passed as a plain function pointer. The
    // vector reaches it through the user argument.
    auto each = [](const char *key, int64_t value, void *user) {
        static_cast<std::vector<std::pair<std::string, int64_t>> *>(user)->emplace_back(key, value);
    };
    ASSERT_EQ(0, REGISTRY_int_list(&sql, "order_tbl_refused_", each, &seen));
    EXPECT_EQ((std::vector<std::pair<std::string, int64_t>>{{"order_tbl_refused_12", 20}, {"order_tbl_refused_3", 19}}),
              seen);
    ASSERT_EQ(0, REGISTRY_int_remove(&sql, "order_tbl_refused_12"));
    // Removing a key that does not exist counts as success, so callers need not look first.
    ASSERT_EQ(0, REGISTRY_int_remove(&sql, "never_there"));
    seen.clear();
    ASSERT_EQ(0, REGISTRY_int_list(&sql, "order_tbl_refused_", each, &seen));
    EXPECT_EQ((std::vector<std::pair<std::string, int64_t>>{{"order_tbl_refused_3", 19}}), seen);
    EXPECT_EQ("4", scalar("SELECT count(*) FROM int_registry_tbl;"));
}

TEST_F(DbTest, MenuEntryByMnemonic)
{
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "INSERT INTO menuEntry_tbl (id, description, graphic_id) VALUES "
                              "(10, 'Fries', 100), (11, 'Big fries', 101), (12, 'Cola', NULL);"
                              "INSERT INTO pos_menuEntry_binder_tbl VALUES (1, 10, 'FRIES'),"
                              " (2, 11, 'FRIES'), (3, 12, 'COKE'), (4, 99, 'GONE');"));
    MENU_ENTRY e;
    // The entry is initialised once and then reused for every fetch, with one destructor call at
    // the end.
    MENU_ENTRY_init(&e);
    ASSERT_EQ(0, MENU_ENTRY_fetch_by_mnemonic(&e, &sql, "FRIES"));
    EXPECT_EQ(11, e.id) << "the last binder row wins";
    EXPECT_STREQ("Big fries", e.description);
    ASSERT_EQ(0, MENU_ENTRY_fetch_by_mnemonic(&e, &sql, "COKE"));
    EXPECT_STREQ("Cola", e.description);
    // A set bit in null_mask marks a column that was NULL, which tells a missing graphic from a
    // real id.
    EXPECT_TRUE(e.null_mask & (1 << 7)) << "graphic_id NULL";
    EXPECT_EQ(1, MENU_ENTRY_fetch_by_mnemonic(&e, &sql, "fries")) << "exact match only";
    // Binder row 4 refers to entry 99, which is not in the menu table. That gives the same 1 as an
    // unknown mnemonic.
    EXPECT_EQ(1, MENU_ENTRY_fetch_by_mnemonic(&e, &sql, "GONE")) << "binder without its entry";
    MENU_ENTRY_destructor(&e);
}

} // namespace
