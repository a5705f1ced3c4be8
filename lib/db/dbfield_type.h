// The column types of the descriptor tables: one row per DBFIELD_TYPE code
// saying how a value of that type is named, kept by SQLite, bound, read back,
// decoded from a binary PostgreSQL result and printed. The statement
// builders, the record readers, the schema check, the PostgreSQL reader and
// the trace printer all work from this one table.
#pragma once

#include <cstdio>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "db/sql.h"

struct DBFIELD_TYPE_INFO {
    const char *name;    // column-definition name: "BIGINT", "TIMESTAMP", ...
    const char *storage; // SQLite storage class of its column ("" when never stored locally)
    const char *binder;  // named in "<binder>() failed." when a bind fails
    bool in_datetime;    // its statement parameter is wrapped in SQLite's datetime()
    // Binds the record's value (or NULL) at the query's next parameter:
    // 0 or -1. Null for a type never stored in the local database.
    int (*bind)(ZV_QUERY *query, const DbField *field, const void *record, int is_null);
    // Reads result column col into the record: 0 value stored, 1 NULL (a
    // value that cannot be read counts as NULL).
    int (*read)(ZV_QUERY *query, int col, const DbField *field, void *record);
    // Decodes the binary PostgreSQL value at (row, col) into the record:
    // 0 value stored, 1 NULL, -1 a type or length that does not fit.
    int (*pg_read)(const PGQ *pgq, int row, int col, const DbField *field, void *record);
    // Writes the value (never NULL here) for traces; null writes nothing.
    void (*print)(FILE *stream, const DbField *field, const void *record);
};

// The row of type; a code outside the table gets a row named "--unknown--"
// that binds and prints nothing and reads as NULL.
const DBFIELD_TYPE_INFO *DbField_type_info(int type);

// The column is kept in the local database (not ENUM, not an unknown code).
inline bool DbField_is_local(const DbField *field) { return DbField_type_info(field->type)->bind != nullptr; }
