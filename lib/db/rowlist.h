// Reading the rows of a query into a list of records: one record per row,
// allocated, constructed and filled, appended to a PTRVEC in row order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/sql.h"
#include "runtime/ptrvec.h"

struct DbField;

// How records of one type are made from rows.
struct ZV_ROWLIST {
    size_t size;                      // bytes of one record
    void *(*construct)(void *record); // the record, or null when it fails
    void *(*destruct)(void *record);  // null when a record holds nothing to release
    // Fills record from the query's current row: 0 keeps it; -1 leaves a
    // damaged row out (fill logs why) and the rows after it are still read.
    int (*fill)(ZV_QUERY *query, void *record);
    const char *what; // "orders": named in the out-of-memory log line
};

// Runs the prepared, bound query and appends one record per kept row to
// list. 0, or -1 (logged) when the query or an allocation fails; the
// records appended before a failure stay in list, owned by the caller.
int ZV_ROWLIST_exec(ZV_QUERY *query, PTRVEC *list, const ZV_ROWLIST *kind);

// Prepares "SELECT <fields> FROM <table> WHERE id > ?1 ORDER BY id LIMIT ?2"
// (once per connection) and binds after_id and limit: 0, or -1 (logged).
int ZV_ROWLIST_select_after_id(ZV_QUERY *query, ZV_SQL *sql, const DbField *fields, const char *table, int64_t after_id,
                               int32_t limit);
