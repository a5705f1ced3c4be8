// zvdata: the order and visit data writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/init.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

const char VERSION[] = "2011-12-16_18:25:46";
const char DEFAULT_CONFIG[] = "/var/zv/zvdata.conf";
const char DEFAULT_DATABASE[] = "/var/zv/data.sqlite3";

struct Options {
    const char *config = DEFAULT_CONFIG;
    bool config_given = false;
};

// 0 to run, 1 after -v, 2 after a bad option.
int parse_options(int argc, char **argv, Options *o)
{
    bool bad = false;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, ":dvc:")) != -1) {
        switch (c) {
        case 'd':
            debug_mode = 1;
            break;
        case 'v':
            std::printf("zvdata version %s\n", VERSION);
            return 1;
        case 'c':
            o->config = optarg;
            o->config_given = true;
            break;
        case ':':
            break; // -c without its file name is ignored
        default:
            std::fprintf(stderr, "Unrecognized option: -%c\n", optopt);
            bad = true;
        }
    }
    if (bad) {
        std::fprintf(stderr,
                     " Usage:\n %s [-d] [-v]\n \t-d  (turn debug on)\n \t-c filename (specify alternate zv.conf file)\n"
                     " \t-v  (display verson)\n",
                     argv[0]);
        return 2;
    }
    return 0;
}

// Reads the configuration. 0, or -1 when the program must not start.
int read_config(const Options *o, char **database, ZVDATA *zd)
{
    if (o->config_given)
        ERRLOG_REPORT("using arg config file \"%s\"", o->config);
    CFG_DICT dict;
    if (!CFG_DICT_constructor(&dict, o->config)) {
        ERRLOG_REPORT_ERRNO("CFG_DICT_create(\"%s\") failed.", o->config);
        return -1;
    }
    int rc = 0;
    const char *file = CFG_DICT_query_single(&dict, "database_file");
    if (file) {
        *database = INIT_path(file, "");
        ERRLOG_REPORT("using config database_file = \"%s\"", *database);
    } else {
        *database = strdup(DEFAULT_DATABASE);
    }
    if (CFG_DICT_query_last(&dict, "pos_greet_time")) {
        double seconds = 0;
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

int on_stop_signal(void *) { return 1; }

void on_connect(void *user)
{
    static_cast<ZVDATA *>(user)->connected = 1;
    ERRLOG_DEBUG("Connected to zvserver.");
}

void on_disconnect(void *user)
{
    static_cast<ZVDATA *>(user)->connected = 0;
    ZVDATA_link_lost(static_cast<ZVDATA *>(user));
    ERRLOG_DEBUG("Disconnected from zvserver.");
}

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

} // namespace

int main(int argc, char **argv)
{
    Options opts;
    int rc = parse_options(argc, argv, &opts);
    if (rc == 1)
        return 0;
    if (rc != 0)
        return rc;

    auto *zd = new ZVDATA{};
    INIT_root_dir();
    EVENTSRV *srv = ITC_initialize();
    if (!srv) {
        std::fprintf(stderr, "ITC_initialize() failed.\n");
        return 1;
    }
    zd->srv = srv;
    // SIGPIPE is left ignored: a broken hub link is a disconnect, not an end.
    EVENTSRV_register_sig_handler(srv, 0, SIGINT, on_stop_signal, nullptr);
    EVENTSRV_register_sig_handler(srv, 0, SIGTERM, on_stop_signal, nullptr);
    if (!debug_mode)
        ERRLOG_open("zvdata", LOG_PID, LOG_LOCAL1);

    char *database = nullptr;
    rc = 1;
    bool have_sql = false, have_client = false;
    if (read_config(&opts, &database, zd) != 0) {
        // reported
    } else if (!ZV_SQL_constructor(&zd->sql, database)) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
    } else {
        have_sql = true;
        ZV_SQL_busy_timeout(&zd->sql, ZVDATA_BUSY_TIMEOUT_MS);
        ZV_SQL_set_change_handler(&zd->sql, ZVDATA_db_update_hook, zd);
        if (!ZVCLIENT_constructor(&zd->client, "zvdata", "127.0.0.1", 10162, on_connect, on_disconnect, zd)) {
            ERRLOG_REPORT("ZVCLIENT_constructor() failed.");
        } else {
            have_client = true;
            ZVCLIENT_subscribe(&zd->client, ZV_ID_RPORT, ZV_MSG_COD, on_cod, zd);
            ZVCLIENT_subscribe(&zd->client, ZV_ID_KOPA, ZV_MSG_PROMO, on_promo, zd);
            ZVCLIENT_subscribe(&zd->client, ZV_ID_ORX, ZV_MSG_ORX, on_orx, zd);
            EVENTSRV_run(srv);
            rc = 0;
        }
    }
    if (have_client)
        ZVCLIENT_destructor(&zd->client);
    ZVDATA_free_orders(zd);
    ZVDATA_free_impressions(zd);
    if (have_sql) {
        ZVDATA_free_backlog(zd); // one last try to store what waits
        ZV_SQL_destructor(&zd->sql);
    }
    free(database);
    delete zd;
    EVENTSRV_destructor(srv);
    return rc;
}
