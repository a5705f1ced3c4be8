// Data-writer load: 50 orders of 10 items and 50 visits a second through
// the real hub into zvdata, while another connection reads today's visits
// every 5 s. Prints rows stored and lost, lock failures of the reader and
// the p99 time from an order's finish record to its committed row (seen as
// zvdata's change notice). Then, with the lane quiet, one order in flight at
// a time after another client's visit: the p99 time from its finish record to
// its committed row. Runs itself in a private namespace (root).
// Usage: bench_datawriter_load [seconds]   (default 60)
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "db/schema.h"
#include "hub_bench.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

// Loads the data writer in two phases and compares what was sent with what the database holds. The
// main thread paces the sends and, between them, drains the change notices on a second connection,
// pairing each new order row with the oldest finish still waiting; a second thread meanwhile polls
// the database file. Once that thread has been joined, single orders are timed on a quiet lane.
// The schema must exist before the hub starts the writer, and the notice connection must be
// registered before the first order goes out.
int64_t now_ms() { return TESTCLOCK_now_ms(); }

const char DB[] = "/var/zv/data.sqlite3";

// Builds one visit relative to the current time T: the order event runs from T-40 to T-10, and the
// serve event begins at T-5 and lasts 33 s. The serve event starts as a copy of the finished order
// event, so the order times must be set first.
std::string visit_frame()
{
    ZV_ORX_ORDER_EVENT r = {};
    gettimeofday(&r.event[ZV_ORX_ORDER].on, nullptr);
    r.event[ZV_ORX_ORDER].on.tv_sec -= 40;
    r.event[ZV_ORX_ORDER].off = r.event[ZV_ORX_ORDER].on;
    r.event[ZV_ORX_ORDER].off.tv_sec += 30;
    r.event[ZV_ORX_SERVE] = r.event[ZV_ORX_ORDER];
    r.event[ZV_ORX_SERVE].on.tv_sec += 35;
    r.event[ZV_ORX_SERVE].off.tv_sec += 38;
    uint8_t data[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, data);
    return HUBTEST_frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "bench", data, sizeof data);
}

long count(sqlite3 *db, const char *sql)
{
    // Stays -1 when the statement cannot be prepared or stepped, for example when the busy timeout
    // runs out. An empty table gives 0, so callers can tell the two apart.
    long n = -1;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Microseconds, because the single-order phase has a target of a few milliseconds and whole
// milliseconds would be too coarse for it.
int64_t now_us() { return int64_t(TESTCLOCK_now_sec() * 1e6); }

// Waits for zvdata's notice of a new order row: 0, or -1 after timeout_ms.
int wait_order_commit(HUBTEST_PEER *notices, int timeout_ms)
{
    // The deadline is fixed once, so notices for other tables, which are dropped below, do not
    // extend the wait. Frames already queued are looked at before the connection is read again.
    int64_t end = now_us() + int64_t(timeout_ms) * 1000;
    for (;;) {
        while (!notices->frames.empty()) {
            std::string f = notices->frames.front();
            notices->frames.pop_front();
            notices->raw.clear();
            ZV_DB_CHANGE d;
            std::string data = HUBTEST_data(f);
            if (zvwire_db_change_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &d) == 0 &&
                d.op == ZV_DB_INSERT && std::strcmp(d.tbl_name, "order_tbl") == 0)
                return 0;
        }
        // Less than one millisecond left truncates to 0 and counts as the timeout. A failing
        // connection gives the same -1.
        int64_t left_ms = (end - now_us()) / 1000;
        if (left_ms <= 0 || HUBTEST_pump(notices, int(left_ms)) < 0)
            return -1;
    }
}

// One order at a time, each right after another client's visit: the time
// from each finish record to its committed row, sorted (microseconds).
std::vector<int64_t> one_in_flight(HUBTEST_PEER *sender, HUBTEST_PEER *other, HUBTEST_PEER *notices, int first_no,
                                   int count)
{
    // Holds only orders whose row was seen, so it can be shorter than count.
    std::vector<int64_t> us;
    for (int i = 0; i < count; i++) {
        int no = first_no + i;
        HUBTEST_send(other, visit_frame());
        HUBTEST_send(sender, HUBBENCH_cod_frame(ZV_COD_ORDER_START, no, 0, "", 0));
        for (int item = 1; item <= 3; item++)
            HUBTEST_send(sender, HUBBENCH_cod_frame(ZV_COD_ORDER_ITEM, no, item, "ITEM", 100));
        HUBTEST_send(sender, HUBBENCH_cod_frame(ZV_COD_ORDER_TOTAL, no, 0, "", 300));
        // Taken before the send, so the time spent handing over the finish record is part of the
        // figure.
        int64_t finished = now_us();
        HUBTEST_send(sender, HUBBENCH_cod_frame(ZV_COD_ORDER_FINISH, no, 0, "", 0));
        // Going on after a missing notice would be wrong: if it came late, it would be taken for
        // the commit of the next order.
        if (wait_order_commit(notices, 5000) != 0)
            break;
        us.push_back(now_us() - finished);
        usleep(20 * 1000); // the lane between two orders
    }
    // The caller picks percentiles by index and relies on this order.
    std::sort(us.begin(), us.end());
    return us;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Done before the hub starts zvdata, and needed by the read-only connections below too, since
    // those do not create a missing file.
    if (ZVDB_schema_create_file(DB) != 0)
        return 1;
    TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + DB + "\n");
    HUBTEST_HUB hub;
    if (HUBTEST_hub_start(&hub, "start = " + std::string(ZVTEST_program("zvdata")) + "\n") != 0 ||
        !HUBTEST_hub_ready(&hub) || !HUBTEST_hub_registered(&hub, "zvdata")) {
        std::fprintf(stderr, "hub or zvdata did not start\n%s", HUBTEST_hub_log(&hub).c_str());
        return 1;
    }
    HUBTEST_PEER sender, notices;
    // Only the notices connection registers, for the database changes; the sender just writes.
    // Waiting until the hub lists "bench" keeps the first commits from passing before anyone
    // listens.
    if (HUBTEST_peer_tcp(&sender, 10162) != 0 || HUBTEST_peer_tcp(&notices, 10162) != 0 ||
        HUBTEST_register(&notices, "bench", 0, ZV_ID_DATABASE) != 0 || !HUBTEST_hub_registered(&hub, "bench")) {
        std::fprintf(stderr, "cannot reach the hub\n");
        return 1;
    }

    // The reader: today's visits every 5 s on its own connection.
    std::atomic<bool> stop{false};
    // Written by the reader thread and printed by the main thread, hence atomic.
    std::atomic<int> reads{0}, lock_failures{0};
    std::thread reader([&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(DB, &db, SQLITE_OPEN_READONLY, nullptr);
        // A read waits up to 2 s for a lock before it fails, so only longer blocking, or another
        // SQL error, raises lock_failures.
        sqlite3_busy_timeout(db, 2000);
        while (!stop) {
            if (count(db, "SELECT count(*) FROM visit_tbl v JOIN event_tbl e ON e.visit_id = v.id "
                          "WHERE v.begin_time >= date('now');") < 0)
                lock_failures++;
            reads++;
            // The 5 s pause is cut into 50 naps of 100 ms so that a stop request is noticed within
            // about one nap.
            for (int i = 0; i < 50 && !stop; i++)
                usleep(100 * 1000);
        }
        sqlite3_close(db);
    });

    std::map<int, int64_t> finished_at; // order number -> finish sent (ms)
    std::vector<int64_t> latencies;
    int orders = 0, visits = 0;
    // Handles notices for at least ms milliseconds, then goes on as long as the connection keeps
    // delivering. With 0 it still takes what is already there. A commit is timed when its notice
    // is handled here, so a wait behind the main thread's own sends counts as latency.
    auto drain_notices = [&](int ms) {
        int64_t end = now_ms() + ms;
        do {
            while (!notices.frames.empty()) {
                std::string f = notices.frames.front();
                notices.frames.pop_front();
                notices.raw.clear(); // only frames are looked at
                ZV_DB_CHANGE d;
                std::string data = HUBTEST_data(f);
                // The check for an empty finished_at also protects the begin() below, which needs
                // at least one waiting order.
                if (zvwire_db_change_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &d) != 0 ||
                    d.op != ZV_DB_INSERT || std::strcmp(d.tbl_name, "order_tbl") != 0 || finished_at.empty())
                    continue;
                // Orders commit in the order they finish.
                latencies.push_back(now_ms() - finished_at.begin()->second);
                finished_at.erase(finished_at.begin());
            }
        } while (HUBTEST_pump(&notices, int(std::max<int64_t>(0, std::min<int64_t>(5, end - now_ms())))) > 0 ||
                 now_ms() < end);
    };

    int64_t start = now_ms();
    for (int s = 0; s < seconds; s++) {
        int64_t second_end = start + (s + 1) * 1000;
        for (int i = 0; i < 50; i++) {
            // Numbers run on from 1 without reuse, and the single-order phase continues after the
            // last one, so each key in finished_at is unique and the lowest is the oldest.
            int no = ++orders;
            HUBTEST_send(&sender, HUBBENCH_cod_frame(ZV_COD_ORDER_START, no, 0, "", 0));
            for (int item = 1; item <= 10; item++)
                HUBTEST_send(&sender, HUBBENCH_cod_frame(ZV_COD_ORDER_ITEM, no, item, "ITEM", 100));
            HUBTEST_send(&sender, HUBBENCH_cod_frame(ZV_COD_ORDER_TOTAL, no, 0, "", 1000));
            finished_at[no] = now_ms();
            HUBTEST_send(&sender, HUBBENCH_cod_frame(ZV_COD_ORDER_FINISH, no, 0, "", 0));
            HUBTEST_send(&sender, visit_frame());
            visits++;
            drain_notices(0);
            // Slots are counted from the common start, 20 ms each: for s = 2 and i = 4 the next
            // one is due at start + 2100 ms. A late round therefore does not shift the later ones;
            // they follow without a pause until the schedule is met again.
            int64_t next = start + s * 1000 + (i + 1) * 20;
            if (next > now_ms())
                drain_notices((int)(next - now_ms()));
        }
        if (second_end > now_ms())
            drain_notices((int)(second_end - now_ms()));
    }
    // Gives the last orders 3 s to be committed. Those still without a notice add no latency.
    drain_notices(3000);
    // The reader is ended before the next phase, so its queries do not disturb the single orders.
    stop = true;
    reader.join();

    HUBTEST_PEER other;
    std::vector<int64_t> single;
    if (HUBTEST_peer_tcp(&other, 10162) == 0) {
        // A leftover order notice from the load would otherwise pass for the commit of the first
        // single order.
        notices.frames.clear();
        single = one_in_flight(&sender, &other, &notices, orders + 1, 200);
        orders += (int)single.size();
        visits += (int)single.size();
    }

    sqlite3 *db = nullptr;
    sqlite3_open_v2(DB, &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    long stored_orders = count(db, "SELECT count(*) FROM order_tbl;");
    long stored_items = count(db, "SELECT count(*) FROM orderItem_tbl;");
    long stored_visits = count(db, "SELECT count(*) FROM visit_tbl;");
    sqlite3_close(db);
    std::sort(latencies.begin(), latencies.end());
    // With 3000 latencies the index is 3000 * 99 / 100 = 2970, which leaves 29 larger values above
    // it. -1 means that no commit was seen.
    int64_t p99 = latencies.empty() ? -1 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("sent: %d orders of 10 items, %d visits in %d s\n", orders, visits, seconds);
    std::printf("stored: %ld orders, %ld items, %ld visits; lost: %ld orders, %ld visits\n", stored_orders,
                stored_items, stored_visits, orders - stored_orders, visits - stored_visits);
    std::printf("reader: %d reads, %d lock failures\n", reads.load(), lock_failures.load());
    std::printf("finish to commit: p99 %lld ms over %zu orders (target: nothing lost, no lock failure, p99 < 50 ms)\n",
                (long long)p99, latencies.size());
    // Turns the sorted microseconds into milliseconds; with 200 orders, q = 99 picks index 198.
    auto pct = [&](int q) {
        return single.empty() ? -1.0 : single[std::min(single.size() - 1, single.size() * q / 100)] / 1000.0;
    };
    std::printf("one order in flight after another client's visit: p50 %.2f ms, p99 %.2f ms over %zu orders "
                "(target: p99 < 5 ms)\n",
                pct(50), pct(99), single.size());
    return 0;
}
