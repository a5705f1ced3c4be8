#include "forward_engine.h"

#include <stdlib.h>
#include <string.h>

#include "db/zvclient.h"
#include "device_record.h"
#include "pgconn.h"
#include "runtime/errlog.h"
#include "runtime/zvwire.h"
#include "vormd_main.h"

namespace {

const int PRIORITY = 10;

void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(&thread_eventsrv, *h);
        *h = nullptr;
    }
}

void free_pending(FWD *f)
{
    while (f->pending.count)
        f->kind->destroy(PTRVEC_removeHead(&f->pending));
}

// Head office refused the data itself, not the connection or its schema.
bool data_error(const PGQ *q)
{
    const char *state = q->result ? PQresultErrorField(q->result, PG_DIAG_SQLSTATE) : nullptr;
    return state && (strncmp(state, "22", 2) == 0 || strncmp(state, "23", 2) == 0);
}

std::string dump(const FWD *f, const void *rec)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out)
        return "";
    f->kind->print(rec, out);
    fclose(out);
    std::string s(text ? text : "", size);
    free(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (char &c : s) {
        if (c == '\n' || c == '\t')
            c = ' '; // one log line
    }
    return s;
}

int backoff_due(void *arg)
{
    FWD *f = (FWD *)arg;
    f->backoff_h = nullptr; // a one-shot timer goes away by itself
    FWD_pump(f);
    return 0;
}

int64_t usec(const struct timeval &tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

// The link's first pause, doubled for each further refusal in a row, up to its longest.
void back_off(FWD *f)
{
    int64_t first = usec(f->pg->timing.backoff_first), most = usec(f->pg->timing.backoff_max);
    int64_t pause = first;
    for (int i = 1; i < f->failures && pause < most; i++)
        pause *= 2;
    if (pause > most)
        pause = most;
    struct timeval delay = {time_t(pause / 1000000), suseconds_t(pause % 1000000)}, none = {0, 0};
    remove_handler(&f->backoff_h);
    f->backoff_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, backoff_due, f);
}

int match_row(ZV_QUERY *q, void *user)
{
    int64_t id;
    if (ZV_QUERY_get_int64(q, 0, &id) != 0)
        ERRLOG_REPORT("ERROR: id is NULL.");
    else
        *(int64_t *)user = id;
    return 0;
}

void resume_answered(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    int64_t candidate = -1;
    if (PGQ_ntuples(q) > 0) {
        if (f->kind->bind_match(f, q) != 0)
            return; // head office is asked again at the next wake-up
        if (ZV_QUERY_exec(&f->match, match_row, &candidate) != 0) {
            ERRLOG_REPORT("ZV_QUERY_exec() failed.");
            return;
        }
    }
    f->flags |= FWD_RESUME_ANSWERED_FLG;
    if (candidate >= 0) {
        // Asked again after a drop: never step back over rows head office confirmed.
        if (!(f->flags & FWD_RESUME_KNOWN_FLG) || candidate > f->resume_id)
            f->resume_id = candidate;
        f->flags |= FWD_RESUME_KNOWN_FLG;
        ERRLOG_DEBUG("Found a local match, prev_id= %lld", (long long)f->resume_id);
    }
    if (!(f->flags & FWD_RESUME_KNOWN_FLG)) {
        f->resume_id = 0;
        f->flags |= FWD_RESUME_KNOWN_FLG;
        ERRLOG_DEBUG("No local match found. prev_id= %lld", (long long)f->resume_id);
    }
    FWD_pump(f);
}

void resume_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
}

void confirmed(FWD *f, void *rec)
{
    int64_t id = f->kind->id(rec);
    if (id > f->resume_id)
        f->resume_id = id;
    f->kind->destroy(rec);
}

void insert_done(void *user, void *, PGQ *)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    for (uint32_t i = 0; i < f->in_query && f->pending.count; i++)
        confirmed(f, PTRVEC_removeHead(&f->pending));
    f->in_query = 0;
    ERRLOG_DEBUG("INSERTion succeeded!");
    f->failures = f->data_errors = 0;
    if (f->narrow_until_id && f->resume_id >= f->narrow_until_id)
        f->narrow_until_id = 0;
    FWD_pump(f);
}

void insert_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
    f->failures++;
    if (data_error(q) && ++f->data_errors >= FWD_MAX_DATA_ERRORS && f->pending.count) {
        f->data_errors = 0;
        if (f->in_query > 1) {
            // Find the bad row: one row per insert through this batch, starting now.
            f->narrow_until_id = f->kind->id(PTRVEC_at(&f->pending, f->in_query - 1));
            f->failures = 0;
            f->in_query = 0;
            FWD_pump(f);
            return;
        } else {
            void *rec = PTRVEC_removeHead(&f->pending);
            ERRLOG_REPORT("ERROR: head office refused %s row id= %lld %d times; passing over it: %s", f->kind->table,
                          (long long)f->kind->id(rec), FWD_MAX_DATA_ERRORS, dump(f, rec).c_str());
            confirmed(f, rec);
            f->failures = 0;
            f->in_query = 0;
            FWD_pump(f);
            return;
        }
    }
    f->in_query = 0;
    back_off(f);
}

int notice_due(void *arg)
{
    FWD *f = (FWD *)arg;
    f->notice_h = nullptr;
    FWD_pump(f);
    return 0;
}

void change_notice(const unsigned char *msg, void *user)
{
    FWD *f = (FWD *)user;
    ZV_HDR h;
    ZV_DB_CHANGE d;
    zvwire_hdr_decode(msg, &h);
    if (zvwire_db_change_decode(msg + ZV_HDR_SIZE, h.len, &d) != 0)
        return;
    if (strcmp(d.db_name, "main") != 0 || strcmp(d.tbl_name, f->kind->table) != 0)
        return;
    if (f->kind->notice_delay_secs == 0) {
        FWD_pump(f);
        return;
    }
    // A burst of notices is forwarded once, after its last one.
    remove_handler(&f->notice_h);
    struct timeval delay = {f->kind->notice_delay_secs, 0}, none = {0, 0};
    f->notice_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, notice_due, f);
}

int pg_up(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags |= FWD_PG_UP_FLG;
    FWD_pump(f);
    return 0;
}

int pg_lost(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags &= ~FWD_PG_UP_FLG;
    // The connection would send our query again by itself; an insert may
    // have been committed already, so ask head office where it stands first.
    if (f->outstanding && PGCONN_withdraw(f->pg, &f->query) == 0) {
        f->outstanding = 0;
        f->in_query = 0;
        f->flags &= ~FWD_RESUME_ANSWERED_FLG;
        free_pending(f);
    }
    return 0;
}

int device_known(void *arg)
{
    FWD *f = (FWD *)arg;
    f->flags |= FWD_DEVICE_KNOWN_FLG;
    FWD_pump(f);
    return 0;
}

} // namespace

const char *FWD_sep(uint32_t i) { return i == 0 ? "" : ", "; }

void FWD_send(FWD *f, PGQ_callback on_success, PGQ_callback on_failure)
{
    f->outstanding = 1;
    PGCONN_send(f->pg, &f->query, on_success, on_failure, f, f->text.c_str());
}

void FWD_pump(FWD *f)
{
    if (f->outstanding || f->backoff_h || !(f->flags & FWD_PG_UP_FLG))
        return;
    if (f->kind->before && f->kind->before(f))
        return;
    if (!(f->flags & FWD_DEVICE_KNOWN_FLG))
        return;
    if (f->pending.count == 0) {
        if (!(f->flags & FWD_RESUME_ANSWERED_FLG)) {
            ERRLOG_DEBUG("Begin new records query");
            PGQ_reset(&f->query);
            PGQ_append_int64(&f->query, device_id, 0);
            f->text = f->kind->resume_sql;
            FWD_send(f, resume_answered, resume_failed);
            return;
        }
        if (f->kind->fetch(&f->pending, f->sql, f->resume_id, FWD_FETCH_LIMIT) != 0) {
            ERRLOG_REPORT("ERROR: %s() failed.", f->kind->fetch_name);
            free_pending(f);
            return;
        }
        ERRLOG_DEBUG("Fetched %u %s records to be stored", f->pending.count, f->kind->table);
        if (f->pending.count == 0)
            return;
    }
    uint32_t n = f->pending.count < (uint32_t)f->kind->batch_max ? f->pending.count : f->kind->batch_max;
    if (f->narrow_until_id && f->kind->id(PTRVEC_at(&f->pending, 0)) <= f->narrow_until_id)
        n = 1;
    f->text.clear();
    PGQ_reset(&f->query);
    if (f->kind->build_insert(f, n) != 0) {
        ERRLOG_REPORT("ERROR: cannot build the %s insert.", f->kind->table);
        f->failures++;
        back_off(f);
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (debug_mode || f->kind->dump_always) {
            if (debug_mode)
                fputs("INSERTing ", stdout);
            f->kind->print(PTRVEC_at(&f->pending, i), stdout);
        }
    }
    f->in_query = n;
    FWD_send(f, insert_done, insert_failed);
}

int FWD_start(FWD *f, const FWD_KIND *kind, PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub)
{
    f->kind = kind;
    f->pg = pg;
    f->sql = sql;
    f->flags = 0;
    f->resume_id = 0;
    f->in_query = 0;
    f->outstanding = f->failures = f->data_errors = 0;
    f->narrow_until_id = 0;
    f->backoff_h = f->notice_h = nullptr;
    memset(&f->match, 0, sizeof f->match);
    memset(f->event_type_ids, 0, sizeof f->event_type_ids);
    f->text.reserve(1024);
    if (!PTRVEC_constructor(&f->pending, FWD_PENDING_CAPACITY) || !PGQ_constructor(&f->query))
        return -1;
    if (!ZVCLIENT_subscribe(hub, 0x80, ZV_MSG_DB_CHANGE, change_notice, f))
        return -1;
    EVENTSRV *s = &thread_eventsrv;
    if (!EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_PG_UP, pg_up, f) ||
        !EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_PG_LOST, pg_lost, f) ||
        !EVENTSRV_register_vsig_handler(s, PRIORITY, VSIG_DEVICE_KNOWN, device_known, f))
        return -1;
    return 0;
}
