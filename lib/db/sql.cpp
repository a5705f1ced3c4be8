// SQLite connection object, transactions and change delivery.
#include "db/sql.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "db/sql_internal.h"
#include "runtime/errlog.h"

// Wraps one SQLite connection together with a cache of its statements and a queue of row changes.
// SQLite's update hook fills the queue while a handler is set; a successful ZV_SQL_query outside a
// transaction, or a COMMIT, hands the queue to the handler, and a failed query or a rollback
// empties it undelivered. The cache owns the statements by their text, while ZV_QUERY objects
// borrow them and compare serials to learn whether a borrowed one still belongs to the connection.
struct ZV_SQL_STMTS {
    std::unordered_map<std::string, sqlite3_stmt *> by_text;
};

// Starts at 1 so that a zeroed ZV_QUERY, with serial 0, matches no connection; atomic because
// threads may open connections at the same time.
static std::atomic<uint64_t> next_serial{1};

// Also takes a half-built change: calloc left the unset names null, and free accepts null.
static void change_free(ZV_SQL_CHANGE *change)
{
    free(change->db);
    free(change->table);
    free(change);
}

static void changes_drop(ZV_SQL *sql)
{
    while (sql->changes.count > 0)
        change_free(static_cast<ZV_SQL_CHANGE *>(PTRVEC_removeHead(&sql->changes)));
}

static void changes_deliver(ZV_SQL *sql)
{
    // Taken one at a time, so a handler that writes again sees a sound list.
    while (sql->changes.count > 0) {
        // If the handler runs ZV_SQL_query outside a transaction, that nested call delivers the
        // rest of the queue and this loop then finds it empty.
        auto *change = static_cast<ZV_SQL_CHANGE *>(PTRVEC_removeHead(&sql->changes));
        if (sql->on_change)
            sql->on_change(sql->user, change->op, change->db, change->table, change->rowid);
        change_free(change);
    }
}

// SQLite calls this in the middle of a step and forbids using the connection here, so the change
// is only recorded and the handler runs later.
static void update_hook(void *user, int op, const char *db, const char *table, sqlite3_int64 rowid)
{
    auto *sql = static_cast<ZV_SQL *>(user);
    // Without a handler nothing would ever be delivered: do not collect.
    if (!sql->on_change)
        return;
    auto *change = static_cast<ZV_SQL_CHANGE *>(calloc(1, sizeof(ZV_SQL_CHANGE)));
    if (!change) {
        ERRLOG_REPORT("calloc() failed: change of %s row %lld not recorded.", table, (long long)rowid);
        return;
    }
    change->op = op;
    change->rowid = rowid;
    // The names SQLite passes are valid only during the hook, so the queue keeps copies.
    change->db = strdup(db ? db : "");
    change->table = strdup(table ? table : "");
    if (!change->db || !change->table || !PTRVEC_addTail(&sql->changes, change)) {
        ERRLOG_REPORT("out of memory: change of %s row %lld not recorded.", table, (long long)rowid);
        change_free(change);
    }
}

static ZV_SQL *open_with(ZV_SQL *sql, const char *path, int open_flags)
{
    // The caller's memory may hold anything; zeroing it gives the destructor a null db to
    // recognise when no handle was made.
    memset(sql, 0, sizeof(*sql));
    if (!PTRVEC_constructor(&sql->changes, 10)) {
        ERRLOG_REPORT("PTRVEC_constructor() failed.");
        return nullptr;
    }
    sql->stmts = new (std::nothrow) ZV_SQL_STMTS;
    if (!sql->stmts) {
        PTRVEC_destructor(&sql->changes);
        return nullptr;
    }
    sql->serial = next_serial.fetch_add(1);
    sql->open_flags = open_flags;
    if (sqlite3_open_v2(path, &sql->db, open_flags, nullptr) != SQLITE_OK) {
        ERRLOG_REPORT("sqlite3_open(\"%s\") failed: %s", path, sql->db ? sqlite3_errmsg(sql->db) : "out of memory");
        // SQLite normally hands out a handle even when the open fails, and that handle has to be
        // closed too.
        ZV_SQL_destructor(sql);
        return nullptr;
    }
    // SQLite keeps the address sql for the hook, so a ZV_SQL that is copied elsewhere must
    // register it again.
    sqlite3_update_hook(sql->db, update_hook, sql);
    return sql;
}

ZV_SQL *ZV_SQL_constructor(ZV_SQL *sql, const char *path)
{
    return open_with(sql, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

ZV_SQL *ZV_SQL_constructor_readonly(ZV_SQL *sql, const char *path)
{
    return open_with(sql, path, SQLITE_OPEN_READONLY);
}

ZV_SQL *ZV_SQL_destructor(ZV_SQL *sql)
{
    if (sql->changes.items)
        changes_drop(sql);
    PTRVEC_destructor(&sql->changes);
    // The map holds plain pointers, so deleting it finalizes nothing; the loop below does that.
    delete sql->stmts;
    sql->stmts = nullptr;
    if (sql->db) {
        sqlite3_stmt *stmt;
        // sqlite3_close refuses with SQLITE_BUSY while a statement is left. Asking SQLite for its
        // statements also finds those that never entered the cache.
        while ((stmt = sqlite3_next_stmt(sql->db, nullptr)) != nullptr)
            sqlite3_finalize(stmt);
        if (sqlite3_close(sql->db) != SQLITE_OK)
            ERRLOG_REPORT("sqlite3_close() failed: %s", sqlite3_errmsg(sql->db));
        sql->db = nullptr;
    }
    return sql;
}

int ZV_SQL_busy_timeout(ZV_SQL *sql, int ms)
{
    if (sqlite3_busy_timeout(sql->db, ms) != SQLITE_OK) {
        ERRLOG_REPORT("sqlite3_busy_timeout() failed: %s", sqlite3_errmsg(sql->db));
        return -1;
    }
    sql->busy_ms = ms;
    return 0;
}

// SQLite compares the path's inode with the one its handle holds.
static int file_replaced(ZV_SQL *sql, const char *path)
{
    int moved = 0;
    struct stat st;
    // An in-memory or temporary database has an empty file name, so there is nothing to follow.
    if (!path || !*path || sqlite3_file_control(sql->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return 0;
    // While the path names no file, stat fails and the connection stays on the old file until a
    // later call finds a new one.
    return moved && stat(path, &st) == 0;
}

int ZV_SQL_reopen_if_replaced(ZV_SQL *sql)
{
    // With autocommit off a transaction is open, and changing the connection would lose it.
    if (!sql->db || !sqlite3_get_autocommit(sql->db))
        return 0;
    const char *name = sqlite3_db_filename(sql->db, "main");
    if (!file_replaced(sql, name))
        return 0;
    std::string path = name;
    ERRLOG_REPORT("local database file replaced; reopening \"%s\"", path.c_str());
    // The new connection is completely set up before the old one is closed, so each failure up to
    // there leaves sql as it was.
    ZV_SQL fresh;
    if (!open_with(&fresh, path.c_str(), sql->open_flags))
        return -1;
    if (sql->busy_ms && ZV_SQL_busy_timeout(&fresh, sql->busy_ms) != 0) {
        ZV_SQL_destructor(&fresh);
        return -1;
    }
    // Only the trace bit is carried over, since no transaction is open here. Changes still queued
    // on the old connection are dropped by its destructor.
    fresh.flags = sql->flags & ZV_SQL_TRACE_FLG;
    fresh.on_change = sql->on_change;
    fresh.user = sql->user;
    // SQLite leaves a file that moved unchanged when it closes it: its
    // -wal is neither written back nor removed.
    ZV_SQL_destructor(sql);
    *sql = fresh;
    // The struct copy handed the handle, cache and queue over to *sql, so fresh must not be
    // destructed. The hook still points at fresh, which dies on return, hence the second
    // registration.
    sqlite3_update_hook(sql->db, update_hook, sql);
    return 1;
}

int64_t ZV_SQL_last_insert_rowid(ZV_SQL *sql) { return sqlite3_last_insert_rowid(sql->db); }

ZV_SQL *ZV_SQL_set_trace(ZV_SQL *sql, int on)
{
    if (on)
        sql->flags |= ZV_SQL_TRACE_FLG;
    else
        sql->flags &= ~ZV_SQL_TRACE_FLG;
    return sql;
}

// Only the old callback is returned, not its user pointer; a caller that wants to restore both
// must keep the latter itself. Changes already queued go to the new handler, or are freed unseen
// when it is null.
ZV_SQL_change_cb ZV_SQL_set_change_handler(ZV_SQL *sql, ZV_SQL_change_cb on_change, void *user)
{
    ZV_SQL_change_cb previous = sql->on_change;
    sql->on_change = on_change;
    sql->user = user;
    return previous;
}

// Runs text with sqlite3_exec; logs a failure; the changes are not touched.
static int exec_text(ZV_SQL *sql, const char *text, ZV_SQL_exec_cb cb, void *user)
{
    if (sql->flags & ZV_SQL_TRACE_FLG)
        ERRLOG_REPORT("Executing sqlite3_exec('%s')", text);
    char *err = nullptr;
    int rc = sqlite3_exec(sql->db, text, cb, user, &err);
    if (rc != SQLITE_OK)
        ERRLOG_REPORT("sqlite3_exec('%s') failed: %s", text, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return rc;
}

int ZV_SQL_query(ZV_SQL *sql, ZV_SQL_exec_cb exec_cb, void *exec_user, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = sqlite3_vmprintf(fmt, ap);
    va_end(ap);
    if (!text) {
        ERRLOG_REPORT("sqlite3_vmprintf() failed.");
        changes_drop(sql);
        return -1;
    }
    int rc = exec_text(sql, text, exec_cb, exec_user);
    sqlite3_free(text);
    if (rc != SQLITE_OK) {
        changes_drop(sql);
        return -1;
    }
    // Inside a transaction the changes wait, because a rollback could still undo them.
    if (!(sql->flags & ZV_SQL_IN_TRANSACTION_FLG))
        changes_deliver(sql);
    return 0;
}

int ZV_SQL_begin_transaction(ZV_SQL *sql, int flags)
{
    // Without the flag, begin and end both do nothing, so a record operation can run inside a
    // transaction its caller owns.
    if (!(flags & ZV_SQL_TRANSACTION_FLG))
        return 0;
    if (ZV_SQL_RUN(ZV_SQL_query, sql, nullptr, nullptr, "BEGIN TRANSACTION;") != 0)
        return -1;
    // Set only after BEGIN has succeeded. That call therefore still delivers changes queued by
    // earlier prepared writes, before the new transaction's own are collected.
    sql->flags |= ZV_SQL_IN_TRANSACTION_FLG;
    return 0;
}

// Ends the transaction state after a ROLLBACK, or when SQLite has already
// ended the transaction by itself (after some errors it rolls back alone).
static void transaction_closed(ZV_SQL *sql)
{
    sql->flags &= ~ZV_SQL_IN_TRANSACTION_FLG;
    changes_drop(sql);
}

int ZV_SQL_end_transaction(ZV_SQL *sql, int flags)
{
    if (!(flags & ZV_SQL_TRANSACTION_FLG))
        return 0;
    if (!(flags & ZV_SQL_ROLLBACK_FLG)) {
        // A COMMIT that meets a lock is retried like a busy step; one that still
        // fails is rolled back so that the caller's failure is the truth.
        int rc = exec_text(sql, "COMMIT TRANSACTION;", nullptr, nullptr);
        // busy starts at 1 because the COMMIT above was the first try: 40 in all.
        for (int busy = 1; rc == SQLITE_BUSY && busy < ZV_SQL_BUSY_RETRIES; busy++) {
            ZV_SQL_busy_sleep();
            rc = exec_text(sql, "COMMIT TRANSACTION;", nullptr, nullptr);
        }
        if (rc == SQLITE_OK) {
            // Cleared before delivery, so a handler that runs ZV_SQL_query has its own changes
            // delivered as well.
            sql->flags &= ~ZV_SQL_IN_TRANSACTION_FLG;
            changes_deliver(sql);
            return 0;
        }
        ERRLOG_REPORT("COMMIT failed; rolling the transaction back.");
        // With autocommit back on, SQLite has already rolled back, and another ROLLBACK would only
        // add an error.
        if (!sqlite3_get_autocommit(sql->db))
            exec_text(sql, "ROLLBACK TRANSACTION;", nullptr, nullptr);
        transaction_closed(sql);
        return -1;
    }
    int rc = exec_text(sql, "ROLLBACK TRANSACTION;", nullptr, nullptr);
    // Autocommit on after a failed ROLLBACK means no transaction is left: the state is closed, yet
    // the caller still gets -1.
    if (rc == SQLITE_OK || sqlite3_get_autocommit(sql->db)) {
        transaction_closed(sql);
        return rc == SQLITE_OK ? 0 : -1;
    }
    // The transaction is still open here, so the flag stays set and later queries keep holding
    // their changes back.
    changes_drop(sql);
    return -1;
}

// Statement cache of a connection, used by ZV_QUERY_sinit.
sqlite3_stmt *ZV_SQL_cached_stmt(ZV_SQL *sql, const char *text, int len)
{
    // A text of 8 characters passed with len 8 or 9 gets the same key, and so the same statement.
    if (len > 0 && text[len - 1] == '\0')
        len--;
    std::string key(text, len);
    // Two ZV_QUERY objects with equal text share one statement on a connection, so one must not
    // run inside the other's row callback.
    auto found = sql->stmts->by_text.find(key);
    if (found != sql->stmts->by_text.end())
        return found->second;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(sql->db, key.c_str(), (int)key.size() + 1, &stmt, nullptr) != SQLITE_OK) {
        ERRLOG_REPORT("sqlite3_prepare() failed: %s", sqlite3_errmsg(sql->db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Blank or comment-only text prepares without error but yields no statement; a null must not
    // enter the cache.
    if (!stmt) {
        ERRLOG_REPORT("sqlite3_prepare() failed: no statement in \"%s\"", key.c_str());
        return nullptr;
    }
    sql->stmts->by_text.emplace(std::move(key), stmt);
    return stmt;
}

int ZV_SQL_finish_transaction(ZV_SQL *sql, int flags, int failed)
{
    // The rollback's own result is ignored, as the answer is -1 anyway. If flags lack
    // ZV_SQL_TRANSACTION_FLG nothing is rolled back, and the owner of the outer transaction must
    // act on the -1.
    if (failed) {
        ZV_SQL_end_transaction(sql, flags | ZV_SQL_ROLLBACK_FLG);
        return -1;
    }
    return ZV_SQL_RUN(ZV_SQL_end_transaction, sql, flags);
}

// Any non-zero result becomes -1, so a call whose result 1 has a meaning of its own loses it when
// run through ZV_SQL_RUN.
int ZV_SQL_run_logged(const char *file, int line, const char *callee, int result)
{
    if (result == 0)
        return 0;
    ERRLOG_report_at(file, line, "%s() failed.", callee);
    return -1;
}
