// Table replies of the store-data service, read from the local database in
// one read transaction, so that every block's row count matches its rows.
#pragma once

#include <stdint.h>

struct OOMSG;
struct ZV_SQL;

enum STORE_FETCH_RESULT {
    STORE_FETCH_OK = 0,         // the reply is built
    STORE_FETCH_FAILED = -1,    // a local query failed (logged): no reply
    STORE_FETCH_UNKNOWN = -2,   // no such table is served (logged)
    STORE_FETCH_TOO_LARGE = -3, // the reply would pass the limit (logged)
};

// Appends to reply (which holds nothing yet) the table reply for table over
// [from, to), UTC seconds. max_body: the largest body the reply may reach.
STORE_FETCH_RESULT STORE_FETCH_table(ZV_SQL *sql, const char *table, int64_t from, int64_t to, OOMSG *reply,
                                     uint32_t max_body);
