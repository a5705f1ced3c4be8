// SQLite access: the database object ZV_SQL (one connection, its prepared
// statements and the row changes collected for delivery after COMMIT) and
// the prepared query ZV_QUERY.
//
// Results, for every module of the database layer (sql, dbfield, the record
// modules, pgq, rowlist, registry, schema), as in the runtime library:
// - an operation returns 0 on success and -1 on failure, after logging why;
// - a constructor returns its object, or null on failure;
// - where an operation has a second outcome that is not a failure it returns
//   1 for it: a getter finds the column NULL, a lookup finds no row, a
//   removal finds nothing to remove. Such functions say so where declared.
// The library never ends the process: every failure is returned.
#pragma once

#include <sqlite3.h>
#include <sys/time.h>
#include <cstdint>
#include <ctime>

#include "runtime/ptrvec.h"

struct DbField;

enum {
    ZV_SQL_TRACE_FLG = 0x1,          // log the text of every ZV_SQL_query
    ZV_SQL_IN_TRANSACTION_FLG = 0x2, // a transaction begun by ZV_SQL_begin_transaction is open
};

// Transaction flags of the record operations.
enum {
    ZV_SQL_TRANSACTION_FLG = 0x1, // the call begins and ends its own transaction
    ZV_SQL_ROLLBACK_FLG = 0x2,    // end it with ROLLBACK instead of COMMIT
};

typedef void (*ZV_SQL_change_cb)(void *user, int op, const char *db, const char *table, int64_t rowid);
typedef int (*ZV_SQL_exec_cb)(void *user, int ncols, char **values, char **names);

struct ZV_SQL_CHANGE {
    int op; // SQLITE_INSERT, SQLITE_DELETE or SQLITE_UPDATE
    char *db;
    char *table;
    int64_t rowid;
};

struct ZV_SQL_STMTS; // statements prepared on one connection

struct ZV_SQL {
    uint32_t flags;
    sqlite3 *db;
    PTRVEC changes; // ZV_SQL_CHANGE*, oldest first
    ZV_SQL_change_cb on_change;
    void *user;
    uint64_t serial;     // unique per constructed connection, never reused
    ZV_SQL_STMTS *stmts; // finalized by the destructor
    int open_flags;      // SQLite's, to open the file again
    int busy_ms;         // the busy time-out set, 0: none
};

ZV_SQL *ZV_SQL_constructor(ZV_SQL *sql, const char *path);
// A connection that only reads: the file must exist and is never written.
ZV_SQL *ZV_SQL_constructor_readonly(ZV_SQL *sql, const char *path);
ZV_SQL *ZV_SQL_destructor(ZV_SQL *sql);
// Follows a replaced file: when the path now names another file than the
// one open (a new file renamed over it, or the file removed and made anew),
// logs "local database file replaced; reopening" and opens the connection
// on the new file in place: a new serial, no statements, the busy time-out,
// trace flag and change handler kept. Between transactions only. 1 when it
// was opened again; 0 when the file is the same, or the path names no file
// (yet); -1 when the new file cannot be opened (the old one stays open).
int ZV_SQL_reopen_if_replaced(ZV_SQL *sql);
int ZV_SQL_busy_timeout(ZV_SQL *sql, int ms);
int64_t ZV_SQL_last_insert_rowid(ZV_SQL *sql);
ZV_SQL *ZV_SQL_set_trace(ZV_SQL *sql, int on);
ZV_SQL_change_cb ZV_SQL_set_change_handler(ZV_SQL *sql, ZV_SQL_change_cb on_change, void *user);
// fmt is SQLite's printf format (%q, %Q and %w included).
int ZV_SQL_query(ZV_SQL *sql, ZV_SQL_exec_cb exec_cb, void *exec_user, const char *fmt, ...);
int ZV_SQL_begin_transaction(ZV_SQL *sql, int flags);
int ZV_SQL_end_transaction(ZV_SQL *sql, int flags);
// Ends a record operation's own transaction: rolled back when failed is
// non-zero, else committed. Returns -1 when the operation failed or its
// COMMIT did, so a record is never reported stored when it was not.
int ZV_SQL_finish_transaction(ZV_SQL *sql, int flags, int failed);

// A prepared query. Keep one per call site (static thread_local, zeroed);
// its statement belongs to the connection it was last prepared on and is
// prepared again, or taken from that connection's cache, when the caller
// passes another connection.
struct ZV_QUERY {
    sqlite3_stmt *stmt;
    sqlite3 *db;
    int next_index;
    const DbField *auto_key;
    uint64_t serial; // the ZV_SQL serial stmt belongs to
};

typedef int (*ZV_QUERY_row_cb)(ZV_QUERY *query, void *user);

int ZV_QUERY_sinit(ZV_QUERY *query, ZV_SQL *sql, const char *text, int len);
int ZV_QUERY_init(ZV_QUERY *query, ZV_SQL *sql, const char *text, int len);
// ZV_QUERY_sinit of a NUL-terminated text; logs "ZV_QUERY_sinit() failed.".
int ZV_QUERY_prepare(ZV_QUERY *query, ZV_SQL *sql, const char *text);
int ZV_QUERY_reset(ZV_QUERY *query);

int ZV_QUERY_append_text(ZV_QUERY *query, const char *text, int is_null);
int ZV_QUERY_append_blob(ZV_QUERY *query, const void *bytes, int len, int is_null);
int ZV_QUERY_append_double(ZV_QUERY *query, double value, int is_null);
int ZV_QUERY_append_int64(ZV_QUERY *query, int64_t value, int is_null);
int ZV_QUERY_append_int32(ZV_QUERY *query, int32_t value, int is_null);
int ZV_QUERY_append_time(ZV_QUERY *query, int64_t usec_of_day, int is_null);
int ZV_QUERY_append_dateTime(ZV_QUERY *query, const struct timeval *tv, int is_null);
int ZV_QUERY_append_date(ZV_QUERY *query, const struct tm *date, int is_null);

// Steps the statement with the busy-retry rule; the statement is reset
// before it returns, so it never holds a lock between calls. row_cb returns
// 0 for the next row, non-zero to stop.
int ZV_QUERY_exec(ZV_QUERY *query, ZV_QUERY_row_cb row_cb, void *user);

// Runs one call of the database layer that returns 0 or -1 and, when it
// fails, logs "<callee>() failed." at the caller's file and line:
//     if (ZV_SQL_RUN(ZV_QUERY_exec, &query, row_cb, &rows) != 0)
//         return -1;
// Its result is 0, or -1 after the log line.
#define ZV_SQL_RUN(callee, ...) ZV_SQL_run_logged(__FILE__, __LINE__, #callee, callee(__VA_ARGS__))
int ZV_SQL_run_logged(const char *file, int line, const char *callee, int result);

// Getters: 0 with *out set, 1 when the column is NULL (out untouched).
int ZV_QUERY_get_text(ZV_QUERY *query, int col, const char **out);
int ZV_QUERY_get_blob(ZV_QUERY *query, int col, int *len, const void **out);
int ZV_QUERY_get_int64(ZV_QUERY *query, int col, int64_t *out);
int ZV_QUERY_get_int32(ZV_QUERY *query, int col, int32_t *out);
int ZV_QUERY_get_uint32(ZV_QUERY *query, int col, uint32_t *out);
int ZV_QUERY_get_long(ZV_QUERY *query, int col, long *out);
int ZV_QUERY_get_double(ZV_QUERY *query, int col, double *out);
int ZV_QUERY_get_float(ZV_QUERY *query, int col, float *out);
// -1 (logged) when the text does not parse as an integer.
int ZV_QUERY_get_text_int(ZV_QUERY *query, int col, int32_t *out);
// 1 also when the text is not a timestamp ("Corrupt time string" logged).
int ZV_QUERY_get_dateTime(ZV_QUERY *query, int col, struct timeval *out);
int ZV_QUERY_get_date(ZV_QUERY *query, int col, struct tm *out);

// start + tenths of a second (seconds = d / 10, usec = (d % 10) x 100000).
struct timeval *ZV_SQL_add_dsec(struct timeval *out, const struct timeval *start, int32_t dsec);

// Table-driven record I/O (statements built from a DbField table on the
// first use of each query on a connection).
int ZV_QUERY_DbField_set(ZV_QUERY *query, void *record, uint64_t *null_mask, const DbField *fields);
int ZV_QUERY_DbField_load(ZV_QUERY *query, const DbField *fields, const void *record, uint64_t null_mask, int skip_key);
int ZV_QUERY_sexec_fetch(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                         uint64_t *null_mask, int64_t id);
int ZV_QUERY_sexec_insert(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                          uint64_t null_mask);
int ZV_QUERY_sexec_update(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                          uint64_t null_mask);
int ZV_QUERY_sexec_delete(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record);
