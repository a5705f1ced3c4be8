/*
 * Builds the PostgreSQL queries for a synced table and writes the result rows to its local SQLite
 * table, with one set of functions driven by the table's SYNC_TABLE description. Query texts come
 * from its format strings and field list. A result row passes through the one record in
 * dlg->record: reset, filled from the result, checked for an id, handed to the table's hook,
 * stored, then its text freed. No transaction is opened or committed here, so grouping rows with
 * the table's position is left to the caller.
 */
#include "sync_table.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include "device_record.h"
#include "runtime/errlog.h"
#include "sync_mgr.h"

namespace {

// The ids as "4, 9" ("%s%lld" with ", " before all but the first).
int append_ids(CB *cb, const int64_t *ids, int count)
{
    for (int i = 0; i < count; i++) {
        if (CB_sprintf(cb, "%s%lld", i ? ", " : "", (long long)ids[i]) < 0)
            return 1;
    }
    return 0;
}

int replace_records_query(SYNC_DLG *dlg, CB *cb)
{
    // load_head is a printf format taking at most one long long, so a literal percent sign in it
    // must be doubled. load_tail goes through "%s" and is copied as it stands.
    const SYNC_TABLE *t = dlg->table;
    if (CB_sprintf(cb, t->load_head, SYNC_arg_value(t->load_arg)) < 0 ||
        DbField_append_column_defs(t->fields(), cb) != 0 || CB_sprintf(cb, "%s", t->load_tail) < 0)
        return 1;
    ERRLOG_DEBUG("%s", cb->data);
    return 0;
}

int change_notice_query(SYNC_DLG *dlg, CB *cb, const int64_t *ids, int count)
{
    // change_tail must take the table name first and the argument second, and leave a parenthesis
    // open: ids 4 and 9 complete it as "4, 9 )".
    const SYNC_TABLE *t = dlg->table;
    if (CB_sprintf(cb, "SELECT ") < 0 || DbField_append_column_names(t->fields(), cb) != 0 ||
        CB_sprintf(cb, t->change_tail, t->tbl_name, SYNC_arg_value(t->change_arg)) < 0 ||
        append_ids(cb, ids, count) != 0 || CB_sprintf(cb, " )") < 0)
        return 1;
    return 0;
}

// Reads a result row into the table's record and runs the table's hook.
int read_row(SYNC_DLG *dlg, PGQ *pgq, int row)
{
    const SYNC_TABLE *t = dlg->table;
    // The reset overwrites pointers without freeing them, so the callers run
    // SYNC_RECORD_destructor after every row, failed ones included.
    SYNC_RECORD_init(t, dlg->record);
    if (PGQ_DbField_set(pgq, dlg->record, SYNC_RECORD_null_mask(t, dlg->record), t->fields(), row) != 0) {
        ERRLOG_REPORT("ERROR: %s_pgq_set() failed.", t->record_name);
        return 1;
    }
    if (DbField_is_null(DbField_find_key(t->fields()), *SYNC_RECORD_null_mask(t, dlg->record))) {
        ERRLOG_REPORT("ERROR: '%s' value is NULL in row %d.", dlg->id_column.c_str(), row);
        return SYNC_ROW_UNUSABLE;
    }
    // The hook's result is passed on unchanged, so it too can set a row aside with
    // SYNC_ROW_UNUSABLE.
    return t->before_store ? t->before_store(dlg, pgq, row, dlg->record) : 0;
}

int insert_record_action(SYNC_DLG *dlg, PGQ *pgq, int row)
{
    const SYNC_TABLE *t = dlg->table;
    int rc = read_row(dlg, pgq, row);
    if (rc == 0) {
        if (debug_mode)
            SYNC_RECORD_print(t, dlg->record, stdout);
        if (ZV_QUERY_sexec_insert(&dlg->insert_q, dlg->sql, t->tbl_name, t->fields(), dlg->record,
                                  *SYNC_RECORD_null_mask(t, dlg->record)) != 0) {
            ERRLOG_REPORT("ZV_QUERY_sexec_insert() failed.");
            ERRLOG_REPORT("ERROR: %s_db_store() failed.", t->record_name);
            rc = 1;
        }
    }
    SYNC_RECORD_destructor(t, dlg->record);
    return rc;
}

// Applying a change twice, or a change to a row that is not here, ends
// with the row as head office has it.
int update_record_action(SYNC_DLG *dlg, PGQ *pgq, int row)
{
    const SYNC_TABLE *t = dlg->table;
    int rc = read_row(dlg, pgq, row);
    if (rc == 0) {
        // Taken after read_row so that changes the hook made to the mask count for both
        // statements.
        uint64_t mask = *SYNC_RECORD_null_mask(t, dlg->record);
        // SQLite counts a matched row as changed even when its values stay the same, so zero
        // changes means the row is absent and must be inserted. The count has to be read before
        // another statement changes rows on this connection.
        if (ZV_QUERY_sexec_update(&dlg->update_q, dlg->sql, t->tbl_name, t->fields(), dlg->record, mask) != 0) {
            ERRLOG_REPORT("ZV_QUERY_sexec_update() failed.");
            ERRLOG_REPORT("ERROR: %s_db_update() failed.", t->record_name);
            rc = 1;
        } else if (sqlite3_changes(dlg->sql->db) == 0 &&
                   ZV_QUERY_sexec_insert(&dlg->insert_q, dlg->sql, t->tbl_name, t->fields(), dlg->record, mask) != 0) {
            ERRLOG_REPORT("ZV_QUERY_sexec_insert() failed.");
            ERRLOG_REPORT("ERROR: %s_db_store() failed.", t->record_name);
            rc = 1;
        }
    }
    SYNC_RECORD_destructor(t, dlg->record);
    return rc;
}

int delete_records(SYNC_DLG *dlg, const int64_t *ids, int count)
{
    const SYNC_TABLE *t = dlg->table;
    // An empty list deletes nothing, whereas null ids drop the WHERE clause and empty the table.
    if (ids && count == 0)
        return 0;
    // Built on first use and kept for later calls, whichever table they are for.
    static CB text;
    if (!text.data && !CB_constructor(&text, 1024))
        return 1;
    CB_reset(&text, 1024);
    CB_sprintf(&text, "DELETE FROM %s", t->tbl_name);
    if (ids) {
        CB_sprintf(&text, " WHERE id IN ( ");
        append_ids(&text, ids, count);
        CB_sprintf(&text, " )");
    }
    if (t->trace_delete)
        ERRLOG_DEBUG("%s", text.data);
    if (ZV_SQL_query(dlg->sql, nullptr, nullptr, "%s", text.data) != 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    return t->after_delete ? t->after_delete(dlg, ids, count) : 0;
}

} // namespace

// Positional: the order must follow SYNC_DLG_OPS, with nullptr filling its unused slot.
const SYNC_DLG_OPS SYNC_TABLE_ops = {replace_records_query, nullptr,       change_notice_query, insert_record_action,
                                     update_record_action,  delete_records};

uint64_t *SYNC_RECORD_null_mask(const SYNC_TABLE *t, void *record)
{
    return reinterpret_cast<uint64_t *>(static_cast<char *>(record) + t->null_mask_offset);
}

void SYNC_RECORD_init(const SYNC_TABLE *t, void *record)
{
    // Zeroed pointers let the destructor run on a half-filled record; the all-ones mask makes each
    // column NULL until it is set.
    memset(record, 0, t->record_size);
    *SYNC_RECORD_null_mask(t, record) = ~(uint64_t)0;
}

void SYNC_RECORD_destructor(const SYNC_TABLE *t, void *record)
{
    for (const DbField *f = t->fields(); f->name; f++) {
        // These types hold a malloc'ed pointer in the record, so a hook replacing one must free
        // the old value and allocate the new one likewise.
        if (f->type == DBFIELD_TEXT || f->type == DBFIELD_ENUM || f->type == DBFIELD_BYTEA) {
            void **slot = DbField_ptr<void *>(f, record);
            free(*slot);
            *slot = nullptr;
        }
    }
}

void SYNC_RECORD_print(const SYNC_TABLE *t, const void *record, FILE *out)
{
    fputs(t->print_prefix, out);
    DbField_print(t->fields(), out, record,
                  reinterpret_cast<const uint64_t *>(static_cast<const char *>(record) + t->null_mask_offset));
    fputs(" }\n", out);
    fflush(out);
}

long long SYNC_arg_value(SYNC_ARG arg)
{
    // Read anew for each query, so a changed device id takes effect with the next one built.
    switch (arg) {
    case SYNC_ARG_SCHEDULE_ID:
        return (long long)device_schedule_id;
    case SYNC_ARG_POS_ID:
        return (long long)device_pos_id;
    default:
        return 0;
    }
}
