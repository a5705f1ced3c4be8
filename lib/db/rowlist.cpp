// Reading the rows of a query into a list of records.
#include "db/rowlist.h"

#include <cstdlib>

#include "db/sql_internal.h"
#include "runtime/errlog.h"

// Turns query rows into heap records. ZV_QUERY_exec calls add_row for a row, which allocates,
// constructs and fills a record through the ZV_ROWLIST hooks and appends it to the caller's list.
// RowListState takes the list and hooks through the callback's single user pointer and brings an
// allocation failure back.
struct RowListState {
    PTRVEC *list;
    const ZV_ROWLIST *kind;
    int failed;
};

static void release(const ZV_ROWLIST *kind, void *record)
{
    if (kind->destruct)
        kind->destruct(record);
    // The record's own memory is freed here, so destruct may release only what the record holds.
    free(record);
}

static int add_row(ZV_QUERY *query, void *user)
{
    auto *st = static_cast<RowListState *>(user);
    const ZV_ROWLIST *kind = st->kind;
    void *record = malloc(kind->size);
    if (!record || !kind->construct(record)) {
        ERRLOG_REPORT("out of memory reading %s.", kind->what);
        free(record);
        // ZV_QUERY_exec returns 0 when a callback stops it, so this flag is the only sign of the
        // failure.
        st->failed = 1;
        return 1;
    }
    if (kind->fill(query, record) != 0) {
        release(kind, record);
        // 0 lets the remaining rows be read; a successful run may thus yield fewer records than
        // rows.
        return 0;
    }
    if (!PTRVEC_addTail(st->list, record)) {
        ERRLOG_REPORT("out of memory reading %s.", kind->what);
        release(kind, record);
        st->failed = 1;
        return 1;
    }
    return 0;
}

int ZV_ROWLIST_exec(ZV_QUERY *query, PTRVEC *list, const ZV_ROWLIST *kind)
{
    RowListState st = {list, kind, 0};
    if (ZV_QUERY_exec(query, add_row, &st) != 0 || st.failed) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return -1;
    }
    return 0;
}

int ZV_ROWLIST_select_after_id(ZV_QUERY *query, ZV_SQL *sql, const DbField *fields, const char *table, int64_t after_id,
                               int32_t limit)
{
    if (ZV_QUERY_sinit_select(query, sql, fields, table, "WHERE id > ?1 ORDER BY id LIMIT ?2") != 0)
        return -1;
    // after_id must be bound first to become ?1. SQLite takes a negative limit as no limit.
    if (ZV_QUERY_append_int64(query, after_id, 0) != 0 || ZV_QUERY_append_int32(query, limit, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return 0;
}
