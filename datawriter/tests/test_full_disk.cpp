// The data writer on a disk that fills up: the database lives on a small
// tmpfs of the test's own mount namespace, a filler file takes the rest of
// the space, and every COMMIT fails until the filler is removed. Nothing
// finished may be lost: the orders and visits wait in memory and the retry
// timer stores them once there is room again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "db/schema.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "support/pump.h"
#include "zvdata.h"

namespace {

const char DIR[] = "/tmp/fulldisk";
const char FILLER[] = "/tmp/fulldisk/filler";

ZV_COD cod(int type, int order_no, const char *mnemonic = "", int price = 0, int item_id = 0)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.qty = 1;
    c.price = price;
    c.item_id = item_id;
    std::snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
    return c;
}

// Writes until the file system refuses; true when it is full.
bool fill_disk()
{
    FILE *f = fopen(FILLER, "w");
    if (!f)
        return false;
    std::vector<char> block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    bool full = errno == ENOSPC;
    fclose(f);
    return full;
}

class FullDisk : public ::testing::Test {
protected:
    ZVDATA *zd = nullptr;
    ZV_SQL reader{};
    std::string db = std::string(DIR) + "/data.sqlite3";

    void SetUp() override
    {
        debug_mode = 1;
        mkdir(DIR, 0755);
        ASSERT_EQ(0, mount("fulldisk", DIR, "tmpfs", 0, "size=2m")) << strerror(errno);
        ASSERT_EQ(0, ZVDB_schema_create_file(db.c_str()));
        ASSERT_NE(nullptr, ZV_SQL_constructor(&reader, db.c_str()));
        zd = new ZVDATA{};
        zd->srv = ITC_initialize();
        ASSERT_NE(nullptr, zd->srv);
        ASSERT_NE(nullptr, ZV_SQL_constructor(&zd->sql, db.c_str()));
        ZV_SQL_busy_timeout(&zd->sql, ZVDATA_BUSY_TIMEOUT_MS);
    }
    void TearDown() override
    {
        ZVDATA_free_orders(zd);
        ZVDATA_free_backlog(zd);
        ZV_SQL_destructor(&zd->sql);
        delete zd;
        ZV_SQL_destructor(&reader);
        umount2(DIR, MNT_DETACH);
    }
    // One value of a query on the test's own connection, as text.
    std::string scalar(const char *fmt, const char *arg)
    {
        std::string out;
        auto cb = [](void *user, int, char **values, char **) -> int {
            *static_cast<std::string *>(user) = values[0] ? values[0] : "NULL";
            return 0;
        };
        ZV_SQL_query(&reader, cb, &out, fmt, arg);
        return out;
    }
    std::string count(const char *table) { return scalar("SELECT count(*) FROM %s;", table); }
    void send(const ZV_COD &c) { ZVDATA_get_order(zd, &c); }
};

TEST_F(FullDisk, OrdersAndVisitsFinishedWhileTheDiskIsFullAreStoredOnceThereIsRoom)
{
    // Some rows first, so the database has its pages and its log.
    send(cod(ZV_COD_ORDER_START, 1));
    send(cod(ZV_COD_ORDER_ITEM, 1, "WARMUP", 100, 1));
    send(cod(ZV_COD_ORDER_FINISH, 1));
    ASSERT_EQ("1", count("order_tbl"));

    ASSERT_TRUE(fill_disk());
    const int orders = 40, visits = 10;
    struct timeval now;
    TIMEVAL_now(&now);
    ::testing::internal::CaptureStderr();
    for (int no = 2; no < 2 + orders; no++) {
        send(cod(ZV_COD_ORDER_START, no));
        for (int id = 1; id <= 3; id++) {
            char code[32];
            std::snprintf(code, sizeof code, "ITEM%02d_%d", no, id); // new POS codes: more to write
            send(cod(ZV_COD_ORDER_ITEM, no, code, 100, id));
        }
        send(cod(ZV_COD_ORDER_TOTAL, no, "", 300));
        send(cod(ZV_COD_ORDER_FINISH, no));
        if (no == 5)
            send(cod(ZV_COD_ORDER_TENDER, no, "", 500)); // reaches the order that waits
    }
    for (int v = 0; v < visits; v++) {
        ZV_ORX_ORDER_EVENT r = {};
        r.event[ZV_ORX_ORDER].on = now;
        r.event[ZV_ORX_ORDER].on.tv_sec -= 100 - v;
        r.event[ZV_ORX_ORDER].off = r.event[ZV_ORX_ORDER].on;
        r.event[ZV_ORX_ORDER].off.tv_sec += 5;
        ZVDATA_process_orx(zd, &r);
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(std::string::npos, log.find("kept in memory")) << log;
    EXPECT_EQ("1", count("order_tbl")); // the disk really refused them
    EXPECT_EQ("0", count("visit_tbl"));
    ASSERT_NE(nullptr, zd->retry_timer);

    ASSERT_EQ(0, unlink(FILLER));
    ASSERT_TRUE(ZVTEST_pump_until([&] { return count("visit_tbl") == std::to_string(visits); }, 30))
        << count("order_tbl") << " orders, " << count("visit_tbl") << " visits";
    EXPECT_EQ(std::to_string(1 + orders), count("order_tbl"));
    EXPECT_EQ(std::to_string(1 + 3 * orders), count("orderItem_tbl"));
    EXPECT_EQ(nullptr, zd->retry_timer);
    EXPECT_EQ("5", scalar("SELECT group_concat(order_no) FROM order_tbl WHERE amt_tendered = %s;", "500"));
}

} // namespace
