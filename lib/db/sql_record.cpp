// Table-driven record I/O: the four statements built from a DbField table,
// binding a record as parameters and filling it from a result row.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/dbfield.h"
#include "db/dbfield_type.h"
#include "db/sql.h"
#include "db/sql_internal.h"

// Builds SELECT, INSERT, UPDATE and DELETE text from a DbField array, then prepares, binds and
// runs it through a ZV_QUERY. The text is built only when reuse() finds no prepared statement;
// otherwise the same statement is reset and given new values. Placeholders are numbered in field
// order and ZV_QUERY_DbField_load binds in that order, so both walks must skip the same fields.
// Result columns are matched by name instead, through find_column.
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
    // vsnprintf returns the length the full text needs without its terminator, so a result of
    // exactly 512 already means buf was cut short.
    if ((size_t)n < sizeof buf) {
        s.append(buf, n);
        return;
    }
    std::string big(n + 1, '\0');
    // The first vsnprintf used up ap, so the list has to be started again for the second pass. big
    // has one extra byte for the terminator, which the append leaves out.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s.append(big.data(), n);
}

// Passing the key as skip leaves it out of the list. The separator depends on first, not on the
// index, so skipped leading fields leave no stray comma.
static void append_names(std::string &s, const DbField *fields, const DbField *skip)
{
    bool first = true;
    for (const DbField *f = fields; f->name; f++) {
        if (f == skip || !DbField_is_local(f))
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

int ZV_QUERY_DbField_set(ZV_QUERY *query, void *record, uint64_t *null_mask, const DbField *fields)
{
    for (const DbField *f = fields; f->name; f++) {
        const DBFIELD_TYPE_INFO *type = DbField_type_info(f->type);
        // A type without a reader is marked NULL before any column lookup, so its absence from the
        // result is not an error.
        if (!type->read) {
            DbField_set_null(f, null_mask, true);
            continue;
        }
        int col = find_column(query, f->name);
        // Fields before the missing column have been filled by now, so -1 can leave a partly
        // changed record.
        if (col < 0) {
            ERRLOG_REPORT("ERROR: column \"%s\" missing from query result.", f->name);
            return -1;
        }
        DbField_set_null(f, null_mask, type->read(query, col, f, record) != 0);
    }
    return 0;
}

int ZV_QUERY_DbField_load(ZV_QUERY *query, const DbField *fields, const void *record, uint64_t null_mask, int skip_key)
{
    for (const DbField *f = fields; f->name; f++) {
        const DBFIELD_TYPE_INFO *type = DbField_type_info(f->type);
        // Skipped fields use up no placeholder. For VISIT with skip_key set, begin_time becomes
        // ?1.
        if ((skip_key && f->type == DBFIELD_KEY) || !type->bind)
            continue;
        if (type->bind(query, f, record, DbField_is_null(f, null_mask)) != 0) {
            ERRLOG_REPORT("%s() failed.", type->binder);
            return -1;
        }
    }
    return 0;
}

// Statement already prepared on this connection: only reset it.
static bool reuse(ZV_QUERY *query, ZV_SQL *sql)
{
    // Only the query and the connection are checked, not the wanted text, so a ZV_QUERY must stay
    // with one kind of statement, one table and one field list.
    if (!ZV_QUERY_is_prepared(query, sql))
        return false;
    ZV_SQL_RUN(ZV_QUERY_reset, query);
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
    return ZV_QUERY_prepare(query, sql, text.c_str());
}

// In an update this must follow ZV_QUERY_DbField_load, because the key's placeholder comes after
// those of the SET list.
static int bind_key(ZV_QUERY *query, int64_t id) { return ZV_SQL_RUN(ZV_QUERY_append_int64, query, id, 0); }

// Carries the caller's pointers through the void pointer of ZV_QUERY_exec. found tells a query
// without rows from one that reached fetch_row.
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
        return -1;
    }
    if (!reuse(query, sql)) {
        std::string text = "SELECT ";
        append_names(text, fields, nullptr);
        appendf(text, " FROM %s WHERE %s = ?1;", table, key->name);
        if (ZV_QUERY_prepare(query, sql, text.c_str()) != 0)
            return -1;
    }
    bind_key(query, id);
    FetchState st = {record, null_mask, fields, false};
    if (ZV_SQL_RUN(ZV_QUERY_exec, query, fetch_row, &st) != 0)
        return -1;
    // Only fetch_row writes to the record, so an id with no row leaves it unchanged.
    if (!st.found) {
        ERRLOG_REPORT("ERROR: ZV_QUERY_exec() returned no record.");
        return -1;
    }
    return 0;
}

int ZV_QUERY_sexec_insert(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record,
                          uint64_t null_mask)
{
    if (!reuse(query, sql)) {
        const DbField *key = DbField_find_key(fields);
        // A NULL key is left out of the statement so that SQLite picks the id; a key with a value
        // is inserted as given.
        const DbField *auto_key = key && DbField_is_null(key, null_mask) ? key : nullptr;
        std::string text;
        appendf(text, "INSERT INTO %s ( ", table);
        append_names(text, fields, auto_key);
        text += " ) VALUES ( ";
        unsigned n = 0;
        for (const DbField *f = fields; f->name; f++) {
            if (f == auto_key || !DbField_is_local(f))
                continue;
            // Counts written columns only: with id left out, VISIT gives datetime(?1), ?2, ?3.
            n++;
            bool in_datetime = DbField_type_info(f->type)->in_datetime;
            appendf(text, in_datetime ? "%sdatetime(?%u)" : "%s?%u", n == 1 ? "" : ", ", n);
        }
        text += " );";
        if (ZV_QUERY_prepare(query, sql, text.c_str()) != 0)
            return -1;
        // Reused calls skip this block, so the choice is stored with the statement: the binding
        // must match its text even when a later record has the key's null bit clear.
        query->auto_key = auto_key;
    }
    if (ZV_SQL_RUN(ZV_QUERY_DbField_load, query, fields, record, null_mask, query->auto_key != nullptr) != 0 ||
        ZV_SQL_RUN(ZV_QUERY_exec, query, nullptr, nullptr) != 0)
        return -1;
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
        return -1;
    }
    if (!reuse(query, sql)) {
        std::string text;
        appendf(text, "UPDATE %s SET ", table);
        unsigned n = 0;
        for (const DbField *f = fields; f->name; f++) {
            if (f->type == DBFIELD_KEY || !DbField_is_local(f))
                continue;
            n++;
            bool in_datetime = DbField_type_info(f->type)->in_datetime;
            appendf(text, in_datetime ? "%s%s = datetime(?%u)" : "%s%s = ?%u", n == 1 ? "" : ", ", f->name, n);
        }
        // VISIT has three SET columns, so its key is ?4.
        appendf(text, " WHERE %s = ?%u;", key->name, n + 1);
        if (ZV_QUERY_prepare(query, sql, text.c_str()) != 0)
            return -1;
    }
    if (ZV_SQL_RUN(ZV_QUERY_DbField_load, query, fields, record, null_mask, 1) != 0 ||
        bind_key(query, *DbField_ptr<int64_t>(key, record)) != 0)
        return -1;
    return ZV_SQL_RUN(ZV_QUERY_exec, query, nullptr, nullptr);
}

int ZV_QUERY_sexec_delete(ZV_QUERY *query, ZV_SQL *sql, const char *table, const DbField *fields, void *record)
{
    const DbField *key = DbField_find_key(fields);
    if (!key) {
        ERRLOG_REPORT("ERROR: no key column for %s.", table);
        return -1;
    }
    if (!reuse(query, sql)) {
        std::string text;
        appendf(text, "DELETE FROM %s WHERE %s = ?1;", table, key->name);
        if (ZV_QUERY_prepare(query, sql, text.c_str()) != 0)
            return -1;
    }
    if (bind_key(query, *DbField_ptr<int64_t>(key, record)) != 0)
        return -1;
    return ZV_SQL_RUN(ZV_QUERY_exec, query, nullptr, nullptr);
}
