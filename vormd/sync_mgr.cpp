#include "sync_mgr.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/registry.h"
#include "local_db.h"
#include "pgconn.h"
#include "runtime/errlog.h"
#include "sync_table.h"
#include "vormd_main.h"

namespace {

const int PRIORITY = 10;

struct Mgr {
    PGCONN *pg;
    ZV_SQL *sql;
    uint64_t sql_serial; // the connection (ZV_SQL.serial) the positions were read from
    uint32_t flags;
    EVENTSRV_HANDLER *change_timer;
    double burst_start; // when the first NOTIFY the change timer waits for came; 0: none
    std::vector<SYNC_DLG *> list;
    std::vector<EVENTSRV_HANDLER *> handlers;
    SYNC_DLG *pending; // the table whose query is queued or in flight
    CB text;
} M;

double now_sec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(&thread_eventsrv, *h);
        *h = nullptr;
    }
}

EVENTSRV_HANDLER *one_shot(double secs, EVENTSRV_CALLBACK cb, void *arg)
{
    struct timeval delay = {(time_t)secs, (suseconds_t)((secs - (time_t)secs) * 1e6)}, none = {0, 0};
    return EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, cb, arg);
}

void store_position(SYNC_DLG *d, int64_t id)
{
    d->dbChange_id = id;
    if (REGISTRY_int_set(M.sql, d->registry_key.c_str(), id) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
}

int begin(SYNC_DLG *d) { return ZV_SQL_begin_transaction(d->sql, ZV_SQL_TRANSACTION_FLG); }
// 0 when what the transaction holds is stored.
int commit(SYNC_DLG *d) { return ZV_SQL_finish_transaction(d->sql, ZV_SQL_TRANSACTION_FLG, 0); }
void roll_back(SYNC_DLG *d) { ZV_SQL_finish_transaction(d->sql, ZV_SQL_TRANSACTION_FLG, 1); }
// SQLite ends a transaction by itself after some failures (disk full, I/O
// errors); what would be written after that must not be, or it would be
// stored on its own.
bool still_open(SYNC_DLG *d) { return !sqlite3_get_autocommit(d->sql->db); }

int backoff_due(void *arg)
{
    SYNC_DLG *d = (SYNC_DLG *)arg;
    d->backoff_h = nullptr; // a one-shot timer goes away by itself
    sync_mgr_pump();
    return 0;
}

// A row of head office's that cannot be stored is left out; it comes again
// with head office's next change of it.
void set_aside(SYNC_DLG *d, int64_t id)
{
    ERRLOG_REPORT("WARNING: %s row id= %lld from head office cannot be stored; set aside until head office changes "
                  "it again.",
                  d->tbl_name.c_str(), (long long)id);
}

// The table's work failed: it waits 1 s, then 2, 4 ... up to a minute, while the other tables go on.
void back_off(SYNC_DLG *d)
{
    d->failures++;
    int secs = d->failures > 6 ? SYNC_MAX_BACKOFF_SECS : 1 << (d->failures - 1);
    if (secs > SYNC_MAX_BACKOFF_SECS)
        secs = SYNC_MAX_BACKOFF_SECS;
    remove_handler(&d->backoff_h);
    d->backoff_h = one_shot(secs, backoff_due, d);
}

void failed_cb(void *user, void *conn, PGQ *q);

// Queues the table's query; its answer comes to on_success or failed_cb.
void send(SYNC_DLG *d, int kind, PGQ_callback on_success, const char *text)
{
    d->query = kind;
    d->query_generation = d->generation;
    M.flags |= SYNC_BUSY;
    M.pending = d;
    if (PGCONN_send(M.pg, &d->pgq, on_success, failed_cb, d, text) != 0) {
        ERRLOG_REPORT("PGCONN_send() failed.");
        M.flags &= ~SYNC_BUSY;
        M.pending = nullptr;
        d->query = SYNC_Q_NONE;
    }
}

void read_position(SYNC_DLG *d)
{
    if (REGISTRY_int_fetch(M.sql, &d->dbChange_id, d->registry_key.c_str(), -1) != 0) {
        ERRLOG_REPORT("ERROR: REGISTRY_int_fetch() failed.");
        d->dbChange_id = -1;
    }
}

// The local database file was replaced and opened again: every table starts
// over from the position the new file holds, as after a restart. Answers to
// queries sent before are not applied (a load under way is closed first).
void start_over()
{
    M.sql_serial = M.sql->serial;
    for (SYNC_DLG *d : M.list) {
        d->generation++;
        DBCJ_clear(&d->journal);
        d->flags = (d->flags & ~SYNC_DLG_DISABLED) | SYNC_DLG_CHANGES_PENDING;
        remove_handler(&d->backoff_h);
        d->failures = 0;
        read_position(d);
    }
}

// The answer is for the query the table sent last; say whether the table was
// re-synced, or the local database opened again, since.
bool answered(SYNC_DLG *d)
{
    if (M.sql_serial != M.sql->serial)
        start_over();
    M.flags &= ~SYNC_BUSY;
    M.pending = nullptr;
    d->query = SYNC_Q_NONE;
    return d->query_generation == d->generation;
}

void cursor_cb(void *user, void *conn, PGQ *q);
void close_cb(void *user, void *conn, PGQ *q);
void journal_cb(void *user, void *conn, PGQ *q);
void rows_cb(void *user, void *conn, PGQ *q);

void close_cursor(SYNC_DLG *d)
{
    PGQ_reset(&d->pgq);
    CB_reset(&M.text, 1024);
    CB_sprintf(&M.text, "CLOSE %s", d->tbl_name.c_str());
    send(d, SYNC_Q_CLOSE, close_cb, M.text.data);
}

void fetch(SYNC_DLG *d)
{
    PGQ_reset(&d->pgq);
    CB_reset(&M.text, 1024);
    CB_sprintf(&M.text, "FETCH %d FROM %s", d->fetch_count, d->tbl_name.c_str());
    ERRLOG_DEBUG("%s", M.text.data);
    send(d, SYNC_Q_FETCH, cursor_cb, M.text.data);
}

void declare(SYNC_DLG *d)
{
    CB_reset(&M.text, 1024);
    CB_sprintf(&M.text, "DECLARE %s NO SCROLL CURSOR WITH HOLD FOR ", d->tbl_name.c_str());
    if (d->ops->replace_records_query(d, &M.text) != 0) {
        ERRLOG_REPORT("SYNC_DLG_replace_records_query() failed.");
        back_off(d);
        return;
    }
    d->cursor_state = 1;
    PGQ_reset(&d->pgq);
    send(d, SYNC_Q_DECLARE, cursor_cb, M.text.data);
}

void read_journal(SYNC_DLG *d)
{
    ERRLOG_DEBUG("Fetching changes for \"%s\"", d->tbl_name.c_str());
    d->flags &= ~SYNC_DLG_CHANGES_PENDING;
    CB_reset(&M.text, 1024);
    CB_sprintf(&M.text, "%s", d->tbl_name.c_str());
    CB_lower(&M.text);
    std::string channel = M.text.data;
    PGQ_reset(&d->pgq);
    CB_reset(&M.text, 1024);
    CB_sprintf(&M.text, "SELECT id, affected_id, op FROM dbChange_tbl WHERE tbl_name = '%s' AND id > %lld;",
               channel.c_str(), (long long)d->dbChange_id);
    send(d, SYNC_Q_JOURNAL, journal_cb, M.text.data);
}

// Applies the first n journal entries with the rows of the change query's
// result (null when none was needed): a deleted row, or one head office did
// not return, is deleted here; every other is stored. Stops at the first
// failure; rows and position of what was applied are committed together.
// Returns 0 when all n were applied.
int apply(SYNC_DLG *d, PGQ *q, int n)
{
    std::unordered_map<int64_t, int> rows;
    if (q) {
        std::unordered_set<int64_t> asked;
        for (int i = 0; i < n; i++)
            asked.insert(d->journal[i].affected_id);
        int col = PGQ_fnumber(q, d->id_column.c_str());
        for (int r = 0; r < PGQ_ntuples(q); r++) {
            int64_t id;
            if (col < 0 || PGQ_get_int64(q, &id, r, col) != 0)
                ERRLOG_REPORT("ERROR: '%s' value is NULL in row %d.", d->id_column.c_str(), r);
            else if (!asked.count(id))
                ERRLOG_REPORT("ERROR: DBCJ_find_entry(%lld) failed.", (long long)id);
            else
                rows[id] = r;
        }
    }
    if (begin(d) != 0)
        return 1;
    int done = 0;
    std::vector<int64_t> gone; // of the entries from done on
    auto delete_gone = [&](int upto) {
        if (!gone.empty() && d->ops->delete_records(d, gone.data(), (int)gone.size()) != 0) {
            ERRLOG_REPORT("SYNC_DLG_delete_records() failed.");
            return false;
        }
        gone.clear();
        done = upto;
        return true;
    };
    int i = 0;
    for (; i < n; i++) {
        const DBCJ_ENTRY &e = d->journal[i];
        auto row = rows.find(e.affected_id);
        if (e.op_code == DELETE_OP || row == rows.end()) {
            gone.push_back(e.affected_id);
            continue;
        }
        if (!delete_gone(i))
            break;
        int rc = d->ops->update_record_action(d, q, row->second);
        if (rc == SYNC_ROW_UNUSABLE && still_open(d)) {
            set_aside(d, e.affected_id);
        } else if (rc != 0) {
            ERRLOG_REPORT("ERROR: SYNC_DLG_update_record_action() failed.");
            break;
        }
        done = i + 1;
    }
    if (i == n)
        delete_gone(n);
    if (!still_open(d)) {
        roll_back(d);
        return 1;
    }
    int64_t position = done ? d->journal[done - 1].id : d->dbChange_id;
    if (done && REGISTRY_int_set(M.sql, d->registry_key.c_str(), position) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
    if (commit(d) != 0)
        return 1;
    d->dbChange_id = position;
    for (int k = 0; k < done; k++) {
        DBCJ_ENTRY_destructor(&d->journal.front());
        d->journal.pop_front();
    }
    return done == n ? 0 : 1;
}

// Works through the journal: chunks of deletions alone are applied here;
// the first chunk that needs rows from head office is asked for. True when
// that query was sent.
bool apply_journal(SYNC_DLG *d)
{
    while (!d->journal.empty()) {
        int n = d->journal.size() < (size_t)d->max_ids ? (int)d->journal.size() : d->max_ids;
        std::vector<int64_t> ids;
        for (int i = 0; i < n; i++) {
            if (d->journal[i].op_code != DELETE_OP)
                ids.push_back(d->journal[i].affected_id);
        }
        if (ids.empty()) {
            if (apply(d, nullptr, n) != 0) {
                back_off(d);
                return false;
            }
            d->failures = 0;
            continue;
        }
        CB_reset(&M.text, 1024);
        if (d->ops->change_notice_query(d, &M.text, ids.data(), (int)ids.size()) != 0) {
            ERRLOG_REPORT("SYNC_DLG_change_notice_query() failed.");
            back_off(d);
            return false;
        }
        ERRLOG_DEBUG("****** Fetching records for %d journal entries *******\n%s", (int)ids.size(), M.text.data);
        d->in_query = n;
        PGQ_reset(&d->pgq);
        send(d, SYNC_Q_ROWS, rows_cb, M.text.data);
        return (M.flags & SYNC_BUSY) != 0;
    }
    return false;
}

// Stores one batch of a full load: the first empties the table, the last
// stores the position, in the transaction of the batch's rows.
void store_batch(SYNC_DLG *d, PGQ *q)
{
    int first = d->cursor_state == 2;
    d->cursor_state = 3;
    int n = PGQ_ntuples(q);
    if (begin(d) != 0) {
        back_off(d);
        close_cursor(d);
        return;
    }
    if (first) {
        if (d->ops->delete_records(d, nullptr, 0) != 0) {
            ERRLOG_REPORT("SYNC_DLG_delete_records() failed.");
            roll_back(d);
            back_off(d);
            close_cursor(d);
            return;
        }
        int col = PGQ_fnumber(q, "dbc_id");
        int64_t dbc_id = 0;
        d->load_dbc_id = (n > 0 && col >= 0 && PGQ_get_int64(q, &dbc_id, 0, col) == 0) ? dbc_id : 0;
        int key = PGQ_fnumber(q, d->id_column.c_str());
        if (n == 0 || key < 0 || PGQ_getisnull(q, 0, key))
            n = 0; // head office has no rows: the table stays empty
    }
    for (int r = 0; r < n; r++) {
        int rc = d->ops->insert_record_action(d, q, r);
        if (rc == 0)
            continue;
        if (rc == SYNC_ROW_UNUSABLE && still_open(d)) {
            int64_t id = 0;
            PGQ_get_int64(q, &id, r, PGQ_fnumber(q, d->id_column.c_str()));
            set_aside(d, id);
            continue;
        }
        ERRLOG_REPORT("SYNC_DLG_insert_record_action() failed.");
        if (!still_open(d)) {
            roll_back(d); // nothing of the batch is stored: the load starts again
            back_off(d);
            close_cursor(d);
            return;
        }
        d->flags |= SYNC_DLG_DISABLED;
    }
    bool last = n == 0 || n != d->fetch_count;
    if (last && !(d->flags & SYNC_DLG_DISABLED) &&
        REGISTRY_int_set(M.sql, d->registry_key.c_str(), d->load_dbc_id) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
    if (commit(d) != 0) {
        back_off(d); // nothing of the batch is stored: the load starts again
        close_cursor(d);
        return;
    }
    if (!last) {
        fetch(d);
        return;
    }
    d->dbChange_id = d->load_dbc_id;
    d->failures = 0;
    d->flags |= SYNC_DLG_CHANGES_PENDING; // what changed since the load's snapshot
    close_cursor(d);
}

void cursor_cb(void *user, void *, PGQ *q)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    if (!answered(d)) {
        close_cursor(d); // a re-sync overtook this load: the next one starts after the CLOSE
    } else if (d->cursor_state == 1) {
        d->cursor_state = 2;
        fetch(d);
    } else if (d->cursor_state >= 2) {
        store_batch(d, q);
    }
    sync_mgr_pump();
}

void close_cb(void *user, void *, PGQ *)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    answered(d);
    ERRLOG_DEBUG("CURSOR %s closed.", d->tbl_name.c_str());
    d->cursor_state = 0;
    sync_mgr_pump();
}

int resync(void *arg);

void journal_read(SYNC_DLG *d, int entries)
{
    ERRLOG_DEBUG("Journal of \"%s\" read: %d entries", d->tbl_name.c_str(), entries);
}

void newest_cb(void *user, void *, PGQ *q)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    int64_t newest = 0;
    bool back = answered(d) && PGQ_get_int64(q, &newest, 0, 0) == 0 && newest < d->dbChange_id;
    PGQ_reset(&d->pgq);
    journal_read(d, 0);
    if (back) {
        ERRLOG_REPORT("WARNING: head office's change journal went back: its newest entry is %lld, %s had applied up to "
                      "%lld; loading every table again.",
                      (long long)newest, d->tbl_name.c_str(), (long long)d->dbChange_id);
        for (SYNC_DLG *t : M.list)
            resync(t); // each pumps
        return;
    }
    sync_mgr_pump();
}

// Nothing new after the position: whether the journal is still behind it.
void check_newest(SYNC_DLG *d)
{
    PGQ_reset(&d->pgq);
    send(d, SYNC_Q_NEWEST, newest_cb, "SELECT coalesce(max(id), 0) FROM dbChange_tbl;");
}

void journal_cb(void *user, void *, PGQ *q)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    if (answered(d)) {
        for (int r = 0; r < PGQ_ntuples(q); r++) {
            DBCJ_ENTRY e;
            if (!DBCJ_ENTRY_pgq_set(&e, q, r))
                continue;
            if (debug_mode) {
                fputs("Possible change: ", stdout);
                DBCJ_ENTRY_print(&e, stdout);
            }
            d->journal.push_back(e);
        }
        DBCJ_collapse(&d->journal);
        d->failures = 0;
        if (PGQ_ntuples(q) == 0 && d->dbChange_id > 0) {
            check_newest(d);
            return;
        }
        journal_read(d, PGQ_ntuples(q));
    }
    PGQ_reset(&d->pgq);
    sync_mgr_pump();
}

void rows_cb(void *user, void *, PGQ *q)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    if (answered(d)) {
        ERRLOG_DEBUG("Received %d records for '%s'.", PGQ_ntuples(q), d->tbl_name.c_str());
        if (apply(d, q, d->in_query) != 0)
            back_off(d);
        else
            d->failures = 0;
    }
    PGQ_reset(&d->pgq);
    sync_mgr_pump();
}

void failed_cb(void *user, void *, PGQ *q)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    int kind = d->query;
    answered(d);
    ERRLOG_REPORT("PGQ failed on '%s': %s", d->tbl_name.c_str(), PGQ_errmsg(q));
    switch (kind) {
    case SYNC_Q_DECLARE:
    case SYNC_Q_CLOSE:
        d->cursor_state = 0;
        break;
    case SYNC_Q_FETCH:
        close_cursor(d); // the cursor is still open
        break;
    case SYNC_Q_JOURNAL:
        d->flags |= SYNC_DLG_CHANGES_PENDING;
        break;
    default:
        break;
    }
    if (kind != SYNC_Q_CLOSE)
        back_off(d);
    sync_mgr_pump();
}

int pg_up(void *)
{
    M.flags |= SYNC_CONNECTED;
    for (SYNC_DLG *d : M.list) {
        d->flags |= SYNC_DLG_CHANGES_PENDING;
        remove_handler(&d->backoff_h); // what failed for want of a connection is tried at once
        d->failures = 0;
    }
    sync_mgr_pump();
    return 0;
}

// The session is gone, and with it any cursor: a query still waiting to be
// sent again is taken back, and the work it did is done afresh after the
// reconnect.
int pg_lost(void *)
{
    M.flags &= ~SYNC_CONNECTED;
    SYNC_DLG *d = M.pending;
    if (d && PGCONN_withdraw(M.pg, &d->pgq) == 0) {
        int kind = d->query;
        answered(d);
        if (kind == SYNC_Q_DECLARE || kind == SYNC_Q_FETCH || kind == SYNC_Q_CLOSE)
            d->cursor_state = 0;
        if (kind == SYNC_Q_JOURNAL)
            d->flags |= SYNC_DLG_CHANGES_PENDING;
    }
    return 0;
}

int device_unknown(void *)
{
    M.flags &= ~SYNC_DEVICE_KNOWN;
    remove_handler(&M.change_timer);
    M.burst_start = 0;
    return 0;
}

void notified(void *user);

int device_known(void *)
{
    M.flags |= SYNC_DEVICE_KNOWN;
    if (!(M.flags & SYNC_LISTENING)) {
        M.flags |= SYNC_LISTENING;
        for (SYNC_DLG *d : M.list) {
            CB_reset(&M.text, 1024);
            CB_sprintf(&M.text, "%s", d->tbl_name.c_str());
            PGCONN_listen(M.pg, CB_lower(&M.text), notified, d);
        }
    }
    sync_mgr_pump();
    return 0;
}

int resync(void *arg)
{
    SYNC_DLG *d = (SYNC_DLG *)arg;
    d->generation++;
    store_position(d, -1);
    remove_handler(&M.change_timer);
    M.burst_start = 0;
    DBCJ_clear(&d->journal);
    remove_handler(&d->backoff_h);
    d->failures = 0;
    sync_mgr_pump();
    return 0;
}

int change_timer_due(void *)
{
    ERRLOG_DEBUG("implementing changes...");
    M.change_timer = nullptr; // a one-shot timer goes away by itself
    M.burst_start = 0;
    sync_mgr_pump();
    return 0;
}

// Head office changed the table: read its journal 5 s after the last of a
// burst of notices, but never later than 30 s after the burst's first.
void notified(void *user)
{
    SYNC_DLG *d = (SYNC_DLG *)user;
    d->flags |= SYNC_DLG_CHANGES_PENDING;
    double now = now_sec();
    if (M.burst_start == 0)
        M.burst_start = now;
    double delay = M.burst_start + SYNC_NOTIFY_MAX_DELAY_SECS - now;
    if (delay > SYNC_NOTIFY_DELAY_SECS)
        delay = SYNC_NOTIFY_DELAY_SECS;
    if (delay < 0)
        delay = 0;
    remove_handler(&M.change_timer);
    M.change_timer = one_shot(delay, change_timer_due, nullptr);
}

bool add_handler(int key, EVENTSRV_CALLBACK cb, void *arg)
{
    EVENTSRV_HANDLER *h = EVENTSRV_register_vsig_handler(&thread_eventsrv, PRIORITY, key, cb, arg);
    if (h)
        M.handlers.push_back(h);
    return h != nullptr;
}

} // namespace

SYNC_DLG *SYNC_DLG_construct(SYNC_DLG *dlg, const SYNC_TABLE *table, ZV_SQL *sql)
{
    dlg->tbl_name = table->tbl_name;
    dlg->registry_key = dlg->tbl_name + "_dbChange_id";
    dlg->id_column = "id";
    dlg->resync_vsigs = table->resync_vsigs;
    dlg->dbChange_id = -1;
    dlg->flags = 0;
    dlg->cursor_state = 0;
    dlg->fetch_count = table->fetch_count;
    dlg->load_dbc_id = 0;
    dlg->ops = &SYNC_TABLE_ops;
    dlg->table = table;
    dlg->sql = sql;
    dlg->query = SYNC_Q_NONE;
    dlg->generation = dlg->query_generation = 0;
    dlg->in_query = 0;
    dlg->max_ids = table->max_ids;
    dlg->failures = 0;
    dlg->backoff_h = nullptr;
    dlg->insert_q = dlg->update_q = ZV_QUERY{};
    dlg->record = calloc(1, table->record_size);
    if (!dlg->record || !PGQ_constructor(&dlg->pgq)) {
        free(dlg->record);
        dlg->record = nullptr;
        return nullptr;
    }
    return dlg;
}

SYNC_DLG *SYNC_DLG_destructor(SYNC_DLG *dlg)
{
    DBCJ_clear(&dlg->journal);
    remove_handler(&dlg->backoff_h);
    PGQ_destructor(&dlg->pgq);
    free(dlg->record);
    dlg->record = nullptr;
    return dlg;
}

int start_sync_mgr(PGCONN *pg, ZV_SQL *sql)
{
    ERRLOG_DEBUG("%s()", "start_sync_mgr");
    M.pg = pg;
    M.sql = sql;
    M.sql_serial = sql->serial;
    if (!CB_constructor(&M.text, 1024))
        return -1;
    for (const SYNC_TABLE *t = SYNC_TABLES; t->tbl_name; t++) {
        SYNC_DLG *d = new SYNC_DLG;
        if (!SYNC_DLG_construct(d, t, sql)) {
            delete d;
            return -1;
        }
        M.list.push_back(d);
    }
    if (!add_handler(VSIG_PG_UP, pg_up, nullptr) || !add_handler(VSIG_PG_LOST, pg_lost, nullptr) ||
        !add_handler(VSIG_DEVICE_UNKNOWN, device_unknown, nullptr) ||
        !add_handler(VSIG_DEVICE_KNOWN, device_known, nullptr))
        return -1;
    for (SYNC_DLG *d : M.list) {
        read_position(d);
        for (const int32_t *v = d->resync_vsigs; *v >= 0; v++) {
            if (!add_handler(*v, resync, d))
                return -1;
        }
        if (d->table->at_start)
            d->table->at_start();
    }
    return 0;
}

void sync_mgr_pump()
{
    if (!(M.flags & SYNC_CONNECTED) || !(M.flags & SYNC_DEVICE_KNOWN) || (M.flags & SYNC_BUSY))
        return;
    if (LOCAL_DB_follow(M.sql) < 0)
        return; // tried again at the next wake-up
    if (M.sql_serial != M.sql->serial)
        start_over();
    for (SYNC_DLG *d : M.list) {
        if ((d->flags & SYNC_DLG_DISABLED) || d->backoff_h || d->cursor_state != 0)
            continue;
        if (d->dbChange_id == -1) {
            declare(d);
        } else if (!apply_journal(d) && !(M.flags & SYNC_BUSY) && (d->flags & SYNC_DLG_CHANGES_PENDING) &&
                   !d->backoff_h) {
            read_journal(d);
        }
        if (M.flags & SYNC_BUSY)
            return;
    }
}

void stop_sync_mgr()
{
    for (EVENTSRV_HANDLER *h : M.handlers)
        EVENTSRV_remove_handler(&thread_eventsrv, h);
    M.handlers.clear();
    remove_handler(&M.change_timer);
    for (SYNC_DLG *d : M.list) {
        if (M.pending == d && M.pg)
            PGCONN_withdraw(M.pg, &d->pgq);
        delete SYNC_DLG_destructor(d);
    }
    M.list.clear();
    CB_destructor(&M.text);
    M.flags = 0;
    M.pending = nullptr;
    M.burst_start = 0;
}
