// Shared inside the SQL layer only.
#pragma once

#include "db/sql.h"
#include "runtime/errlog.h"

// Busy results allowed in a row before a step (or COMMIT) gives up.
enum { ZV_SQL_BUSY_RETRIES = 40, ZV_SQL_BUSY_SLEEP_MS = 50 };

void ZV_SQL_busy_sleep();

// The connection's statement for text (len bytes, a final NUL may be
// counted), prepared on first use; null after a logged failure.
sqlite3_stmt *ZV_SQL_cached_stmt(ZV_SQL *sql, const char *text, int len);
