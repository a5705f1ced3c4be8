// Prepared queries: binders, the step loop with its busy-retry rule, getters.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "db/sql.h"
#include "db/sql_internal.h"
#include "runtime/julian.h"
#include "runtime/timeval.h"

// Runs prepared statements: a ZV_QUERY is prepared or reset, append calls bind its parameters in
// order, ZV_QUERY_exec steps it, and the getters read columns inside the row callback. The binders
// share next_index, which starts at 1, moves on with every append and is set back by prepare,
// reset and exec. Texts and blobs are mostly bound without a copy and must then outlive the exec.
// A locked database is tried again after the short sleep here, a limited number of times in a row.
void ZV_SQL_busy_sleep()
{
    // 50 ms become 50,000,000 ns. The constant must stay below 1000: nanosleep rejects a tv_nsec
    // of a full second or more, and the loop would never end.
    struct timespec ts = {0, ZV_SQL_BUSY_SLEEP_MS * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the next
    // round sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int ZV_QUERY_is_prepared(const ZV_QUERY *query, const ZV_SQL *sql)
{
    // The serial is compared, not the db pointer, since a new connection may get the address of a
    // closed one.
    return query->stmt && query->serial == sql->serial;
}

int ZV_QUERY_sinit(ZV_QUERY *query, ZV_SQL *sql, const char *text, int len)
{
    query->next_index = 1;
    // When already prepared here, text is not looked at: one ZV_QUERY must serve one SQL text
    // only.
    if (ZV_QUERY_is_prepared(query, sql)) {
        // sqlite3_reset repeats the error of the last step, but ZV_QUERY_exec has already reset
        // after its run, so an old failure does not come up again here.
        if (sqlite3_reset(query->stmt) != SQLITE_OK) {
            ERRLOG_REPORT("sqlite3_reset() failed: %s", sqlite3_errmsg(query->db));
            return -1;
        }
        return 0;
    }
    // First use on this connection: the statement comes from, and stays with,
    // the connection's own cache.
    sqlite3_stmt *stmt = ZV_SQL_cached_stmt(sql, text, len);
    if (!stmt)
        return -1;
    if (sqlite3_stmt_busy(stmt)) {
        // Only a query run from inside its own row callback gets here.
        ERRLOG_REPORT("ERROR: statement is already running: %s", sqlite3_sql(stmt));
        return -1;
    }
    // Written only after the checks have passed; a failed prepare leaves the earlier statement and
    // serial in place.
    query->stmt = stmt;
    query->db = sql->db;
    query->serial = sql->serial;
    query->auto_key = nullptr;
    return 0;
}

int ZV_QUERY_init(ZV_QUERY *query, ZV_SQL *sql, const char *text, int len)
{
    return ZV_QUERY_sinit(query, sql, text, len);
}

int ZV_QUERY_reset(ZV_QUERY *query)
{
    query->next_index = 1;
    if (sqlite3_reset(query->stmt) != SQLITE_OK) {
        ERRLOG_REPORT("sqlite3_reset() failed: %s", sqlite3_errmsg(query->db));
        return -1;
    }
    return 0;
}

static int bound(ZV_QUERY *query, int rc, const char *binder)
{
    // Moves on even when the bind failed, so the index always equals the number of append calls
    // plus one.
    query->next_index++;
    if (rc != SQLITE_OK) {
        ERRLOG_REPORT("%s() failed: %s", binder, sqlite3_errmsg(query->db));
        return -1;
    }
    return 0;
}

// NULL is bound explicitly instead of skipping the parameter, so that the ones after it keep their
// places.
static int bind_null(ZV_QUERY *query)
{
    return bound(query, sqlite3_bind_null(query->stmt, query->next_index), "sqlite3_bind_null");
}

int ZV_QUERY_append_text(ZV_QUERY *query, const char *text, int is_null)
{
    if (is_null || !text)
        return bind_null(query);
    return bound(query, sqlite3_bind_text(query->stmt, query->next_index, text, -1, SQLITE_STATIC),
                 "sqlite3_bind_text");
}

// SQLite binds NULL for a null pointer, so an empty blob needs a non-null bytes with len 0.
int ZV_QUERY_append_blob(ZV_QUERY *query, const void *bytes, int len, int is_null)
{
    if (is_null)
        return bind_null(query);
    return bound(query, sqlite3_bind_blob(query->stmt, query->next_index, bytes, len, SQLITE_STATIC),
                 "sqlite3_bind_blob");
}

int ZV_QUERY_append_double(ZV_QUERY *query, double value, int is_null)
{
    if (is_null)
        return bind_null(query);
    return bound(query, sqlite3_bind_double(query->stmt, query->next_index, value), "sqlite3_bind_double");
}

int ZV_QUERY_append_int64(ZV_QUERY *query, int64_t value, int is_null)
{
    if (is_null)
        return bind_null(query);
    return bound(query, sqlite3_bind_int64(query->stmt, query->next_index, value), "sqlite3_bind_int64");
}

int ZV_QUERY_append_int32(ZV_QUERY *query, int32_t value, int is_null)
{
    if (is_null)
        return bind_null(query);
    return bound(query, sqlite3_bind_int(query->stmt, query->next_index, value), "sqlite3_bind_int");
}

int ZV_QUERY_append_time(ZV_QUERY *query, int64_t usec_of_day, int is_null)
{
    return ZV_QUERY_append_int64(query, usec_of_day, is_null);
}

// "YYYY-MM-DDTHH:MM:SS.mmm" (UTC) of tv into buf; returns buf.
static char *timestamp_text(const struct timeval *tv, char *buf, size_t size)
{
    struct tm tm;
    time_t sec = tv->tv_sec;
    char date[64];
    // A time that cannot be formatted leaves the date part empty, and the text is then only the
    // point and the milliseconds.
    if (!gmtime_r(&sec, &tm) || strftime(date, sizeof date, "%FT%T", &tm) == 0)
        date[0] = '\0';
    // Microseconds are cut, not rounded: 123999 gives .123.
    snprintf(buf, size, "%s.%03d", date, (int)(tv->tv_usec / 1000));
    return buf;
}

int ZV_QUERY_append_dateTime(ZV_QUERY *query, const struct timeval *tv, int is_null)
{
    if (is_null || !tv)
        return bind_null(query);
    char text[96];
    timestamp_text(tv, text, sizeof text);
    // text is gone when this function returns, so SQLITE_TRANSIENT makes SQLite take its own copy.
    return bound(query, sqlite3_bind_text(query->stmt, query->next_index, text, -1, SQLITE_TRANSIENT),
                 "sqlite3_bind_text");
}

// Days since 2000-01-01 of the date in tm (year, month, day).
static int32_t date_to_days(const struct tm *date)
{
    // struct tm counts years from 1900 and months from 0. Both day numbers are widened to 64 bits
    // before the subtraction, so earlier dates come out negative: 1999-12-31 gives -1.
    return (int32_t)((int64_t)JULIAN_from_date(date->tm_year + 1900, date->tm_mon + 1, date->tm_mday) -
                     (int64_t)JULIAN_DAY_2000);
}

// tm zeroed, then year, month and day of days since 2000-01-01, tm_isdst -1.
static void days_to_date(int32_t days, struct tm *out)
{
    int year = 0, month = 0, day = 0;
    JULIAN_to_date(&year, &month, &day, (uint32_t)(days + (int64_t)JULIAN_DAY_2000));
    // tm_wday and tm_yday stay 0; they are not worked out from the date.
    memset(out, 0, sizeof(*out));
    out->tm_year = year - 1900;
    out->tm_mon = month - 1;
    out->tm_mday = day;
    out->tm_isdst = -1;
}

int ZV_QUERY_append_date(ZV_QUERY *query, const struct tm *date, int is_null)
{
    if (is_null || !date)
        return bind_null(query);
    return ZV_QUERY_append_int32(query, date_to_days(date), 0);
}

int ZV_QUERY_exec(ZV_QUERY *query, ZV_QUERY_row_cb row_cb, void *user)
{
    int busy = 0;
    int result;
    for (;;) {
        int rc = sqlite3_step(query->stmt);
        if (rc == SQLITE_ROW) {
            // Stopping early counts as success, so a callback has to report its own failure
            // through user. With no callback, the first row ends the run.
            if (!row_cb || row_cb(query, user) != 0) {
                result = 0;
                break;
            }
            // The limit is on busy results in a row; a row that arrives starts the count again.
            busy = 0;
        } else if (rc == SQLITE_DONE) {
            result = 0;
            break;
        } else if (rc == SQLITE_BUSY) {
            // The 40th busy result gives up without sleeping: 39 sleeps of 50 ms, about 1.95 s,
            // plus whatever a busy time-out set on the connection waits inside each step.
            if (++busy >= ZV_SQL_BUSY_RETRIES) {
                ERRLOG_REPORT("Cannot get required lock on database.");
                result = -1;
                break;
            }
            ZV_SQL_busy_sleep();
        } else if (rc == SQLITE_MISUSE) {
            ERRLOG_REPORT("ERROR: SQLITE_MISUSE encountered.");
            result = -1;
            break;
        } else {
            ERRLOG_REPORT("sqlite3_step() returned %d: %s", rc, sqlite3_errmsg(query->db));
            result = -1;
            break;
        }
    }
    // A statement left mid-result keeps its read transaction (and, without
    // WAL, a shared lock that blocks every writer); reset it now. The bound
    // texts and blobs are not ours to keep either.
    sqlite3_reset(query->stmt);
    // A reset alone keeps the bindings. After this each parameter is NULL until bound again, so
    // callers bind all of them before every exec.
    sqlite3_clear_bindings(query->stmt);
    query->next_index = 1;
    return result;
}

// Must be asked before the value is read: SQLite's column readers turn NULL into 0, and the type
// is undefined after a conversion.
static bool is_null(ZV_QUERY *query, int col) { return sqlite3_column_type(query->stmt, col) == SQLITE_NULL; }

// The text belongs to SQLite and is valid only until the next step or reset, so a callback copies
// what it keeps.
int ZV_QUERY_get_text(ZV_QUERY *query, int col, const char **out)
{
    if (is_null(query, col))
        return 1;
    *out = reinterpret_cast<const char *>(sqlite3_column_text(query->stmt, col));
    return 0;
}

// An empty blob returns 0 with a null pointer and length 0; only a NULL column returns 1.
int ZV_QUERY_get_blob(ZV_QUERY *query, int col, int *len, const void **out)
{
    if (is_null(query, col))
        return 1;
    *out = sqlite3_column_blob(query->stmt, col);
    *len = sqlite3_column_bytes(query->stmt, col);
    return 0;
}

int ZV_QUERY_get_int64(ZV_QUERY *query, int col, int64_t *out)
{
    if (is_null(query, col))
        return 1;
    *out = sqlite3_column_int64(query->stmt, col);
    return 0;
}

int ZV_QUERY_get_int32(ZV_QUERY *query, int col, int32_t *out)
{
    if (is_null(query, col))
        return 1;
    *out = sqlite3_column_int(query->stmt, col);
    return 0;
}

// Reads 64 bits and keeps the low 32, so values above 2147483647 survive; a stored -1 comes out as
// 4294967295.
int ZV_QUERY_get_uint32(ZV_QUERY *query, int col, uint32_t *out)
{
    if (is_null(query, col))
        return 1;
    *out = (uint32_t)sqlite3_column_int64(query->stmt, col);
    return 0;
}

// Goes through 32 bits to restore the sign: a stored 4294967295 gives -1 even where long has 64
// bits.
int ZV_QUERY_get_long(ZV_QUERY *query, int col, long *out)
{
    if (is_null(query, col))
        return 1;
    *out = (long)(int32_t)(uint32_t)sqlite3_column_int64(query->stmt, col);
    return 0;
}

int ZV_QUERY_get_double(ZV_QUERY *query, int col, double *out)
{
    if (is_null(query, col))
        return 1;
    *out = sqlite3_column_double(query->stmt, col);
    return 0;
}

int ZV_QUERY_get_float(ZV_QUERY *query, int col, float *out)
{
    if (is_null(query, col))
        return 1;
    *out = (float)sqlite3_column_double(query->stmt, col);
    return 0;
}

int ZV_QUERY_get_text_int(ZV_QUERY *query, int col, int32_t *out)
{
    const char *text;
    if (ZV_QUERY_get_text(query, col, &text) != 0)
        return 1;
    long long value;
    // %lld stops at the first character that is no digit, so "12 s" gives 12; only a text without
    // a leading number fails.
    if (sscanf(text, "%lld", &value) != 1) {
        ERRLOG_REPORT("sscanf() failed on \"%s\"", text);
        return -1;
    }
    *out = (int32_t)(uint32_t)(unsigned long long)value;
    return 0;
}

// Parses SQLite's "YYYY-MM-DD HH:MM:SS[.fff]" (UTC); 0, or 1 when corrupt.
static int parse_timestamp(const char *text, struct timeval *out)
{
    int year, month, day, hour, minute, second, fraction = 0;
    int n = sscanf(text, "%d-%d-%d %d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &fraction);
    // The fraction is optional: n is 6 without it and 7 with it.
    if (n < 6)
        return 1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_isdst = -1;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm takes the fields as UTC, where mktime would apply the local time zone.
    out->tv_sec = timegm(&tm);
    // The digits after the point count as milliseconds: ".250" gives 250000 microseconds.
    out->tv_usec = n == 7 ? fraction * 1000 : 0;
    return 0;
}

int ZV_QUERY_get_dateTime(ZV_QUERY *query, int col, struct timeval *out)
{
    const char *text;
    if (ZV_QUERY_get_text(query, col, &text) != 0)
        return 1;
    // Parsed into a local first, so out stays untouched when the text is corrupt.
    struct timeval tv;
    if (parse_timestamp(text, &tv) != 0) {
        ERRLOG_REPORT("Corrupt time string: \"%s\"", text);
        return 1;
    }
    *out = tv;
    return 0;
}

int ZV_QUERY_get_date(ZV_QUERY *query, int col, struct tm *out)
{
    int32_t days;
    if (ZV_QUERY_get_int32(query, col, &days) != 0)
        return 1;
    days_to_date(days, out);
    return 0;
}

int ZV_QUERY_prepare(ZV_QUERY *query, ZV_SQL *sql, const char *text)
{
    return ZV_SQL_RUN(ZV_QUERY_sinit, query, sql, text, (int)strlen(text) + 1);
}

struct timeval *ZV_SQL_add_dsec(struct timeval *out, const struct timeval *start, int32_t dsec)
{
    struct timeval d;
    // 25 tenths give 2 s and 500000 usec. Division truncates toward zero, so both parts share the
    // sign: -15 gives -1 s and -500000 usec.
    TIMEVAL_set(&d, dsec / 10, (dsec % 10) * 100000);
    TIMEVAL_add(out, start, &d);
    return TIMEVAL_normalize(out);
}
