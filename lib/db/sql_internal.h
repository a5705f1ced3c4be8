// Shared inside the database layer only.
#pragma once

#include "db/sql.h"
#include "runtime/errlog.h"

// Busy results allowed in a row before a step (or COMMIT) gives up.
enum { ZV_SQL_BUSY_RETRIES = 40, ZV_SQL_BUSY_SLEEP_MS = 50 };

void ZV_SQL_busy_sleep();

// The connection's statement for text (len bytes, a final NUL may be
// counted), prepared on first use; null after a logged failure.
sqlite3_stmt *ZV_SQL_cached_stmt(ZV_SQL *sql, const char *text, int len);

// 1 when the query already holds a statement prepared on this connection.
int ZV_QUERY_is_prepared(const ZV_QUERY *query, const ZV_SQL *sql);

// Prepares "SELECT <columns> FROM <table> <tail>" on first use on this
// connection, else resets it.
int ZV_QUERY_sinit_select(ZV_QUERY *query, ZV_SQL *sql, const DbField *fields, const char *table, const char *tail);

