// Integer registry.
#include "db/registry.h"

#include "runtime/errlog.h"

// Keeps named 64-bit integers in int_registry_tbl through prepared queries, one per call site and
// thread. A fetch reads through registry_find; a missing key is inserted with the caller's default
// and then read again, so a row that another writer got in first wins. Row callbacks copy the
// columns to structs on the caller's stack or hand them on at once, because ZV_QUERY_exec resets
// the statement before it returns. Fetch and set fail with -1, list and remove with 1.
struct RegistryRow {
    int64_t count;
    int64_t val;
    bool has_val;
};

// count(*) without GROUP BY makes SQLite return exactly one row even when no key matches: count 0
// and val NULL.
static int registry_row(ZV_QUERY *query, void *user)
{
    auto *row = static_cast<RegistryRow *>(user);
    ZV_QUERY_get_int64(query, 0, &row->count);
    // The getter returns 1 for NULL, so a stored row with a NULL val ends as count 1 with has_val
    // false, distinct from a missing key.
    if (row->count != 0 && ZV_QUERY_get_int64(query, 1, &row->val) == 0)
        row->has_val = true;
    return 0;
}

// Reads key into *row; 0, or -1 after logging.
static int registry_find(ZV_SQL *sql, const char *key, RegistryRow *row)
{
    static thread_local ZV_QUERY find;
    if (ZV_QUERY_prepare(&find, sql, "SELECT count(*), val FROM int_registry_tbl WHERE key = $1;") != 0)
        return -1;
    if (ZV_QUERY_append_text(&find, key, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    *row = {0, 0, false};
    return ZV_SQL_RUN(ZV_QUERY_exec, &find, registry_row, row);
}

int REGISTRY_int_fetch(ZV_SQL *sql, int64_t *value, const char *key, int64_t dflt)
{
    // A ZV_QUERY already prepared on this connection ignores the text it is given, so the insert
    // needs an object of its own beside the one in registry_find.
    static thread_local ZV_QUERY add;
    RegistryRow row;
    if (registry_find(sql, key, &row) != 0)
        return -1;
    // A row whose val is NULL has count 1: nothing is inserted, the caller gets dflt and the table
    // keeps its NULL.
    if (row.count == 0) {
        // Another program sharing the database (the order display and the
        // sync daemon both read "device_id" at start) may create the key
        // between the read and this insert: its row is kept and read.
        if (ZV_QUERY_prepare(&add, sql,
                             "INSERT INTO int_registry_tbl (key, val) VALUES ($1, $2) ON CONFLICT (key) DO NOTHING;") !=
            0)
            return -1;
        if (ZV_QUERY_append_text(&add, key, 0) != 0 || ZV_QUERY_append_int64(&add, dflt, 0) != 0) {
            ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
            return -1;
        }
        // The insert succeeds even when the conflict clause skips it; the second read replaces row
        // with what the table really holds.
        if (ZV_SQL_RUN(ZV_QUERY_exec, &add, nullptr, nullptr) != 0 || registry_find(sql, key, &row) != 0)
            return -1;
    }
    *value = row.count != 0 && row.has_val ? row.val : dflt;
    return 0;
}

int REGISTRY_int_set(ZV_SQL *sql, const char *key, int64_t value)
{
    static thread_local ZV_QUERY query;
    // An update alone would silently keep nothing for a key never read.
    if (ZV_QUERY_prepare(&query, sql,
                         "INSERT INTO int_registry_tbl (key, val) VALUES (?2, ?1) "
                         "ON CONFLICT (key) DO UPDATE SET val = excluded.val;") != 0)
        return -1;
    // Binders fill the parameters in call order, so value becomes ?1 and key ?2, as the swapped
    // VALUES list expects.
    if (ZV_QUERY_append_int64(&query, value, 0) != 0 || ZV_QUERY_append_text(&query, key, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return ZV_SQL_RUN(ZV_QUERY_exec, &query, nullptr, nullptr);
}

struct RegistryList {
    void (*each)(const char *key, int64_t value, void *user);
    void *user;
};

// key points into the statement's current row, so each must copy it to keep it. It must not list
// again on the same thread either: the static query would be reset in mid-run.
static int registry_listed(ZV_QUERY *query, void *user)
{
    auto *list = static_cast<RegistryList *>(user);
    const char *key = nullptr;
    int64_t val;
    if (ZV_QUERY_get_text(query, 0, &key) == 0 && key && ZV_QUERY_get_int64(query, 1, &val) == 0)
        list->each(key, val, list->user);
    return 0;
}

int REGISTRY_int_list(ZV_SQL *sql, const char *prefix, void (*each)(const char *key, int64_t value, void *user),
                      void *user)
{
    static thread_local ZV_QUERY query;
    // Comparing a substr treats % and _ as plain characters, unlike LIKE: prefix "dev" compares
    // the first 3 characters of "device_id". An empty prefix matches every key that is not NULL.
    if (ZV_QUERY_prepare(&query, sql,
                         "SELECT key, val FROM int_registry_tbl WHERE substr(key, 1, length(?1)) = ?1 "
                         "ORDER BY key;") != 0)
        return 1;
    if (ZV_QUERY_append_text(&query, prefix, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return 1;
    }
    RegistryList list = {each, user};
    if (ZV_QUERY_exec(&query, registry_listed, &list) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    return 0;
}

int REGISTRY_int_remove(ZV_SQL *sql, const char *key)
{
    static thread_local ZV_QUERY query;
    if (ZV_QUERY_prepare(&query, sql, "DELETE FROM int_registry_tbl WHERE key = ?1;") != 0)
        return 1;
    if (ZV_QUERY_append_text(&query, key, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return 1;
    }
    if (ZV_QUERY_exec(&query, nullptr, nullptr) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    return 0;
}
