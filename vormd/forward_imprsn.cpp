// Promotion impressions forwarder: plain multi-row INSERTs of up to 12
// impressions, sent 3 s after the last of a burst of change notices.
#include "db/promo_imprsn.h"
#include "device_record.h"
#include "forward.h"
#include "forward_engine.h"

namespace {

// Static storage, because the address goes to FWD_start() and the engine's callbacks get it back
// as their user value.
FWD imprsns;

// Supplies ?1 to ?4 of match_sql below in that order; a change to either needs the same change in
// the other. The chain stops at the first append that fails and then returns 1.
int bind(ZV_QUERY *q, const PROMO_IMPRSN *p)
{
    return ZV_QUERY_append_dateTime(q, &p->begin_time, 0) || ZV_QUERY_append_int64(q, p->binder_id, 0) ||
           ZV_QUERY_append_int64(q, p->promo_mode_id, 0) || ZV_QUERY_append_int32(q, p->duration_dsec, 0);
}

int build_insert(FWD *f, void *const *recs, uint32_t n)
{
    PGQ *q = &f->query;
    int bad = 0;
    // The INSERT has no RETURNING, so its answer brings no row ids. That is the case in which a
    // lost answer is settled by comparing rows through match_sql.
    f->text = "INSERT INTO promoImprsn_tbl (device_id, binder_id, begin_time, duration_dsec, promo_mode_id) VALUES ";
    for (uint32_t k = 0; k < n; k++) {
        const PROMO_IMPRSN *p = (const PROMO_IMPRSN *)recs[k];
        bad |= PGQ_append_int64(q, device_id, 0) | PGQ_append_int64(q, p->binder_id, 0) |
               PGQ_append_dateTime(q, &p->begin_time, 0) | PGQ_append_int32(q, p->duration_dsec, 0) |
               PGQ_append_int64(q, p->promo_mode_id, 0);
        char group[80];
        // Each record takes five parameter numbers in a row. The third record (k = 2) has b = 10
        // and so $11 to $15, and a full batch of 12 ends at $60.
        uint32_t b = 5 * k;
        snprintf(group, sizeof group, "%s($%u, $%u, $%u, $%u, $%u)", FWD_sep(k), b + 1, b + 2, b + 3, b + 4, b + 5);
        f->text += group;
    }
    return bad;
}

// The values go by position, so a field added in the middle of FWD_KIND shifts those after it. The
// three null entries at the end mean no query of its own beforehand and no amending of rows
// already sent.
const FWD_KIND kind = {
    "promoImprsn_tbl",
    "PROMO_IMPRSN_fetch_after_id",
    "PROMO_IMPRSN_pgq_set",
    "SELECT id, promo_mode_id, binder_id, begin_time, duration_dsec FROM promoImprsn_tbl WHERE device_id = $1 "
    "ORDER BY id DESC LIMIT 1",
    "SELECT id FROM promoImprsn_tbl WHERE begin_time = datetime(?1) AND binder_id = ?2 AND promo_mode_id = ?3 "
    "AND duration_dsec = ?4",
    3,
    12,
    1,
    PROMO_IMPRSN_fetch_after_id,
    FWD_bind_match<PROMO_IMPRSN, PROMO_IMPRSN_constructor, PROMO_IMPRSN_destructor, PROMO_IMPRSN_pgq_set,
                   PROMO_IMPRSN_print, bind>,
    build_insert,
    FWD_id<PROMO_IMPRSN>,
    FWD_print<PROMO_IMPRSN, PROMO_IMPRSN_print>,
    FWD_destroy<PROMO_IMPRSN, PROMO_IMPRSN_destructor>,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

int start_fwd_promoImprsn_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub)
{
    ERRLOG_DEBUG("%s()", "start_fwd_promoImprsn_mgr");
    return FWD_start(&imprsns, &kind, pg, sql, hub);
}
