// Visits forwarder: each local visit with its station events through head
// office's insert_visit(), one visit per query. The events carry head
// office's own event type ids, asked for once per run.
#include <string.h>

#include "db/visit.h"
#include "device_record.h"
#include "forward.h"
#include "forward_engine.h"

namespace {

FWD visits;

// The position is the local event type as found in EVENT.type, and the text must equal head
// office's description exactly, case included. Reordering the names would send events under the
// wrong type ids.
const char *const EVENT_NAMES[6] = {"Preview", "Order", "Pay", "PreServe", "Serve", "Greet"};

void event_types_success_f(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    // Cleared before the FWD_pump() at the end, which sends nothing while a query is outstanding.
    f->outstanding = 0;
    ERRLOG_DEBUG("Entering %s()", "event_types_success_f");
    for (int row = 0; row < PGQ_ntuples(q); row++) {
        int64_t id;
        const char *name;
        int rc_id = PGQ_get_int64(q, &id, row, 0);
        int rc_name = PGQ_get_text(q, &name, row, 1);
        // One incomplete row is skipped and the remaining rows still count.
        if (rc_id != 0 || rc_name != 0) {
            ERRLOG_REPORT("WARNING: NULL field in eventType_tbl record.");
            continue;
        }
        // Stays -1 for a description that is not in EVENT_NAMES. If two rows carry the same
        // description, the id of the later row is kept.
        int kind = -1;
        for (int k = 0; k < 6; k++) {
            if (strcmp(name, EVENT_NAMES[k]) == 0)
                kind = k;
        }
        if (kind < 0)
            ERRLOG_REPORT("WARNING: description in eventType_tbl record is unrecognized.");
        else
            f->event_type_ids[kind] = (int32_t)id;
    }
    // Must be set before pumping, or before() would queue the same query again. It is set even
    // when a name was absent from the answer; that entry of event_type_ids then keeps the value it
    // had.
    f->flags |= FWD_EVENT_TYPES_KNOWN_FLG;
    FWD_pump(f);
}

// Leaves FWD_EVENT_TYPES_KNOWN_FLG clear, so before() asks again at a later pump. No visit goes
// out until the ids have come.
void event_types_failed(void *user, void *, PGQ *q)
{
    FWD *f = (FWD *)user;
    f->outstanding = 0;
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
}

// Holds the visits back until the type ids are known, since build_insert() needs them. The query
// object and text are the ones the inserts use, hence the reset first.
int before(FWD *f)
{
    if (f->flags & FWD_EVENT_TYPES_KNOWN_FLG)
        return 0;
    ERRLOG_DEBUG("Begin eventTypes query");
    PGQ_reset(&f->query);
    f->text = "SELECT id, description FROM eventType_tbl";
    FWD_send(f, event_types_success_f, event_types_failed);
    return 1;
}

int bind(ZV_QUERY *q, const VISIT *v)
{
    return ZV_QUERY_append_dateTime(q, &v->begin_time, 0) || ZV_QUERY_append_int32(q, v->duration_dsec, 0) ||
           ZV_QUERY_append_int32(q, v->is_driveoff, 0);
}

// Reads recs[0] alone, relying on batch_max being 1 in the table below.
int build_insert(FWD *f, void *const *recs, uint32_t)
{
    const VISIT *v = (const VISIT *)recs[0];
    PGQ *q = &f->query;
    int bad = PGQ_append_int64(q, device_id, 0) | PGQ_append_dateTime(q, &v->begin_time, 0) |
              PGQ_append_int32(q, v->duration_dsec, 0) | PGQ_append_bool(q, v->is_driveoff, 0);
    f->text = "SELECT insert_visit( ROW($1, $2, $3, $4)::visit_rec, ";
    // As PostgreSQL cannot type an empty ARRAY[], a visit without events passes NULL.
    if (v->events.count == 0) {
        f->text += "NULL);";
        return bad;
    }
    f->text += "ARRAY[";
    for (uint32_t k = 0; k < v->events.count; k++) {
        const EVENT *e = (const EVENT *)PTRVEC_at(&v->events, k);
        // The range test keeps a stray local type from indexing outside the six ids. Such an event
        // is still sent, with type id 0.
        int32_t type_id = e->type >= 0 && e->type < 6 ? f->event_type_ids[e->type] : 0;
        bad |= PGQ_append_int64(q, type_id, 0) | PGQ_append_int32(q, e->begin_dsec, 0) |
               PGQ_append_int32(q, e->duration_dsec, 0);
        char element[80];
        // The visit itself takes $1 to $4, so event k starts at $(5 + 3k): the first event has $5
        // to $7, the third $11 to $13.
        snprintf(element, sizeof element, "%sROW($%u, $%u, $%u)::event_rec", FWD_sep(k), 5 + 3 * k, 6 + 3 * k,
                 7 + 3 * k);
        f->text += element;
    }
    f->text += "]);";
    return bad;
}

// This kind supplies before() but no to_amend(), so a visit that changed locally while its insert
// was in doubt is not brought up to date at head office.
const FWD_KIND kind = {
    "visit_tbl",
    "ZVDB_VISIT_fetch_after_id",
    "ZVDB_VISIT_pgq_set",
    "SELECT id, begin_time, duration_dsec, is_driveoff FROM visit_tbl WHERE device_id = $1 ORDER BY id DESC LIMIT 1",
    "SELECT id FROM visit_tbl WHERE begin_time = datetime(?1) AND duration_dsec = ?2 AND is_driveoff = ?3",
    0,
    1,
    0,
    ZVDB_VISIT_fetch_after_id,
    FWD_bind_match<VISIT, ZVDB_VISIT_constructor, ZVDB_VISIT_destructor, ZVDB_VISIT_pgq_set, ZVDB_VISIT_print, bind>,
    build_insert,
    FWD_id<VISIT>,
    FWD_print<VISIT, ZVDB_VISIT_print>,
    FWD_destroy<VISIT, ZVDB_VISIT_destructor>,
    before,
    nullptr,
    nullptr,
};

} // namespace

int start_fwd_visits_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub) { return FWD_start(&visits, &kind, pg, sql, hub); }
