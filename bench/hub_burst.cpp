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
#include "support/hubsys.h"
#include "support/nsmain.h"

using hubsys::now_ms;
using hubsys::Peer;

namespace {

const char kDb[] = "/var/zv/data.sqlite3";
constexpr int kOrders = 2000;
constexpr int kItems = 5;
constexpr int kStallMs = 1000;

std::vector<uint8_t> cod_frame(int type, int order_no, int item, const char *text, int price)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.item_id = item;
    c.qty = 1;
    c.price = price;
    std::snprintf(c.mnemonic, sizeof c.mnemonic, "%s", text);
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&c, data);
    return hubsys::frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "bench", data, sizeof data);
}

// One whole order: start, the items, total, finish.
std::vector<uint8_t> order_frames(int order_no)
{
    std::vector<uint8_t> out;
    auto add = [&](const std::vector<uint8_t> &f) { out.insert(out.end(), f.begin(), f.end()); };
    add(cod_frame(ZV_COD_ORDER_START, order_no, 0, "", 0));
    for (int item = 1; item <= kItems; ++item)
        add(cod_frame(ZV_COD_ORDER_ITEM, order_no, item, "ITEM", 100));
    add(cod_frame(ZV_COD_ORDER_TOTAL, order_no, 0, "", kItems * 100));
    add(cod_frame(ZV_COD_ORDER_FINISH, order_no, 0, "", 0));
    return out;
}

long stored_orders()
{
    sqlite3 *db = nullptr;
    long n = -1;
    if (sqlite3_open_v2(kDb, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM order_tbl;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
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
        std::string comm = hubsys::read_text("/proc/" + std::to_string(pid) + "/comm");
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
    hubsys::write_text("/var/zv/zvdata.conf", std::string("database_file = ") + kDb + "\n");
    pid_t hub = HUBBENCH_start_daemon("start = " + std::string(ZV_BINARY_DIR) + "/bin/zvdata\n");

    // zvdata is up once an order is stored: warm-up orders until one is.
    Peer sender = Peer::tcp(10162);
    sender.reg("bench", 0, 0);
    int warm = 0;
    bool up = hubsys::eventually(
        [&] {
            auto o = order_frames(100000 + ++warm);
            sender.send_bytes(o.data(), o.size());
            return stored_orders() > 0;
        },
        20000);
    if (!up) {
        std::fprintf(stderr, "zvdata stored no order\n");
        kill(hub, SIGTERM);
        return 1;
    }
    usleep(1000 * 1000); // the last warm-up orders settle
    long before = stored_orders();
    pid_t zvdata = find_program("zvdata");

    // The rush: 2,000 orders in ten slices 10 ms apart, zvdata held still.
    if (zvdata > 0)
        kill(zvdata, SIGSTOP);
    int64_t start = now_ms();
    for (int slice = 0; slice < 10; ++slice) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kOrders / 10; ++i) {
            auto o = order_frames(1 + slice * (kOrders / 10) + i);
            bytes.insert(bytes.end(), o.begin(), o.end());
        }
        sender.send_bytes(bytes.data(), bytes.size());
        int64_t next = start + (slice + 1) * 10;
        if (next > now_ms())
            usleep(static_cast<useconds_t>((next - now_ms()) * 1000));
    }
    int64_t sent_ms = now_ms() - start;
    usleep(static_cast<useconds_t>(std::max<int64_t>(0, kStallMs - (now_ms() - start)) * 1000));
    if (zvdata > 0)
        kill(zvdata, SIGCONT);

    // Stored: wait until the count stops growing for 10 s.
    long stored = 0, last = -1;
    int64_t changed = now_ms();
    while (now_ms() - changed < 10000 && stored < kOrders) {
        stored = stored_orders() - before;
        if (stored != last) {
            last = stored;
            changed = now_ms();
        }
        usleep(200 * 1000);
    }
    std::printf("burst: %d orders of %d items sent in %lld ms; zvdata %s for %d ms\n", kOrders, kItems,
                (long long)sent_ms, zvdata > 0 ? "held still" : "NOT FOUND, not held", kStallMs);
    std::printf("stored: %ld orders, lost: %ld (target: none lost)\n", stored, kOrders - stored);
    std::printf("hub peak memory: %.1f MB (target: under 64 MB)\n", HUBBENCH_peak_kb(hub) / 1024.0);
    kill(hub, SIGTERM);
    return 0;
}
