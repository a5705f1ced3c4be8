// The synced head-office tables as one family: every table is a row of data
// (its record and column descriptors, its statements, its place in the
// sync), and one set of operations serves them all. A table whose rows own
// more than their local row (the graphics and their picture files) adds its
// hooks to its row.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "runtime/cb.h"

struct SYNC_DLG;
struct SYNC_DLG_OPS;

// Where a statement takes its number from.
enum SYNC_ARG {
    SYNC_ARG_NONE,        // no number
    SYNC_ARG_ZERO,        // 0
    SYNC_ARG_SCHEDULE_ID, // the device's schedule id, as last read from head office
    SYNC_ARG_POS_ID,      // the device's POS id, likewise
};

struct SYNC_TABLE {
    const char *tbl_name;    // local table, and head office's under the same name
    const char *record_name; // names the record's messages: "GRAPHIC"
    const DbField *(*fields)();
    size_t record_size;
    size_t null_mask_offset;
    int fetch_count;             // rows per FETCH of a full load
    int max_ids;                 // journal entries per change query
    const int32_t *resync_vsigs; // signals that force a full load, ended by -1
    // Full load: load_head (formatted with the load argument as %lld), the
    // column definitions, load_tail.
    const char *load_head;
    SYNC_ARG load_arg;
    const char *load_tail;
    // Change query: "SELECT " + the column names + change_tail (formatted
    // with the table name as %s and the change argument as %lld) + the ids
    // + " )".
    const char *change_tail;
    SYNC_ARG change_arg;
    const char *print_prefix; // "GRAPHIC { "
    // Runs between reading a result row into the record and storing it: 0,
    // or non-zero when the row must not be stored (SYNC_ROW_UNUSABLE when
    // the row itself is at fault). May be null.
    int (*before_store)(SYNC_DLG *dlg, PGQ *pgq, int row, const void *record);
    // Runs after local rows were deleted (null ids: all of them): 0, or
    // non-zero when the deletion is incomplete. May be null.
    int (*after_delete)(SYNC_DLG *dlg, const int64_t *ids, int count);
    // Runs once when the sync starts. May be null.
    void (*at_start)();
    bool trace_delete; // debug mode traces its DELETE statements
};

// The operations every member of the family uses.
extern const SYNC_DLG_OPS SYNC_TABLE_ops;

// The synced tables in their order of service, ended by a row whose
// tbl_name is null.
extern const SYNC_TABLE SYNC_TABLES[];

// The record of a row: zeroed with every column NULL; its owned text and
// bytes freed; written for traces.
void SYNC_RECORD_init(const SYNC_TABLE *t, void *record);
void SYNC_RECORD_destructor(const SYNC_TABLE *t, void *record);
void SYNC_RECORD_print(const SYNC_TABLE *t, const void *record, FILE *out);
uint64_t *SYNC_RECORD_null_mask(const SYNC_TABLE *t, void *record);
// The number a SYNC_ARG stands for.
long long SYNC_arg_value(SYNC_ARG arg);
