// Table-driven record I/O: the four statements built from a DbField table,
// binding a record as parameters and filling it from a result row.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/dbfield.h"
#include "db/sql.h"
#include "db/sql_internal.h"

static void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void appendf(std::string &s, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof buf) {
        s.append(buf, n);
        return;
    }
    std::string big(n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s.append(big.data(), n);
}

// ENUM columns and unknown codes are never stored in the local database.
static bool is_local_column(const DbField *f)
{
    return f->type != DBFIELD_ENUM && f->type >= DBFIELD_KEY && f->type <= DBFIELD_TIME;
}

static void append_names(std::string &s, const DbField *fields, const DbField *skip)
{
    bool first = true;
    for (const DbField *f = fields; f->name; f++) {
        if (f == skip || !is_local_column(f))
            continue;
        appendf(s, "%s%s", first ? "" : ", ", f->name);
        first = false;
    }
}

static int find_column(ZV_QUERY *query, const char *name)
{
    int n = sqlite3_column_count(query->stmt);
    for (int i = 0; i < n; i++) {
        const char *col = sqlite3_column_name(query->stmt, i);
        if (col && strcmp(col, name) == 0)
            return i;
    }
    return -1;
}

static void set_null(const DbField *f, uint64_t *null_mask, bool null)
{
    if (null)
        *null_mask |= (uint64_t)1 << f->null_bit;
    else
        *null_mask &= ~((uint64_t)1 << f->null_bit);
}

int ZV_QUERY_DbField_set(ZV_QUERY *query, void *record, uint64_t *null_mask, const DbField *fields)
{
    for (const DbField *f = fields; f->name; f++) {
        if (!is_local_column(f)) {
            set_null(f, null_mask, true);
            continue;
        }
        int col = find_column(query, f->name);
        if (col < 0) {
            ERRLOG_REPORT("ERROR: column \"%s\" missing from query result.", f->name);
            return 1;
        }
        bool null = sqlite3_column_type(query->stmt, col) == SQLITE_NULL;
        switch (f->type) {
        case DBFIELD_KEY:
        case DBFIELD_BIGINT:
        case DBFIELD_TIME:
            if (!null)
                *DbField_ptr<int64_t>(f, record) = sqlite3_column_int64(query->stmt, col);
            break;
        case DBFIELD_BOOLEAN:
            if (!null)
                *DbField_ptr<int32_t>(f, record) = sqlite3_column_int(query->stmt, col);
            break;
        case DBFIELD_INTEGER:
        case DBFIELD_UINT:
            if (!null)
                *DbField_ptr<uint32_t>(f, record) = (uint32_t)sqlite3_column_int64(query->stmt, col);
            break;
        case DBFIELD_REAL:
            if (!null)
                *DbField_ptr<float>(f, record) = (float)sqlite3_column_double(query->stmt, col);
            break;
        case DBFIELD_DOUBLE:
            if (!null)
                *DbField_ptr<double>(f, record) = sqlite3_column_double(query->stmt, col);
            break;
        case DBFIELD_TEXT: {
            char **text = DbField_ptr<char *>(f, record);
            free(*text);
            *text = nullptr;
            if (!null) {
                *text = strdup(reinterpret_cast<const char *>(sqlite3_column_text(query->stmt, col)));
                if (!*text) {
                    ERRLOG_REPORT("strdup() failed for column \"%s\".", f->name);
                    null = true;
                }
            }
            break;
        }
        case DBFIELD_BYTEA: {
            void **bytes = DbField_ptr<void *>(f, record);
            auto *count = reinterpret_cast<int32_t *>(static_cast<char *>(record) + f->aux);
            free(*bytes);
            *bytes = nullptr;
            if (!null) {
                int len = sqlite3_column_bytes(query->stmt, col);
                const void *src = sqlite3_column_blob(query->stmt, col);
                *bytes = malloc(len > 0 ? len : 1);
                if (!*bytes) {
                    ERRLOG_REPORT("malloc() failed for column \"%s\".", f->name);
                    null = true;
                    break;
                }
                if (len > 0)
                    memcpy(*bytes, src, len);
                *count = len;
            }
            break;
        }
        case DBFIELD_TIMESTAMP:
            if (!null && ZV_QUERY_get_dateTime(query, col, DbField_ptr<struct timeval>(f, record)) != 0)
                null = true;
            break;
        case DBFIELD_DATE:
            if (!null)
                ZV_SQL_days_to_date(sqlite3_column_int(query->stmt, col), DbField_ptr<struct tm>(f, record));
            break;
        }
        set_null(f, null_mask, null);
    }
    return 0;
}

static int load_one(ZV_QUERY *query, const DbField *f, const void *record, bool null)
{
    int rc;
    const char *binder;
    switch (f->type) {
    case DBFIELD_KEY:
    case DBFIELD_BIGINT:
    case DBFIELD_TIME:
        rc = ZV_QUERY_append_int64(query, *DbField_ptr<int64_t>(f, record), null);
        binder = "ZV_QUERY_append_int64";
        break;
    case DBFIELD_BOOLEAN:
        rc = ZV_QUERY_append_int32(query, *DbField_ptr<int32_t>(f, record) ? 1 : 0, null);
        binder = "ZV_QUERY_append_bool";
        break;
    case DBFIELD_INTEGER:
        rc = ZV_QUERY_append_int32(query, *DbField_ptr<int32_t>(f, record), null);
        binder = "ZV_QUERY_append_int32";
        break;
    case DBFIELD_UINT:
        rc = ZV_QUERY_append_int64(query, *DbField_ptr<uint32_t>(f, record), null);
        binder = "ZV_QUERY_append_uint32";
        break;
    case DBFIELD_REAL:
        rc = ZV_QUERY_append_double(query, *DbField_ptr<float>(f, record), null);
        binder = "ZV_QUERY_append_float";
        break;
    case DBFIELD_DOUBLE:
        rc = ZV_QUERY_append_double(query, *DbField_ptr<double>(f, record), null);
        binder = "ZV_QUERY_append_double";
        break;
    case DBFIELD_TEXT:
        rc = ZV_QUERY_append_text(query, *DbField_ptr<char *>(f, record), null);
        binder = "ZV_QUERY_append_text";
        break;
    case DBFIELD_BYTEA:
        rc = ZV_QUERY_append_blob(query, *DbField_ptr<void *>(f, record),
                                  *reinterpret_cast<const int32_t *>(static_cast<const char *>(record) + f->aux), null);
        binder = "ZV_QUERY_append_blob";
        break;
    case DBFIELD_TIMESTAMP:
        rc = ZV_QUERY_append_dateTime(query, DbField_ptr<struct timeval>(f, record), null);
        binder = "ZV_QUERY_append_dateTime";
        break;
    case DBFIELD_DATE:
        rc = ZV_QUERY_append_date(query, DbField_ptr<struct tm>(f, record), null);
        binder = "ZV_QUERY_append_date";
        break;
    default:
        return 0;
    }
    if (rc != 0) {
        ERRLOG_REPORT("%s() failed.", binder);
        return 1;
    }
    return 0;
}

int ZV_QUERY_DbField_load(ZV_QUERY *query, const DbField *fields, const void *record, uint64_t null_mask, int skip_key)
{
    for (const DbField *f = fields; f->name; f++) {
        if ((skip_key && f->type == DBFIELD_KEY) || !is_local_column(f))
            continue;
        if (load_one(query, f, record, DbField_is_null(f, null_mask)) != 0)
            return 1;
    }
    return 0;
}

static int prepare(ZV_QUERY *query, ZV_SQL *sql, const std::string &text)
{
    if (ZV_QUERY_sinit(query, sql, text.c_str(), (int)text.size() + 1) != 0) {
        ERRLOG_REPORT("ZV_QUERY_sinit() failed.");
        return 1;
    }
    return 0;
}

// Statement already prepared on this connection: only reset it.
static bool reuse(ZV_QUERY *query, ZV_SQL *sql)
{
    if (!ZV_QUERY_is_prepared(query, sql))
        return false;
    if (ZV_QUERY_reset(query) != 0)
        ERRLOG_REPORT("ZV_QUERY_reset() failed.");
    return true;
}

int ZV_QUERY_sinit_select(ZV_QUERY *query, ZV_SQL *sql, const DbField *fields, const char *table, const char *tail)
{
    if (reuse(query, sql))
        return 0;
    std::string text = "SELECT ";
    append_names(text, fields, nullptr);
    appendf(text, " FROM %s %s", table, tail);
    ERRLOG_DEBUG("%s", text.c_str());
    return prepare(query, sql, text);
}

static int bind_key(ZV_QUERY *query, int64_t id)
{
    if (ZV_QUERY_append_int64(query, id, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_int64() failed.");
        return 1;
    }
    return 0;
}

struct FetchState {
    void *record;
    uint64_t *null_mask;
    const DbField *fields;
    bool found;
};

static int fetch_row(ZV_QUERY *query, void *user)
{
    auto *st = static_cast<FetchState *>(user);
    st->found = true;
    ZV_QUERY_DbField_set(query, st->record, st->null_mask, st->fields);
    return 1;
}

int ZV_QUERY_sexec_fetch(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                         uint64_t *null_mask, int64_t id)
{
    const DbField *key = DbField_find_key(fields);
    if (!key) {
        ERRLOG_REPORT("ERROR: no key column for %s.", table);
        return 1;
    }
    if (!reuse(query, sql)) {
        std::string text = "SELECT ";
        append_names(text, fields, nullptr);
        appendf(text, " FROM %s WHERE %s = ?1;", table, key->name);
        if (prepare(query, sql, text) != 0)
            return 1;
    }
    bind_key(query, id);
    FetchState st = {record, null_mask, fields, false};
    if (ZV_QUERY_exec(query, fetch_row, &st) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    if (!st.found) {
        ERRLOG_REPORT("ERROR: ZV_QUERY_exec() returned no record.");
        return 1;
    }
    return 0;
}

int ZV_QUERY_sexec_insert(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                          uint64_t null_mask)
{
    if (!reuse(query, sql)) {
        const DbField *key = DbField_find_key(fields);
        const DbField *auto_key = key && DbField_is_null(key, null_mask) ? key : nullptr;
        std::string text;
        appendf(text, "INSERT INTO %s ( ", table);
        append_names(text, fields, auto_key);
        text += " ) VALUES ( ";
        unsigned n = 0;
        for (const DbField *f = fields; f->name; f++) {
            if (f == auto_key || !is_local_column(f))
                continue;
            n++;
            appendf(text, f->type == DBFIELD_TIMESTAMP ? "%sdatetime(?%u)" : "%s?%u", n == 1 ? "" : ", ", n);
        }
        text += " );";
        if (prepare(query, sql, text) != 0)
            return 1;
        query->auto_key = auto_key;
    }
    if (ZV_QUERY_DbField_load(query, fields, record, null_mask, query->auto_key != nullptr) != 0) {
        ERRLOG_REPORT("ZV_QUERY_DbField_load() failed.");
        return 1;
    }
    if (ZV_QUERY_exec(query, nullptr, nullptr) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    if (query->auto_key)
        *DbField_ptr<int64_t>(query->auto_key, record) = ZV_SQL_last_insert_rowid(sql);
    return 0;
}

int ZV_QUERY_sexec_update(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                          uint64_t null_mask)
{
    const DbField *key = DbField_find_key(fields);
    if (!key) {
        ERRLOG_REPORT("ERROR: no key column for %s.", table);
        return 1;
    }
    if (!reuse(query, sql)) {
        std::string text;
        appendf(text, "UPDATE %s SET ", table);
        unsigned n = 0;
        for (const DbField *f = fields; f->name; f++) {
            if (f->type == DBFIELD_KEY || !is_local_column(f))
                continue;
            n++;
            appendf(text, f->type == DBFIELD_TIMESTAMP ? "%s%s = datetime(?%u)" : "%s%s = ?%u", n == 1 ? "" : ", ",
                    f->name, n);
        }
        appendf(text, " WHERE %s = ?%u;", key->name, n + 1);
        if (prepare(query, sql, text) != 0)
            return 1;
    }
    if (ZV_QUERY_DbField_load(query, fields, record, null_mask, 1) != 0) {
        ERRLOG_REPORT("ZV_QUERY_DbField_load() failed.");
        return 1;
    }
    if (bind_key(query, *DbField_ptr<int64_t>(key, record)) != 0)
        return 1;
    if (ZV_QUERY_exec(query, nullptr, nullptr) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    return 0;
}

int ZV_QUERY_sexec_delete(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record)
{
    const DbField *key = DbField_find_key(fields);
    if (!key) {
        ERRLOG_REPORT("ERROR: no key column for %s.", table);
        return 1;
    }
    if (!reuse(query, sql)) {
        std::string text;
        appendf(text, "DELETE FROM %s WHERE %s = ?1;", table, key->name);
        if (prepare(query, sql, text) != 0)
            return 1;
    }
    if (bind_key(query, *DbField_ptr<int64_t>(key, record)) != 0)
        return 1;
    if (ZV_QUERY_exec(query, nullptr, nullptr) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    return 0;
}
