// A rush through the hub: 2,000 orders of five items sent within 0.1 s to the
// real zvdata, which is held still (SIGSTOP) for the first second, as a busy
// database lock or a slow fsync would hold it. The hub runs as a daemon
// would, with zvdata as its supervised program, in a private namespace.
// Prints orders sent and stored and the hub's peak memory; target: all
// stored, the hub under 64 MB. Needs root (namespace).
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "db/schema.h"
#include "hub_bench.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/threadstat.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

int64_t now_ms() { return TESTCLOCK_now_ms(); }

const char kDb[] = "/var/zv/data.sqlite3";
constexpr int kOrders = 2000;
constexpr int kItems = 5;
constexpr int kStallMs = 1000;

// One whole order: start, the items, total, finish.
std::string order_frames(int order_no)
{
    std::string out = HUBBENCH_cod_frame(ZV_COD_ORDER_START, order_no, 0, "", 0);
    for (int item = 1; item <= kItems; ++item)
        out += HUBBENCH_cod_frame(ZV_COD_ORDER_ITEM, order_no, item, "ITEM", 100);
    out += HUBBENCH_cod_frame(ZV_COD_ORDER_TOTAL, order_no, 0, "", kItems * 100);
    return out + HUBBENCH_cod_frame(ZV_COD_ORDER_FINISH, order_no, 0, "", 0);
}

// Orders stored, all of them or those of one number.
long stored_orders(int order_no = 0)
{
    sqlite3 *db = nullptr;
    long n = -1;
    std::string sql = "SELECT count(*) FROM order_tbl" +
                      (order_no ? " WHERE order_no = " + std::to_string(order_no) : std::string()) + ";";
    if (sqlite3_open_v2(kDb, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}
// The process id of the running program of that name, 0 when none.
pid_t find_program(const char *name)
{
    DIR *d = opendir("/proc");
    pid_t found = 0;
    for (dirent *e; d && (e = readdir(d)) && !found;) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string comm = TESTFILE_read("/proc/" + std::to_string(pid) + "/comm");
        if (comm == std::string(name) + "\n")
            found = pid;
    }
    if (d)
        closedir(d);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    if (ZVDB_schema_create_file(kDb) != 0)
        return 1;
    TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + kDb + "\n");
    pid_t hub = HUBBENCH_start_daemon("start = " + ZVTEST_program("zvdata") + "\n");

    // zvdata is up once an order is stored: warm-up orders until one is.
    HUBTEST_PEER sender;
    if (HUBTEST_peer_tcp(&sender, 10162) != 0 || HUBTEST_register(&sender, "bench", 0, 0) != 0) {
        std::fprintf(stderr, "cannot reach the hub\n");
        kill(hub, SIGTERM);
        return 1;
    }
    int warm = 0;
    bool up = TESTCLOCK_wait_until(
        [&] {
            HUBTEST_send(&sender, order_frames(100000 + ++warm));
            return stored_orders() > 0;
        },
        20000, 50);
    // The last warm-up order stored, so are those before it.
    const int last_warm = 100000 + ++warm;
    HUBTEST_send(&sender, order_frames(last_warm));
    if (!up || !TESTCLOCK_wait_until([&] { return stored_orders(last_warm) > 0; }, 20000)) {
        std::fprintf(stderr, "zvdata stored no order\n");
        kill(hub, SIGTERM);
        return 1;
    }
    long before = stored_orders();
    pid_t zvdata = find_program("zvdata");

    // The rush: 2,000 orders in ten slices 10 ms apart, zvdata held still.
    if (zvdata > 0)
        kill(zvdata, SIGSTOP);
    int64_t start = now_ms();
    for (int slice = 0; slice < 10; ++slice) {
        std::string bytes;
        for (int i = 0; i < kOrders / 10; ++i)
            bytes += order_frames(1 + slice * (kOrders / 10) + i);
        HUBTEST_send(&sender, bytes);
        int64_t next = start + (slice + 1) * 10;
        if (next > now_ms())
            usleep(static_cast<useconds_t>((next - now_ms()) * 1000));
    }
    int64_t sent_ms = now_ms() - start;
    usleep(static_cast<useconds_t>(std::max<int64_t>(0, kStallMs - (now_ms() - start)) * 1000));
    if (zvdata > 0)
        kill(zvdata, SIGCONT);

    // Stored: every order, or what there is after a minute.
    long stored = 0;
    TESTCLOCK_wait_until([&] { return (stored = stored_orders() - before) >= kOrders; }, 60000, 200);
    std::printf("burst: %d orders of %d items sent in %lld ms; zvdata %s for %d ms\n", kOrders, kItems,
                (long long)sent_ms, zvdata > 0 ? "held still" : "NOT FOUND, not held", kStallMs);
    std::printf("stored: %ld orders, lost: %ld (target: none lost)\n", stored, kOrders - stored);
    std::printf("hub peak memory: %.1f MB (target: under 64 MB)\n", THREADSTAT_peak_kb_of(hub) / 1024.0);
    kill(hub, SIGTERM);
    return 0;
}
