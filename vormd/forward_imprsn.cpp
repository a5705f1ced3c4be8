// Promotion impressions forwarder: plain multi-row INSERTs of up to 12
// impressions, sent 3 s after the last of a burst of change notices.
#include "db/promo_imprsn.h"
#include "device_record.h"
#include "forward.h"
#include "forward_engine.h"
#include "runtime/errlog.h"

namespace {

FWD imprsns;

int bind_match(FWD *f, PGQ *row)
{
    PROMO_IMPRSN p;
    if (!PROMO_IMPRSN_constructor(&p))
        return 1;
    int rc = 1;
    if (PROMO_IMPRSN_pgq_set(&p, row, 0) != 0) {
        ERRLOG_REPORT("ERROR: PROMO_IMPRSN_pgq_set() failed.");
    } else {
        if (debug_mode) {
            fputs("PostgreSQL query returned ", stdout);
            PROMO_IMPRSN_print(&p, stdout);
        }
        if (ZV_QUERY_prepare(&f->match, f->sql, f->kind->match_sql) == 0) {
            if (ZV_QUERY_append_dateTime(&f->match, &p.begin_time, 0) ||
                ZV_QUERY_append_int64(&f->match, p.binder_id, 0) ||
                ZV_QUERY_append_int64(&f->match, p.promo_mode_id, 0) ||
                ZV_QUERY_append_int32(&f->match, p.duration_dsec, 0))
                ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
            else
                rc = 0;
        }
    }
    PROMO_IMPRSN_destructor(&p);
    return rc;
}

int build_insert(FWD *f, uint32_t n)
{
    PGQ *q = &f->query;
    int bad = 0;
    f->text = "INSERT INTO promoImprsn_tbl (device_id, binder_id, begin_time, duration_dsec, promo_mode_id) VALUES ";
    for (uint32_t k = 0; k < n; k++) {
        const PROMO_IMPRSN *p = (const PROMO_IMPRSN *)PTRVEC_at(&f->pending, k);
        bad |= PGQ_append_int64(q, device_id, 0) | PGQ_append_int64(q, p->binder_id, 0) |
               PGQ_append_dateTime(q, &p->begin_time, 0) | PGQ_append_int32(q, p->duration_dsec, 0) |
               PGQ_append_int64(q, p->promo_mode_id, 0);
        char group[80];
        uint32_t b = 5 * k;
        snprintf(group, sizeof group, "%s($%u, $%u, $%u, $%u, $%u)", FWD_sep(k), b + 1, b + 2, b + 3, b + 4, b + 5);
        f->text += group;
    }
    return bad;
}

int64_t id(const void *rec)
{
    return ((const PROMO_IMPRSN *)rec)->id;
}

void print(const void *rec, FILE *out)
{
    PROMO_IMPRSN_print((const PROMO_IMPRSN *)rec, out);
}

void destroy(void *rec)
{
    PROMO_IMPRSN_destructor((PROMO_IMPRSN *)rec);
    free(rec);
}

int fetch(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit)
{
    return PROMO_IMPRSN_fetch_after_id(list, sql, after_id, limit);
}

const FWD_KIND kind = {
    "promoImprsn_tbl",
    "PROMO_IMPRSN_fetch_after_id",
    "SELECT id, promo_mode_id, binder_id, begin_time, duration_dsec FROM promoImprsn_tbl WHERE device_id = $1 "
    "ORDER BY id DESC LIMIT 1",
    "SELECT id FROM promoImprsn_tbl WHERE begin_time = datetime(?1) AND binder_id = ?2 AND promo_mode_id = ?3 "
    "AND duration_dsec = ?4",
    3,
    12,
    1,
    fetch,
    bind_match,
    build_insert,
    id,
    print,
    destroy,
    nullptr,
};

}  // namespace

int start_fwd_promoImprsn_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub)
{
    ERRLOG_DEBUG("%s()", "start_fwd_promoImprsn_mgr");
    return FWD_start(&imprsns, &kind, pg, sql, hub);
}
