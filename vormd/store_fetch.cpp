/*
 * Builds the body of a table reply: a service number, a count of blocks, then each block with its
 * table name, column names and rows as text. STORE_FETCH_table picks the fetcher for the table and
 * runs it in a read transaction. A fetcher first counts the rows with count_rows, because the
 * header announces that number before the rows, then write_block streams them through write_row.
 * The BLOCK handed to the callback carries the outcome back, and for visits also the id range that
 * selects the events. On any result but STORE_FETCH_OK the reply may be half written and must not
 * be sent.
 */
#include "store_fetch.h"

#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "db/sql.h"
#include "oomsg.h"
#include "runtime/errlog.h"
#include "runtime/kwz.h"

namespace {

// Both ends of the range bind as ?1 and ?2: [from, to).
const char *const IN_RANGE = "begin_time >= datetime(?1, 'unixepoch') AND begin_time < datetime(?2, 'unixepoch')";

// One table block being written, with what the row callback learns.
struct BLOCK {
    OOMSG *msg;
    // Compared with the size of the whole reply, so the blocks of one reply share this limit.
    uint32_t max_body;
    int64_t count;    // rows announced in the header
    int64_t rows = 0; // rows written
    bool header = false;
    // -1 equals no column index, so without an "id" column no value is parsed and min_id and
    // max_id keep their start values.
    int id_col = -1;
    // Start inverted so that the first id replaces both: ids 3, 7, 9 end as 3 and 9. With no rows
    // they are not a usable range.
    int64_t min_id = INT64_MAX, max_id = INT64_MIN;
    bool bad = false;     // a value could not be written or read
    bool too_big = false; // the reply passed max_body
};

std::string escaped(const char *text)
{
    // Room for four output characters per input byte and the terminator; the string is then cut to
    // the length str_escape_c returns.
    std::string out(strlen(text) * 4 + 1, '\0');
    out.resize(str_escape_c(out.data(), text, out.size()));
    return out;
}

bool parse_int64(const char *text, int64_t *out)
{
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // The whole text must be a number: "" stops at its start, "12x" leaves a rest, and a value
    // past 64 bits sets ERANGE.
    if (end == text || *end != '\0' || errno != 0)
        return false;
    *out = v;
    return true;
}

// Runs from the first row's callback, when the statement's columns can be asked for. Also finds
// the id column for write_row.
int write_header(ZV_QUERY *q, BLOCK *b)
{
    int ncols = sqlite3_column_count(q->stmt);
    if (OOMSG_q_uint2(b->msg, (uint16_t)ncols) != 0)
        return -1;
    for (int c = 0; c < ncols; c++) {
        const char *name = sqlite3_column_name(q->stmt, c);
        if (OOMSG_q_cstr(b->msg, name ? name : "") != 0)
            return -1;
        if (name && strcmp(name, "id") == 0)
            b->id_col = c;
    }
    // The cast loses nothing: count_rows has refused counts above UINT32_MAX.
    return OOMSG_q_uint4(b->msg, (uint32_t)b->count);
}

// Row callback of write_block. Returning 1 stops the query but does not by itself tell why, so bad
// or too_big is set first.
int write_row(ZV_QUERY *q, void *user)
{
    BLOCK *b = (BLOCK *)user;
    if (!b->header) {
        if (write_header(q, b) != 0) {
            ERRLOG_REPORT("OOMSG_q_xxx() failed.");
            b->bad = true;
            return 1;
        }
        b->header = true;
    }
    int ncols = sqlite3_column_count(q->stmt);
    for (int c = 0; c < ncols; c++) {
        const char *text = "";
        ZV_QUERY_get_text(q, c, &text); // NULL has no text form: sent as ""
        if (c == b->id_col) {
            int64_t id;
            if (!parse_int64(text, &id)) {
                ERRLOG_REPORT("invalid id: \"%s\"", escaped(text).c_str());
                b->bad = true;
                return 1;
            }
            b->min_id = id < b->min_id ? id : b->min_id;
            b->max_id = id > b->max_id ? id : b->max_id;
        }
        if (OOMSG_q_cstr(b->msg, text) != 0) {
            ERRLOG_REPORT("OOMSG_q_xxx() failed.");
            b->bad = true;
            return 1;
        }
    }
    b->rows++;
    // Checked after each row, so a large table stops soon after the limit instead of being read to
    // its end. A reply of exactly max_body bytes still passes.
    if (OOMSG_count(b->msg) > b->max_body) {
        b->too_big = true;
        return 1;
    }
    return 0;
}

// Binds the integers in order; 0, or -1.
int bind_all(ZV_QUERY *q, std::initializer_list<int64_t> values)
{
    for (int64_t v : values) {
        if (ZV_QUERY_append_int64(q, v, 0) != 0)
            return -1;
    }
    return 0;
}

STORE_FETCH_RESULT count_rows(ZV_SQL *sql, ZV_QUERY *q, const std::string &text, std::initializer_list<int64_t> values,
                              int64_t *count)
{
    *count = -1;
    // Takes the single value of the first row and stops. An unreadable value becomes -1, as does a
    // query without a row, and both are refused below.
    auto first = [](ZV_QUERY *query, void *user) {
        if (ZV_QUERY_get_int64(query, 0, (int64_t *)user) != 0)
            *(int64_t *)user = -1;
        return 1;
    };
    if (ZV_QUERY_prepare(q, sql, text.c_str()) != 0 || bind_all(q, values) != 0 ||
        ZV_QUERY_exec(q, first, count) != 0) {
        ERRLOG_REPORT("ZV_SQL_query() failed.");
        return STORE_FETCH_FAILED;
    }
    if (*count < 0 || *count > UINT32_MAX) {
        ERRLOG_REPORT("invalid number of rows: \"%lld\"", (long long)*count);
        return STORE_FETCH_FAILED;
    }
    return STORE_FETCH_OK;
}

// Writes the block of table: its name, and when count > 0 the header and the rows.
STORE_FETCH_RESULT write_block(ZV_SQL *sql, ZV_QUERY *q, const char *table, const std::string &text,
                               std::initializer_list<int64_t> values, BLOCK *b)
{
    if (OOMSG_q_cstr(b->msg, table) != 0) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
        return STORE_FETCH_FAILED;
    }
    // An empty block is its table name alone. write_row would not be called, so no header could be
    // written either.
    if (b->count == 0)
        return STORE_FETCH_OK;
    if (ZV_QUERY_prepare(q, sql, text.c_str()) != 0 || bind_all(q, values) != 0 ||
        ZV_QUERY_exec(q, write_row, b) != 0) {
        ERRLOG_REPORT("ZV_SQL_query() failed.");
        return STORE_FETCH_FAILED;
    }
    if (b->too_big)
        return STORE_FETCH_TOO_LARGE;
    if (b->bad)
        return STORE_FETCH_FAILED;
    // The reader relies on the announced number to find where the next block starts, so a
    // differing count makes the reply unusable.
    if (b->rows != b->count) {
        ERRLOG_REPORT("%s: %lld rows announced, %lld read", table, (long long)b->count, (long long)b->rows);
        return STORE_FETCH_FAILED;
    }
    return STORE_FETCH_OK;
}

STORE_FETCH_RESULT fetch_visits(ZV_SQL *sql, int64_t from, int64_t to, OOMSG *reply, uint32_t max_body)
{
    // Each thread has its own query objects, kept between calls, so threads do not share statement
    // state.
    static thread_local ZV_QUERY count_q, rows_q, types_count_q, types_q, events_count_q, events_q;
    const std::string range = IN_RANGE;
    BLOCK visits{reply, max_body, 0};
    STORE_FETCH_RESULT r =
        count_rows(sql, &count_q, "SELECT count(*) FROM visit_tbl WHERE " + range + ";", {from, to}, &visits.count);
    if (r != STORE_FETCH_OK)
        return r;
    // The number of blocks goes out before them. It stays 3 even if there are no event types or
    // events, since write_block still writes their names.
    if (OOMSG_q_uint2(reply, visits.count == 0 ? 0 : 3) != 0) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
        return STORE_FETCH_FAILED;
    }
    if (visits.count == 0)
        return STORE_FETCH_OK;
    // Must run before the events are counted: write_row fills min_id and max_id here, which bind
    // as ?3 and ?4 below.
    r = write_block(sql, &rows_q, "visit_tbl", "SELECT * FROM visit_tbl WHERE " + range + " ORDER BY id;", {from, to},
                    &visits);
    if (r != STORE_FETCH_OK)
        return r;

    BLOCK types{reply, max_body, 0};
    if ((r = count_rows(sql, &types_count_q, "SELECT count(*) FROM eventType_tbl;", {}, &types.count)) !=
            STORE_FETCH_OK ||
        (r = write_block(sql, &types_q, "eventType_tbl", "SELECT * FROM eventType_tbl;", {}, &types)) != STORE_FETCH_OK)
        return r;

    // The events of the visits sent: of the ids between the smallest and the
    // largest, only those whose visit is in the range (after the clock was
    // set back, a visit of another time can have an id in between).
    const std::string events = " FROM event_tbl WHERE visit_id IN (SELECT id FROM visit_tbl WHERE " + range +
                               ") AND visit_id >= ?3 AND visit_id <= ?4";
    // The count and the rows use the same condition and the same four values; a change to one
    // alone would break the row check in write_block.
    BLOCK ev{reply, max_body, 0};
    if ((r = count_rows(sql, &events_count_q, "SELECT count(*)" + events + ";",
                        {from, to, visits.min_id, visits.max_id}, &ev.count)) != STORE_FETCH_OK)
        return r;
    return write_block(sql, &events_q, "event_tbl", "SELECT *" + events + ";", {from, to, visits.min_id, visits.max_id},
                       &ev);
}

STORE_FETCH_RESULT fetch_orders(ZV_SQL *sql, int64_t from, int64_t to, OOMSG *reply, uint32_t max_body)
{
    static thread_local ZV_QUERY count_q, rows_q;
    const std::string range = IN_RANGE;
    BLOCK orders{reply, max_body, 0};
    STORE_FETCH_RESULT r =
        count_rows(sql, &count_q, "SELECT count(*) FROM order_tbl WHERE " + range + ";", {from, to}, &orders.count);
    if (r != STORE_FETCH_OK)
        return r;
    if (OOMSG_q_uint2(reply, orders.count == 0 ? 0 : 1) != 0) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
        return STORE_FETCH_FAILED;
    }
    if (orders.count == 0)
        return STORE_FETCH_OK;
    return write_block(sql, &rows_q, "order_tbl", "SELECT * FROM order_tbl WHERE " + range + " ORDER BY id;",
                       {from, to}, &orders);
}

// The times SQLite's datetime() can write: 0000-01-01 00:00:00 to
// 9999-12-31 23:59:59. Past them it gives NULL, which no row matches.
const int64_t FIRST_TIME = -62167219200;
const int64_t LAST_TIME = 253402300799;

// Keeps an open-ended request working: from 0 to INT64_MAX becomes 0 to LAST_TIME, where the
// unclamped end would become NULL and match nothing.
int64_t clamped(int64_t secs) { return secs < FIRST_TIME ? FIRST_TIME : secs > LAST_TIME ? LAST_TIME : secs; }

// For the debug log: 0 gives "1970-01-01 00:00:00". A time that gmtime_r cannot convert, or whose
// text does not fit, is shown as plain seconds.
const char *utc_text(int64_t secs, char *buf, size_t n)
{
    time_t t = (time_t)secs;
    struct tm tm;
    if (!gmtime_r(&t, &tm) || strftime(buf, n, "%F %T", &tm) == 0)
        snprintf(buf, n, "%lld", (long long)secs);
    return buf;
}

} // namespace

STORE_FETCH_RESULT STORE_FETCH_table(ZV_SQL *sql, const char *table, int64_t from, int64_t to, OOMSG *reply,
                                     uint32_t max_body)
{
    if (debug_mode) {
        char a[64], b[64];
        ERRLOG_DEBUG("\"%s\" %s || %s UTC", escaped(table).c_str(), utc_text(from, a, sizeof a),
                     utc_text(to, b, sizeof b));
    }
    // An unknown name is refused before anything is appended to reply or a transaction is begun.
    auto fetch = strcmp(table, "visit_tbl") == 0   ? fetch_visits
                 : strcmp(table, "order_tbl") == 0 ? fetch_orders
                                                   : nullptr;
    if (!fetch) {
        ERRLOG_REPORT("Query for table \"%s\" unimplemented.", escaped(table).c_str());
        return STORE_FETCH_UNKNOWN;
    }
    // The reply's first field, STORE_SVC_TABLE_REPLY in store_service.h.
    if (OOMSG_q_uint2(reply, 7) != 0) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
        return STORE_FETCH_FAILED;
    }
    // One read transaction (unless the connection is inside one already): the
    // counts and the rows come from one snapshot of the database.
    bool own = sqlite3_get_autocommit(sql->db) != 0;
    if (own && ZV_SQL_RUN(ZV_SQL_begin_transaction, sql, ZV_SQL_TRANSACTION_FLG) != 0)
        return STORE_FETCH_FAILED;
    STORE_FETCH_RESULT r = fetch(sql, clamped(from), clamped(to), reply, max_body);
    // Ended whatever the fetch returned, but only if begun here; a caller's own transaction stays
    // open.
    if (own)
        ZV_SQL_finish_transaction(sql, ZV_SQL_TRANSACTION_FLG, 0);
    // Logs the times as asked for, not clamped. The table name needs no escaping here, as it
    // equals one of the two known names.
    if (r == STORE_FETCH_TOO_LARGE)
        ERRLOG_REPORT("The reply for %s from %lld to %lld passes %lu bytes: refused.", table, (long long)from,
                      (long long)to, (unsigned long)max_body);
    return r;
}
