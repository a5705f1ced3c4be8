// Orders forwarder: each local order with its item lines through head
// office's insert_order(), one order per query.
#include "db/order.h"
#include "device_record.h"
#include "forward.h"
#include "forward_engine.h"

namespace {

FWD orders;

// is_void is part of the match, so an order voided locally after it was sent no longer equals head
// office's copy here. The values follow ?1 to ?4 of match_sql.
int bind(ZV_QUERY *q, const ORDER *o)
{
    return ZV_QUERY_append_dateTime(q, &o->begin_time, 0) || ZV_QUERY_append_int32(q, o->order_total, 0) ||
           ZV_QUERY_append_int32(q, o->duration_dsec, 0) || ZV_QUERY_append_int32(q, o->is_void, 0);
}

// Reads recs[0] alone and ignores the count, which holds as long as batch_max below stays 1.
int build_insert(FWD *f, void *const *recs, uint32_t)
{
    const ORDER *o = (const ORDER *)recs[0];
    PGQ *q = &f->query;
    int bad = PGQ_append_int64(q, device_pos_id, 0) | PGQ_append_int64(q, device_id, 0) |
              PGQ_append_dateTime(q, &o->begin_time, 0) | PGQ_append_int32(q, o->order_no, 0) |
              PGQ_append_int32(q, o->duration_dsec, 0) | PGQ_append_bool(q, o->is_void, 0) |
              PGQ_append_int32(q, o->order_total, 0) | PGQ_append_int32(q, o->amt_tendered, 0);
    f->text = "SELECT insert_order($1, ROW($2, $3, $4, $5, $6, $7, $8)::order_rec, ";
    // PostgreSQL cannot tell the type of an empty ARRAY[], so an order without items passes NULL
    // instead.
    if (o->items.count == 0) {
        f->text += "NULL);";
        return bad;
    }
    f->text += "ARRAY[";
    for (uint32_t k = 0; k < o->items.count; k++) {
        const ORDERITEM *it = (const ORDERITEM *)PTRVEC_at(&o->items, k);
        bad |= PGQ_append_text(q, it->code, 0) | PGQ_append_int32(q, it->quantity, 0);
        char element[64];
        // Eight parameters come before the items, so item k uses $(9 + 2k) and $(10 + 2k): the
        // first has $9 and $10, the third $13 and $14. The last field of the item record is the
        // constant 0, not a parameter.
        snprintf(element, sizeof element, "%sROW($%u, $%u, 0)::orderItem_rec", FWD_sep(k), 9 + 2 * k, 10 + 2 * k);
        f->text += element;
    }
    f->text += "]);";
    return bad;
}

// An order voided while its insert was in doubt: head office's copy is
// voided too (head office's resume row: id, order_no, duration_dsec,
// is_void, ...).
int64_t to_amend(PGQ *row, const void *local)
{
    const ORDER *o = (const ORDER *)local;
    int head_void = 0;
    int64_t head_id = 0;
    // Head office's row is read only when the local order is void. A copy that is void already, or
    // a field that cannot be read, gives 0 and so no update. Columns 3 and 0 are is_void and id in
    // resume_sql, so reordering that SELECT list breaks this test. With a void local order and
    // head office's row 812 not void, the result is 812, which becomes $1 of amend_sql.
    if (!o->is_void || PGQ_get_bool(row, &head_void, 0, 3) != 0 || head_void ||
        PGQ_get_int64(row, &head_id, 0, 0) != 0)
        return 0;
    ERRLOG_REPORT("order_tbl row id= %lld was voided while head office took it: voiding head office's row id= %lld.",
                  (long long)o->id, (long long)head_id);
    return head_id;
}

// The column order of resume_sql serves both the record reader and to_amend(). amend_sql sets a
// fixed value, so running it twice does no more than running it once, and its device condition
// keeps it off other devices' rows.
const FWD_KIND kind = {
    "order_tbl",
    "ZVDB_ORDER_fetch_after_id",
    "ZVDB_ORDER_pgq_set",
    "SELECT id, order_no, duration_dsec, is_void, begin_time, order_total, amt_tendered FROM order_tbl "
    "WHERE device_id = $1 ORDER BY id DESC LIMIT 1",
    "SELECT id FROM order_tbl WHERE begin_time = datetime(?1) AND order_total = ?2 AND duration_dsec = ?3 "
    "AND is_void = ?4",
    0,
    1,
    0,
    ZVDB_ORDER_fetch_after_id,
    FWD_bind_match<ORDER, ZVDB_ORDER_constructor, ZVDB_ORDER_destructor, ZVDB_ORDER_pgq_set, ZVDB_ORDER_print, bind>,
    build_insert,
    FWD_id<ORDER>,
    FWD_print<ORDER, ZVDB_ORDER_print>,
    FWD_destroy<ORDER, ZVDB_ORDER_destructor>,
    nullptr,
    to_amend,
    "UPDATE order_tbl SET is_void = true WHERE id = $1 AND device_id = $2",
};

} // namespace

int start_fwd_orders_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub)
{
    ERRLOG_DEBUG("%s()", "start_fwd_orders_mgr");
    return FWD_start(&orders, &kind, pg, sql, hub);
}
