// vormd: the store's link to the head-office PostgreSQL database.
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/sql.h"
#include "runtime/zvclient.h"
#include "device_record.h"
#include "forward.h"
#include "pgconn.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/zvprog.h"
#include "store_service.h"
#include "sync_mgr.h"
#include "vormd_main.h"

namespace {

// Printed by -v; VormdProgram.StartUpTextsAndStatuses compares it word for word, so the two change
// together.
const char *const VERSION = "2012-08-24_11:06:37";
const char *const DEFAULT_CONF = "/var/zv/vormd.conf";
const char *const DEFAULT_DB = "/var/zv/data.sqlite3";

// One of each for the whole process, built in main and destroyed by the handlers registered there.
// have_pg says that pg was constructed, not that head office is reachable at the moment.
PGCONN pg;
bool have_pg;
ZV_SQL sql;
ZVCLIENT hub;

// The callbacks below only pass a key on to the event server, so this file need not know who
// reacts to a link going up or down.
void raise_vsig(int key) { EVENTSRV_vsignal(&thread_eventsrv, key); }

void pg_up(void *) { raise_vsig(VSIG_PG_UP); }
void pg_lost(void *) { raise_vsig(VSIG_PG_LOST); }
void hub_up(void *) { raise_vsig(VSIG_HUB_UP); }
void hub_lost(void *) { raise_vsig(VSIG_HUB_LOST); }

// 0 with the guid; 1 when no line holds the marker; -1 when the number after it is bad.
int read_guid(FILE *f, uint32_t *guid)
{
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        // The marker may stand anywhere in a line, as in "system GUID: 12". The first line that
        // has it decides: a bad number there ends the search with -1, and later lines are not
        // tried.
        char *mark = strstr(line, "GUID:");
        if (!mark)
            continue;
        char *text = mark + 5;
        // Cuts the line end off so that the error message stays on one line. Without a newline
        // strcspn gives the length, and the write falls harmlessly on the terminator.
        text[strcspn(text, "\r\n")] = '\0';
        char *end;
        errno = 0;
        const char *p = text + strspn(text, " \t");
        // Parsed with 64 bits, so that 4294967296 and -5 reach the range check with their real
        // values and do not wrap into a valid guid. end == p means there was no digit, and errno
        // catches numbers too long even for 64 bits.
        long long v = strtoll(p, &end, 10);
        if (end == p || errno != 0 || v > UINT32_MAX || v < 0) {
            ERRLOG_REPORT("sscanf() failed on \"%s\"", text);
            return -1;
        }
        *guid = (uint32_t)v;
        return 0;
    }
    return 1;
}

// Connection parameters as two parallel lists: keys[i] belongs to values[i], so both must always
// grow together.
struct PgParams {
    std::vector<std::string> keys, values;
};

void read_pg_params(CFG_DICT *dict, PgParams *pp)
{
    // Configuration key to libpq keyword. hostaddr takes a numeric address, so no name lookup is
    // made. A key that the file lacks is not passed on at all.
    static const char *const map[][2] = {
        {"pg_host", "hostaddr"}, {"pg_user", "user"}, {"pg_password", "password"}, {"pg_database", "dbname"}};
    for (const auto &m : map) {
        char *v = nullptr; // a quoted value without its marks, so any password can be written
        if (CFG_DICT_query_single_text(dict, &v, m[0]) == 0 && v) {
            pp->keys.emplace_back(m[1]);
            pp->values.emplace_back(v);
        }
        free(v);
    }
}

std::string traced(const PgParams &pp)
{
    std::string s;
    for (size_t i = 0; i < pp.keys.size(); i++) {
        if (pp.keys[i] == "password")
            continue;
        s += (s.empty() ? "" : " ") + pp.keys[i] + "=" + pp.values[i];
    }
    return s;
}

// An unreadable value such as "maybe" is logged and counts as off, so a typing error never
// switches a feature on.
void read_flag(CFG_DICT *dict, const char *key, int *on)
{
    if (CFG_DICT_query_last_bool(dict, on, 0, key) != 0) {
        ERRLOG_REPORT("ERROR: '%s' parameter is invalid.", key);
        *on = 0;
    }
}

// storedata_allow: addresses and networks, separated by commas or blanks; a
// bad item is logged and skipped. Without the key (or without one good
// item): head office's address (pg_host) and the loopback. Head office's
// connections find a place in a full table of connections.
void read_store_allow(CFG_DICT *dict, const PgParams &pp, STORE_ACCESS *access)
{
    const char *host = nullptr;
    for (size_t i = 0; i < pp.keys.size(); i++) {
        if (pp.keys[i] == "hostaddr")
            host = pp.values[i].c_str();
    }
    struct in_addr in;
    if (host && inet_pton(AF_INET, host, &in) == 1)
        access->head_office = ntohl(in.s_addr);
    else if (host)
        ERRLOG_REPORT("WARNING: head office's address \"%s\" is not an IPv4 address: it may not ask for store data.",
                      host);
    // dict is null when the configuration file could not be read; the loop is then skipped and the
    // default peers apply.
    CFG_DICT_ENTRY *e = dict ? CFG_DICT_find(dict, "storedata_allow") : nullptr;
    for (unsigned i = 0; e && i < CFG_DICT_ENTRY_count(e); i++) {
        std::string items = CFG_DICT_ENTRY_value(e, i) ? CFG_DICT_ENTRY_value(e, i) : "";
        char *save = nullptr;
        for (char *item = strtok_r(items.data(), ", \t", &save); item; item = strtok_r(nullptr, ", \t", &save)) {
            if (NETALLOW_add(&access->allow, item) != 0)
                ERRLOG_REPORT("ERROR: 'storedata_allow' item \"%s\" is not an IPv4 address or network: skipped.",
                              item);
        }
    }
    // One good item is enough to drop the defaults: head office and the loopback then get in only
    // if the list covers them.
    if (!access->allow.nets.empty())
        return;
    if (e)
        ERRLOG_REPORT("ERROR: 'storedata_allow' names no peer: head office and the loopback are allowed.");
    NETALLOW_add(&access->allow, "127.0.0.0/8");
    // A mask of all ones admits this single address. Zero means that no usable pg_host was given.
    if (access->head_office)
        access->allow.nets.push_back({access->head_office, ~0u});
}

// storedata_bind: the one local address the store-data service listens on.
void read_store_bind(CFG_DICT *dict, STORE_ACCESS *access)
{
    // Without the key, bind_addr keeps the value it was constructed with.
    const char *v = CFG_DICT_query_last(dict, "storedata_bind");
    struct in_addr in;
    if (!v)
        return;
    if (inet_pton(AF_INET, v, &in) != 1) {
        ERRLOG_REPORT("ERROR: 'storedata_bind' parameter is invalid: store data is served on every address.");
        return;
    }
    access->bind_addr = ntohl(in.s_addr);
}

// The leading colon in optstring makes getopt report a missing argument apart from an unknown
// option. The name is what -v prints before the version.
const ZVPROG_SPEC SPEC = {
    .name = "vorm",
    .version = VERSION,
    .version_line = "%s version %s\n",
    .optstring = ":dc:v",
    .std = ZVPROG_STD_DVC,
    .flags = ZVPROG_IGNORE_NO_OPERAND | ZVPROG_NO_LOG_IDENT,
    .usage = " Usage:\n %s [-d] [-v]\n \t-c filename\tspecify an alternate vormd.conf file\n \t-d\t\tturn debug "
             "on\n \t-v\t\tdisplay verson\n",
    .option = nullptr,
};

} // namespace

// The handles for the program's other files. The pointers are never null, even before main has
// built the objects or when there is no head-office connection, so testing them tells nothing
// about readiness.
uint32_t system_guid;
ZV_SQL *vormd_sql = &sql;
ZVCLIENT *vormd_hub = &hub;
PGCONN *vormd_pg = &pg;

// Options, guid and settings come first, then the objects, then the managers that use them. Each
// teardown is registered right after its object or service came up, so an early ZVPROG_exit never
// meets a handler for something that was not built. A new manager belongs after everything it is
// given.
int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    // Stop signals are caught from the start, so a stop asked for during
    // start-up is not lost.
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return ZVPROG_exit(1);
    const char *conf = ZVPROG_config_arg() ? ZVPROG_config_arg() : DEFAULT_CONF;

    FILE *issue = fopen("/etc/issue", "r");
    if (!issue) {
        ERRLOG_REPORT_ERRNO("fopen() failed");
        return ZVPROG_exit(1);
    }
    // The file is closed before the result is looked at, so every way out is covered. The guid is
    // required, as the store service and the device record are both started with it.
    int g = read_guid(issue, &system_guid);
    fclose(issue);
    if (g < 0)
        return ZVPROG_exit(1);
    if (g > 0) {
        ERRLOG_REPORT("No GUID was found in \"/etc/issue\". Aborting.");
        return ZVPROG_exit(1);
    }
    ERRLOG_DEBUG("system GUID= %lu", (unsigned long)system_guid);

    // These defaults stand when the file is not readable: vormd then still opens the local
    // database and serves store data, with no link to head office.
    std::string db_path = DEFAULT_DB;
    PgParams pp;
    int fwd_visits = 0, fwd_orders = 0, fwd_imprsn = 0, sync = 0, ping_secs = 120;
    STORE_ACCESS store_access;
    if (access(conf, R_OK) != 0) {
        ERRLOG_REPORT_ERRNO("WARNING \"%s\" not readable", conf);
        read_store_allow(nullptr, pp, &store_access);
    } else {
        CFG_DICT dict;
        if (!CFG_DICT_constructor(&dict, conf)) {
            ERRLOG_REPORT("CFG_DICT_constructor() failed.");
            return ZVPROG_exit(1);
        }
        read_pg_params(&dict, &pp);
        char *local = nullptr;
        if (CFG_DICT_query_last_string(&dict, &local, DEFAULT_DB, "local_database") == 0 && local)
            db_path = local;
        free(local);
        read_flag(&dict, "sync_with_vorm", &sync);
        read_flag(&dict, "forward_visits", &fwd_visits);
        read_flag(&dict, "forward_orders", &fwd_orders);
        read_flag(&dict, "forward_promotion_impressions", &fwd_imprsn);
        // Asked only when there is a head-office setting, since the ping interval has no use
        // otherwise. A bad value falls back to 120 seconds.
        if (!pp.keys.empty() && CFG_DICT_query_last_int(&dict, &ping_secs, 120, "pg_ping_secs") != 0) {
            ERRLOG_REPORT("ERROR: 'pg_ping_secs' parameter is invalid.");
            ping_secs = 120;
        }
        // Must follow read_pg_params, because the default list of peers is made from pg_host.
        read_store_allow(&dict, pp, &store_access);
        read_store_bind(&dict, &store_access);
        CFG_DICT_destructor(&dict);
        struct stat st;
        // Only a warning, and only when a password is set: mode 0640 brings it, mode 0600 does
        // not.
        for (const std::string &k : pp.keys) {
            if (k == "password" && stat(conf, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
                ERRLOG_REPORT("WARNING: \"%s\" holds a password and is readable by group or others", conf);
        }
    }

    if (!pp.keys.empty()) {
        ERRLOG_DEBUG("PostgreSQL connect string= \"%s\"", traced(pp).c_str());
        // libpq's form: two arrays of equal length, each ended by a null. The pointers lead into
        // the strings of pp, so pp must not change while they are in use.
        std::vector<const char *> k, v;
        for (size_t i = 0; i < pp.keys.size(); i++) {
            k.push_back(pp.keys[i].c_str());
            v.push_back(pp.values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        // The head-office link's pace: an attempt every 3 s, 10 s of silence
        // drops a query, a ping after pg_ping_secs idle, refused rows again
        // after 1 s doubling to a minute.
        const PGCONN_TIMING timing = {{3, 0}, {10, 0}, {ping_secs, 0}, {1, 0}, {60, 0}};
        // A failure here is not fatal: have_pg stays false, the device record and the sync are
        // left out, and each forwarder asked for logs an error.
        if (PGCONN_constructor(&pg, k.data(), v.data(), pg_up, pg_lost, nullptr, &timing)) {
            have_pg = true;
            ZVPROG_at_exit([](void *) { PGCONN_destructor(&pg); }, nullptr);
        } else {
            ERRLOG_REPORT("PQCONN_constructor() failed.");
        }
    }

    if (!ZV_SQL_constructor(&sql, db_path.c_str())) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
        return ZVPROG_exit(1);
    }
    ZVPROG_at_exit([](void *) { ZV_SQL_destructor(&sql); }, nullptr);
    // Waits up to 5 s for a lock held by another user of the database file before a statement
    // fails as busy.
    ZV_SQL_busy_timeout(&sql, 5000);

    if (!ZVCLIENT_constructor(&hub, "vormd", "127.0.0.1", 10162, hub_up, hub_lost, nullptr)) {
        ERRLOG_REPORT("ZVCLIENT_constructor() failed.");
        return ZVPROG_exit(1);
    }
    ZVPROG_at_exit([](void *) { ZVCLIENT_destructor(&hub); }, nullptr);

    // Started with or without head office. A port that is still taken does not end the program;
    // the listener tries again.
    if (start_listen_mgr(&sql, system_guid, &store_access) != 0) {
        ERRLOG_REPORT("start_listen_mgr() failed.");
        return ZVPROG_exit(1);
    }
    ZVPROG_at_exit([](void *) { stop_listen_mgr(); }, nullptr);

    if (have_pg && start_device_record_mgr(&pg, &sql, system_guid) != 0) {
        ERRLOG_REPORT("start_device_record_mgr() failed.");
        return ZVPROG_exit(1);
    }
    // Started in this order, which is also the order of their messages. The flags are copied here,
    // so the settings must have been read before.
    const struct {
        int on;
        const char *what;
        int (*start)(PGCONN *, ZV_SQL *, ZVCLIENT *);
    } forwarders[] = {{fwd_visits, "visits", start_fwd_visits_mgr},
                      {fwd_orders, "orders", start_fwd_orders_mgr},
                      {fwd_imprsn, "promotion impressions", start_fwd_promoImprsn_mgr}};
    for (const auto &f : forwarders) {
        if (!f.on)
            continue;
        // A missing connection is only logged and the program runs on, but a forwarder that has
        // one and cannot start ends it.
        if (!have_pg) {
            ERRLOG_REPORT("ERROR: Cannot forward %s without a connection to the VORM PostgreSQL database.", f.what);
        } else if (f.start(&pg, &sql, &hub) != 0) {
            ERRLOG_REPORT("ERROR: cannot start forwarding %s.", f.what);
            return ZVPROG_exit(1);
        }
    }
    if (sync && have_pg) {
        if (start_sync_mgr(&pg, &sql) != 0) {
            ERRLOG_REPORT("start_sync_mgr() failed.");
            return ZVPROG_exit(1);
        }
        ZVPROG_at_exit([](void *) { stop_sync_mgr(); }, nullptr);
    }

    // The event loop: it runs until SIGINT or SIGTERM, and a clean stop gives status 0.
    return ZVPROG_run();
}
