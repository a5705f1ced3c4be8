// zvdata: the order and visit data writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/init.h"
#include "runtime/zvprog.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

const char VERSION[] = "2011-12-16_18:25:46";
const char DEFAULT_CONFIG[] = "/var/zv/zvdata.conf";
const char DEFAULT_DATABASE[] = "/var/zv/data.sqlite3";

// Heap memory from INIT_path() or strdup(), kept outside ZVDATA and released by
// free_database_path() at exit. It stays null when the configuration cannot be read, and free()
// accepts that.
char *database_path; // the database file, from the configuration

void free_database_path(void *) { free(database_path); }

const ZVPROG_SPEC SPEC = {
    .name = "zvdata",
    .version = VERSION,
    .version_line = "%s version %s\n",
    .optstring = ":dvc:",
    .std = ZVPROG_STD_DVC,
    .flags = ZVPROG_IGNORE_NO_OPERAND,
    .usage = " Usage:\n %s [-d] [-v]\n \t-d  (turn debug on)\n \t-c filename (specify alternate zv.conf file)\n"
             " \t-v  (display verson)\n",
    .option = nullptr,
};

// Reads the configuration. 0, or -1 when the program must not start.
int read_config(const char *config, char **database, ZVDATA *zd)
{
    if (ZVPROG_config_arg())
        ERRLOG_REPORT("using arg config file \"%s\"", config);
    CFG_DICT dict;
    if (!CFG_DICT_constructor(&dict, config)) {
        ERRLOG_REPORT_ERRNO("CFG_DICT_create(\"%s\") failed.", config);
        return -1;
    }
    // From here a failure is carried in rc rather than returned at once, so the dictionary is
    // destroyed on both outcomes.
    int rc = 0;
    const char *file = CFG_DICT_query_single(&dict, "database_file");
    if (file) {
        *database = INIT_path(file, "");
        ERRLOG_REPORT("using config database_file = \"%s\"", *database);
    } else {
        *database = strdup(DEFAULT_DATABASE);
    }
    // The presence of the key picks the mode, not its value: even 0 makes finished orders open the
    // impression windows, while without the key visits do. With 10, an order begun at 10:00:15
    // opens its window at 10:00:05.
    if (CFG_DICT_query_last(&dict, "pos_greet_time")) {
        double seconds = 0;
        // A value that cannot be read stops the start, since going on would silently fall back to
        // visit windows.
        if (CFG_DICT_query_last_dbl(&dict, &seconds, 0, "pos_greet_time") != 0) {
            ERRLOG_REPORT("ERROR: CFG_DICT_query_last_dbl() failed.");
            rc = -1;
        } else {
            zd->have_greet_time = 1;
            TIMEVAL_from_double(&zd->pos_greet_time, seconds);
            ERRLOG_DEBUG("Using pos_greet_time= %g seconds", seconds);
        }
    }
    CFG_DICT_destructor(&dict);
    return rc;
}

// ZVDATA_db_update_hook() reads this flag and sends no change notices until it is set.
void on_connect(void *user)
{
    static_cast<ZVDATA *>(user)->connected = 1;
    ERRLOG_DEBUG("Connected to zvserver.");
}

// Lines sent during the gap are missed, so orders still being entered lose their whole mark and
// need a complete list before they can be stored.
void on_disconnect(void *user)
{
    static_cast<ZVDATA *>(user)->connected = 0;
    ZVDATA_link_lost(static_cast<ZVDATA *>(user));
    ERRLOG_DEBUG("Disconnected from zvserver.");
}

// Fills h and returns the bytes behind the header; the callers pass h.len on as the payload's
// size.
const uint8_t *payload(const unsigned char *msg, ZV_HDR *h)
{
    zvwire_hdr_decode(msg, h);
    return msg + ZV_HDR_SIZE;
}

void on_cod(const unsigned char *msg, void *user)
{
    ZV_HDR h;
    const uint8_t *data = payload(msg, &h);
    ZV_COD cod;
    if (zvwire_cod_decode(data, (size_t)h.len, &cod) != 0) {
        ERRLOG_REPORT("COD message of %d bytes dropped.", h.len);
        return;
    }
    ZVDATA_get_order(static_cast<ZVDATA *>(user), &cod);
}

void on_promo(const unsigned char *msg, void *user)
{
    ZV_HDR h;
    const uint8_t *data = payload(msg, &h);
    ZV_PROMO promo;
    if (zvwire_promo_decode(data, (size_t)h.len, &promo) != 0) {
        ERRLOG_REPORT("PROMO message of %d bytes dropped.", h.len);
        return;
    }
    ZVDATA_process_promo(static_cast<ZVDATA *>(user), &promo);
}

void on_orx(const unsigned char *msg, void *user)
{
    ZV_HDR h;
    const uint8_t *data = payload(msg, &h);
    ZV_ORX_ORDER_EVENT report;
    if (zvwire_orx_decode(data, (size_t)h.len, &report) != 0) {
        ERRLOG_REPORT("VEHICLE message of %d bytes dropped.", h.len);
        return;
    }
    ZVDATA_process_orx(static_cast<ZVDATA *>(user), &report);
}

// Deletes the ZVDATA that close_database() and close_hub() still use, so it has to run after both.
void free_zvdata(void *arg)
{
    ZVDATA *zd = static_cast<ZVDATA *>(arg);
    ZVDATA_free_orders(zd);
    ZVDATA_free_impressions(zd);
    delete zd;
}

// The backlog writes through zd->sql and marks open orders as stored, so it is emptied while both
// still exist.
void close_database(void *arg)
{
    ZVDATA *zd = static_cast<ZVDATA *>(arg);
    ZVDATA_free_backlog(zd); // one last try to store what waits
    ZV_SQL_destructor(&zd->sql);
}

void close_hub(void *arg) { ZVCLIENT_destructor(&static_cast<ZVDATA *>(arg)->client); }

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    // SIGPIPE stays ignored: a broken hub link is a disconnect, not an end.
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;

    auto *zd = new ZVDATA{};
    zd->srv = ZVPROG_server();
    ZVPROG_at_exit(free_zvdata, zd);
    const char *config = ZVPROG_config_arg() ? ZVPROG_config_arg() : DEFAULT_CONFIG;
    // Registered ahead of read_config(), which can fail on pos_greet_time after it has already
    // allocated the path.
    ZVPROG_at_exit(free_database_path, nullptr);
    if (read_config(config, &database_path, zd) != 0)
        return ZVPROG_exit(1);
    if (!ZV_SQL_constructor(&zd->sql, database_path)) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
        return ZVPROG_exit(1);
    }
    // Registered only once the database is open, so a failed constructor is not followed by the
    // destructor.
    ZVPROG_at_exit(close_database, zd);
    ZV_SQL_busy_timeout(&zd->sql, ZVDATA_BUSY_TIMEOUT_MS);
    // Set before the hub client exists; the hook checks connected first and so does not touch the
    // client too early.
    ZV_SQL_set_change_handler(&zd->sql, ZVDATA_db_update_hook, zd);
    if (!ZVCLIENT_constructor(&zd->client, "zvdata", "127.0.0.1", 10162, on_connect, on_disconnect, zd)) {
        ERRLOG_REPORT("ZVCLIENT_constructor() failed.");
        return ZVPROG_exit(1);
    }
    ZVPROG_at_exit(close_hub, zd);
    ZVCLIENT_subscribe(&zd->client, ZV_ID_RPORT, ZV_MSG_COD, on_cod, zd);
    ZVCLIENT_subscribe(&zd->client, ZV_ID_KOPA, ZV_MSG_PROMO, on_promo, zd);
    ZVCLIENT_subscribe(&zd->client, ZV_ID_ORX, ZV_MSG_ORX, on_orx, zd);
    return ZVPROG_run();
}
