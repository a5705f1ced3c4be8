/*
 * Runs the display program as a child process and plays the hub it connects to. A test calls
 * prepare_root for the files and then start; after that send_cod and send_trip push frames over
 * the accepted connection, and next_screen waits for a dumped picture that fits. The destructor
 * ends the child and clears away the listener and the dumps. The free functions at the end make
 * JPEG files and fill the promotion database.
 */
#include "kopatest.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "runtime/zvmsg.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

double wall_now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

void Kopa::prepare_root(const std::string &conf)
{
    mkdir("/home/zv/fonts", 0755);
    // Parents stand before their children because mkdir makes one level at a time. Directories
    // that exist already just make it fail, which is ignored, so a test may call this more than
    // once.
    for (const char *d : {"/home/zv/images", "/home/zv/images/items", "/home/zv/images/vorm", "/home/zv/images/pops",
                          "/home/zv/images/suggest", "/home/zv/images/system"})
        mkdir(d, 0755);
    // symlink does not replace an existing name: a font file already there stays as it is.
    symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/home/zv/fonts/charterb.ttf");
    std::string out;
    // An existing database is kept with its contents; zvdbinit runs only when there is none.
    if (access("/var/zv/data.sqlite3", F_OK) != 0 &&
        CHILD_run({ZVTEST_program("zvdbinit"), "/var/zv/data.sqlite3"}, &out, 30000, {.merge_stderr = true}) != 0)
        fprintf(stderr, "zvdbinit failed: %s\n", out.c_str());
    TESTFILE_write("/home/zv/zv.conf", conf);
}

bool Kopa::start(const std::vector<std::string> &args)
{
    if (!dump_dir.empty())
        mkdir(dump_dir.c_str(), 0755);
    if (own_hub) {
        // The port must be listening before the child starts, or its first attempt to connect
        // could be turned away.
        listen_fd = HUBTEST_listen_tcp(10162);
        if (listen_fd < 0)
            return false;
    }
    std::vector<std::string> argv = {ZVTEST_program("zvkopa_ng"), "--dfb:system=dummy", "--dfb:mode=1024x768"};
    argv.insert(argv.end(), args.begin(), args.end());
    CHILD_OPTIONS opt = {.env = {"ZVROOT=/home/zv"}, .merge_stderr = true};
    if (!dump_dir.empty())
        opt.env.push_back("ZV_SCREEN_DUMP=" + dump_dir);
    if (CHILD_start(&proc, argv, opt) != 0)
        return false;
    // With a real hub, true means only that the child was started. Otherwise the child has 20 s to
    // connect.
    return !own_hub || HUBTEST_peer_accept(&hub, listen_fd, 20000) == 0;
}

int Kopa::stop() { return CHILD_stop(&proc); }

std::string Kopa::log() { return CHILD_text(&proc); }

bool Kopa::wait_log(const std::string &text, int timeout_ms) { return CHILD_wait_text(&proc, text, timeout_ms); }

void Kopa::send_cod(int flags, int kind, int order_no, int item_id, int qty, int price, const char *mnemonic)
{
    ZV_COD c;
    // Fields not set below go out as zero instead of whatever was on the stack.
    memset(&c, 0, sizeof c);
    c.type = kind;
    c.order_no = order_no;
    c.item_id = item_id;
    c.qty = qty;
    c.price = price;
    // A mnemonic too long for the field is cut, and the result is still terminated.
    snprintf(c.mnemonic, sizeof c.mnemonic, "%s", mnemonic);
    HUBTEST_send(&hub, HUBTEST_cod_frame(flags, c, "test"));
}

void Kopa::send_trip(int code) { HUBTEST_send(&hub, HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, code, "test")); }

bool Kopa::next_screen(Screen *out, int timeout_ms, const std::function<bool(const Screen &)> &pred)
{
    // dumps took its directory when the Kopa was made; a test may have changed dump_dir since, so
    // it is handed over again on each call.
    dumps.dir = dump_dir;
    return dumps.next_screen(out, timeout_ms, pred);
}

Kopa::~Kopa()
{
    // The child has to be gone before its dump directory is removed, or it could still be writing
    // there.
    CHILD_stop(&proc);
    if (listen_fd >= 0)
        close(listen_fd);
    if (!dump_dir.empty())
        std::filesystem::remove_all(dump_dir);
}

bool write_jpeg(const std::string &path, int w, int h, int r, int g, int b, bool progressive)
{
    return SCREENFILE_write_jpeg(path, w, h, r, g, b, progressive);
}

int run_sql(const char *path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK)
        return 1;
    char *err = nullptr;
    // Execution stops at the first failing statement. Those before it stay in effect, unless the
    // script itself opened a transaction.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (err) {
        fprintf(stderr, "sql: %s\n", err);
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}

int fill_head_office_promotion(const char *db, int binder_id, int graphic_id, double duration_sec)
{
    // 10957 days lie between 1970-01-01 and 2000-01-01: a clock of 946771200 s is day 10958, which
    // gives 1, that is 2000-01-02.
    long today = (long)(time(nullptr) / 86400) - 10957; // days since 2000-01-01 (UTC)
    std::ostringstream sql;
    // The ids have to agree from row to row: device 42 is in market 9, market 9 is bound to
    // promotion 1, and promotion 1 to day part 4, whose time runs from 0 to 86400000000, 24 hours
    // in microseconds. Changing one id alone breaks the chain.
    sql << "INSERT INTO int_registry_tbl (key, val) VALUES ('device_id', 42);"
        << "INSERT INTO promotion_tbl (id, title, priority, begin_date, end_date) VALUES (1, 'p', 1, " << today - 1
        << ", " << today + 1 << ");"
        << "INSERT INTO scheduleTime_tbl (id, dayPartLabel_id, begin_time, end_time) VALUES (1, 4, 0, 86400000000);"
        << "INSERT INTO promotion_dayPartLabel_binder_tbl (id, promotion_id, dayPartLabel_id) VALUES (1, 1, 4);"
        << "INSERT INTO promotion_pop_binder_tbl (id, promotion_id, landscape_graphic_id, portrait_graphic_id, "
           "duration_sec) VALUES ("
        << binder_id << ", 1, " << graphic_id << ", NULL, " << duration_sec << ");"
        << "INSERT INTO promotion_market_binder_tbl (id, promotion_id, market_id) VALUES (1, 1, 9);"
        << "INSERT INTO market_device_binder_tbl (id, market_id, device_id) VALUES (1, 9, 42);";
    return run_sql(db, sql.str());
}
