// Promotion impressions.
#include "db/promo_imprsn.h"

#include <cstdlib>
#include <cstring>

#include "db/rowlist.h"
#include "db/sql_internal.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"

static const char PROMO_TBL[] = "promoImprsn_tbl";
// Indexed by the promotion mode, so the order is fixed. The names are also the keys looked up in
// promoMode_tbl.name and must match its rows.
static const char *const MODE_NAMES[PROMO_MODE_COUNT] = {"PRESELL", "POP", "ORDER_SCROLL_TEXT", "SUGGSELL", "POSTSELL"};

// One table drives storing, fetching, printing and the PostgreSQL reader, so a change here affects
// all of them. Columns are found by these names in PGQ_DbField_set().
const DbField PROMO_IMPRSN_fields[] = {
    DBFIELD(PROMO_IMPRSN, id, DBFIELD_KEY, 0),
    DBFIELD(PROMO_IMPRSN, promo_mode_id, DBFIELD_BIGINT, 1),
    DBFIELD(PROMO_IMPRSN, binder_id, DBFIELD_BIGINT, 2),
    DBFIELD(PROMO_IMPRSN, begin_time, DBFIELD_TIMESTAMP, 3),
    DBFIELD(PROMO_IMPRSN, duration_dsec, DBFIELD_INTEGER, 4),
    DBFIELD_END,
};

// All-zero also means an empty null_mask, so no field starts out marked as NULL.
PROMO_IMPRSN *PROMO_IMPRSN_constructor(PROMO_IMPRSN *rec)
{
    memset(rec, 0, sizeof(*rec));
    return rec;
}

// The record holds only plain values, so there is nothing to release and a plain assignment is a
// full copy.
PROMO_IMPRSN *PROMO_IMPRSN_destructor(PROMO_IMPRSN *rec) { return rec; }

PROMO_IMPRSN *PROMO_IMPRSN_copy(PROMO_IMPRSN *dst, const PROMO_IMPRSN *src)
{
    *dst = *src;
    return dst;
}

const char *PROMO_IMPRSN_mode_name(int mode)
{
    return mode >= 0 && mode < PROMO_MODE_COUNT ? MODE_NAMES[mode] : nullptr;
}

// Row callback of PROMO_IMPRSN_set_data(); user points to its mode_id.
static int mode_id_row(ZV_QUERY *query, void *user)
{
    if (ZV_QUERY_get_int64(query, 0, static_cast<int64_t *>(user)) != 0)
        ERRLOG_REPORT("ERROR: promo_mode_id is NULL.");
    return 0;
}

// Turns the promotion's mode into a promoMode_tbl id and its end into a duration. Every failing
// path returns before the first write to rec. id and null_mask are not touched.
int PROMO_IMPRSN_set_data(PROMO_IMPRSN *rec, ZV_SQL *sql, const ZV_PROMO *promo)
{
    static thread_local ZV_QUERY query;
    const char *name = PROMO_IMPRSN_mode_name(promo->mode);
    if (!name) {
        ERRLOG_REPORT("ERROR: unknown promotion mode %d.", (int)promo->mode);
        return -1;
    }
    if (ZV_QUERY_prepare(&query, sql, "SELECT id FROM promoMode_tbl WHERE name = ?1") != 0)
        return -1;
    if (ZV_QUERY_append_text(&query, name, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    // -1 marks that no row delivered an id. A mode name without a row is logged but is no failure:
    // the record is filled with promo_mode_id 0.
    int64_t mode_id = -1;
    if (ZV_SQL_RUN(ZV_QUERY_exec, &query, mode_id_row, &mode_id) != 0)
        return -1;
    if (mode_id < 0) {
        ERRLOG_REPORT("ERROR: no match found for \"%s\".", name);
        mode_id = 0;
    }
    rec->promo_mode_id = mode_id;
    rec->binder_id = promo->binder_id;
    rec->begin_time = promo->begin;
    struct timeval d;
    // Only the duration is kept; PROMO_IMPRSN_end_time() adds it to begin_time to get the end
    // back.
    TIMEVAL_sub(&d, &promo->end, &promo->begin);
    rec->duration_dsec = (int32_t)TIMEVAL_to_dsec(&d);
    return 0;
}

struct timeval *PROMO_IMPRSN_end_time(const PROMO_IMPRSN *rec, struct timeval *out)
{
    return ZV_SQL_add_dsec(out, &rec->begin_time, rec->duration_dsec);
}

// The comparison is strict: a record beginning exactly at t gives 0.
int PROMO_IMPRSN_begins_before(const PROMO_IMPRSN *rec, const struct timeval *t)
{
    return TIMEVAL_lt(&rec->begin_time, t);
}

int PROMO_IMPRSN_ends_before(const PROMO_IMPRSN *rec, const struct timeval *t)
{
    struct timeval end;
    return TIMEVAL_lt(PROMO_IMPRSN_end_time(rec, &end), t);
}

// For qsort() over an array of record pointers, so a and b point to pointers. Records with the
// same begin_time compare equal, and qsort() promises no order among them.
int PROMO_IMPRSN_compare_begin(const void *a, const void *b)
{
    auto *x = *static_cast<PROMO_IMPRSN *const *>(a);
    auto *y = *static_cast<PROMO_IMPRSN *const *>(b);
    if (TIMEVAL_lt(&x->begin_time, &y->begin_time))
        return -1;
    return TIMEVAL_gt(&x->begin_time, &y->begin_time) ? 1 : 0;
}

int PROMO_IMPRSN_compare_id(const void *a, const void *b)
{
    auto *x = *static_cast<PROMO_IMPRSN *const *>(a);
    auto *y = *static_cast<PROMO_IMPRSN *const *>(b);
    return x->id >= y->id ? 1 : -1;
}

// The insert runs between begin and finish, both given the same flags. A failed begin also goes
// through finish, as a failure.
int PROMO_IMPRSN_db_store(PROMO_IMPRSN *rec, ZV_SQL *sql, int flags)
{
    static thread_local ZV_QUERY query;
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    // Bit 0 corresponds to the number given to id in PROMO_IMPRSN_fields. It is set only in the
    // argument, so rec->null_mask keeps its value.
    int failed =
        ZV_SQL_RUN(ZV_QUERY_sexec_insert, &query, sql, PROMO_TBL, PROMO_IMPRSN_fields, rec, rec->null_mask | 1);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

int PROMO_IMPRSN_db_fetch(PROMO_IMPRSN *rec, ZV_SQL *sql, int64_t id)
{
    static thread_local ZV_QUERY query;
    return ZV_SQL_RUN(ZV_QUERY_sexec_fetch, &query, sql, PROMO_TBL, PROMO_IMPRSN_fields, rec, &rec->null_mask, id);
}

int PROMO_IMPRSN_db_set(PROMO_IMPRSN *rec, ZV_QUERY *query)
{
    return ZV_QUERY_DbField_set(query, rec, &rec->null_mask, PROMO_IMPRSN_fields);
}

// Carries the record to the row callback and brings back whether a row came, which tells an empty
// table from a found record.
struct FirstRow {
    PROMO_IMPRSN *rec;
    bool found;
};

static int first_row(ZV_QUERY *query, void *user)
{
    auto *st = static_cast<FirstRow *>(user);
    st->found = true;
    ZV_SQL_RUN(ZV_QUERY_DbField_set, query, st->rec, &st->rec->null_mask, PROMO_IMPRSN_fields);
    return 1;
}

// Reads the row with the lowest id. With an empty table the callback does not run and rec stays as
// it was.
int PROMO_IMPRSN_fetch_first(PROMO_IMPRSN *rec, ZV_SQL *sql)
{
    static thread_local ZV_QUERY query;
    if (ZV_QUERY_sinit_select(&query, sql, PROMO_IMPRSN_fields, PROMO_TBL, "ORDER BY id LIMIT 1") != 0)
        return -1;
    FirstRow st = {rec, false};
    if (ZV_SQL_RUN(ZV_QUERY_exec, &query, first_row, &st) != 0)
        return -1;
    return st.found ? 0 : 1;
}

static void *imprsn_construct(void *record) { return PROMO_IMPRSN_constructor(static_cast<PROMO_IMPRSN *>(record)); }

static int imprsn_fill(ZV_QUERY *query, void *record)
{
    PROMO_IMPRSN_db_set(static_cast<PROMO_IMPRSN *>(record), query);
    return 0;
}

// Gives the shared row list code the record size and the two callbacks above, which set up one
// record and fill it from a row.
static const ZV_ROWLIST IMPRSN_ROWS = {sizeof(PROMO_IMPRSN), imprsn_construct, nullptr, imprsn_fill, "impressions"};

// Suited to reading the table in portions: passing the last id received as after_id continues from
// there.
int PROMO_IMPRSN_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit)
{
    static thread_local ZV_QUERY query;
    if (ZV_ROWLIST_select_after_id(&query, sql, PROMO_IMPRSN_fields, PROMO_TBL, after_id, limit) != 0)
        return -1;
    return ZV_ROWLIST_exec(&query, list, &IMPRSN_ROWS);
}

void PROMO_IMPRSN_print(const PROMO_IMPRSN *rec, FILE *stream)
{
    fputs("PROMO_IMPRSN { ", stream);
    DbField_print(PROMO_IMPRSN_fields, stream, rec, &rec->null_mask);
    fputs(" }\n", stream);
    // Pushes the line out at once, so it is not left in the stream's buffer.
    fflush(stream);
}

// Uses the same descriptors as PROMO_IMPRSN_db_set(), so the PostgreSQL result needs the same
// column names.
int PROMO_IMPRSN_pgq_set(PROMO_IMPRSN *rec, PGQ *pgq, int row)
{
    return PGQ_DbField_set(pgq, rec, &rec->null_mask, PROMO_IMPRSN_fields, row);
}
