// Menu entries.
#include "db/menu_entry.h"

#include <cstdlib>
#include <cstring>

#include "db/sql_internal.h"
#include "runtime/errlog.h"

// The join in MENU_ENTRY_fetch_by_mnemonic spells this table name out again, so a rename has to
// change both places.
static const char MENU_TBL[] = "menuEntry_tbl";

// Fetch, store, update, print and the PostgreSQL reader all work from this one list, so a column
// added here reaches each of them. DBFIELD_END must stay last, as no length is passed along with
// the list.
static const DbField MENU_ENTRY_fields[] = {
    DBFIELD(MENU_ENTRY, id, DBFIELD_KEY, 0),
    DBFIELD(MENU_ENTRY, description, DBFIELD_TEXT, 1),
    DBFIELD(MENU_ENTRY, menuEntryPromoTag_id, DBFIELD_BIGINT, 2),
    DBFIELD(MENU_ENTRY, display_flg, DBFIELD_BOOLEAN, 3),
    DBFIELD(MENU_ENTRY, calories, DBFIELD_REAL, 4),
    DBFIELD(MENU_ENTRY, fat_grams, DBFIELD_REAL, 5),
    DBFIELD(MENU_ENTRY, sodium_mg, DBFIELD_REAL, 6),
    DBFIELD(MENU_ENTRY, graphic_id, DBFIELD_BIGINT, 7),
    DBFIELD_END,
};

MENU_ENTRY *MENU_ENTRY_init(MENU_ENTRY *entry)
{
    memset(entry, 0, sizeof(*entry));
    // Every column starts out marked NULL until a read or the caller fills it. The memset() before
    // it matters as well: description must be null before anything tries to free it.
    entry->null_mask = ~(uint64_t)0;
    return entry;
}

MENU_ENTRY *MENU_ENTRY_destructor(MENU_ENTRY *entry)
{
    free(entry->description);
    // Clearing the pointer makes a second destructor call harmless. The entry's own memory stays
    // with the caller.
    entry->description = nullptr;
    return entry;
}

const char *MENU_ENTRY_tbl_name() { return MENU_TBL; }

const DbField *MENU_ENTRY_DbFields() { return MENU_ENTRY_fields; }

int MENU_ENTRY_db_fetch(MENU_ENTRY *entry, ZV_SQL *sql, int64_t id)
{
    static thread_local ZV_QUERY query;
    return ZV_SQL_RUN(ZV_QUERY_sexec_fetch, &query, sql, MENU_TBL, MENU_ENTRY_fields, entry, &entry->null_mask, id);
}

int MENU_ENTRY_db_store(MENU_ENTRY *entry, ZV_SQL *sql, int flags)
{
    static thread_local ZV_QUERY query;
    // A failed begin still goes through ZV_SQL_finish_transaction(), with failed set to 1, so both
    // paths end in the same call with the same flags.
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    int failed = ZV_SQL_RUN(ZV_QUERY_sexec_insert, &query, sql, MENU_TBL, MENU_ENTRY_fields, entry, entry->null_mask);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

int MENU_ENTRY_db_update(MENU_ENTRY *entry, ZV_SQL *sql, int flags)
{
    static ZV_QUERY query; // only the single-threaded sync daemon updates
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    int failed = ZV_SQL_RUN(ZV_QUERY_sexec_update, &query, sql, MENU_TBL, MENU_ENTRY_fields, entry, entry->null_mask);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

// Works in two steps: the join turns the mnemonic into an id, then MENU_ENTRY_db_fetch loads the
// record. The entry is not touched when no id is found.
int MENU_ENTRY_fetch_by_mnemonic(MENU_ENTRY *entry, ZV_SQL *sql, const char *mnemonic)
{
    static thread_local ZV_QUERY query;
    if (ZV_QUERY_prepare(&query, sql,
                         "SELECT m.id FROM menuEntry_tbl m, pos_menuEntry_binder_tbl p WHERE "
                         "p.mnemonic = ?1 AND m.id = p.menuEntry_id") != 0)
        return -1;
    if (ZV_QUERY_append_text(&query, mnemonic, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    int64_t id = 0;
    bool found = false;
    // The row callback is passed as a plain function pointer, so the lambda cannot capture
    // anything; the two result addresses travel through the user pointer instead.
    struct {
        int64_t *id;
        bool *found;
    } st = {&id, &found};
    auto row = [](ZV_QUERY *q, void *user) -> int {
        auto *s = static_cast<decltype(st) *>(user);
        // found is kept apart from id, so no id value has to be reserved to mean "no row".
        if (ZV_QUERY_get_int64(q, 0, s->id) == 0)
            *s->found = true;
        return 0;
    };
    if (ZV_SQL_RUN(ZV_QUERY_exec, &query, row, &st) != 0)
        return -1;
    if (!found)
        return 1;
    return MENU_ENTRY_db_fetch(entry, sql, id);
}

void MENU_ENTRY_print(const MENU_ENTRY *entry, FILE *stream)
{
    fputs("MENU_ENTRY { ", stream);
    DbField_print(MENU_ENTRY_fields, stream, entry, &entry->null_mask);
    fputs(" }\n", stream);
    // Flushing pushes the finished record out at once instead of leaving it in the stream's
    // buffer.
    fflush(stream);
}

int MENU_ENTRY_pgq_set(MENU_ENTRY *entry, PGQ *pgq, int row)
{
    return PGQ_DbField_set(pgq, entry, &entry->null_mask, MENU_ENTRY_fields, row);
}
