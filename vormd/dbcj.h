// Head office's change journal (dbChange_tbl) as read for one synced table,
// and its collapse to one pending change per changed row.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <deque>

#include "db/dbfield.h"
#include "db/pgq.h"

enum { INSERT_OP = 0, UPDATE_OP = 1, DELETE_OP = 2 };

struct DBCJ_ENTRY {
    int64_t id;          // journal row id; newer entries have larger ids
    int64_t affected_id; // id of the changed row of the synced table
    char *op;            // the op text as received, owned
    int32_t op_code;     // INSERT_OP, UPDATE_OP or DELETE_OP
    uint64_t null_mask;
};

// Entries not yet applied, oldest first.
typedef std::deque<DBCJ_ENTRY> DBCJ;

const DbField *DBCJ_ENTRY_DbFields();
// 0, 1 or 2 for "INSERT_OP", "UPDATE_OP", "DELETE_OP"; -1 for anything else.
int opStr_2_op(const char *op);
// Fills a zeroed entry from a journal result row: the entry, or null after
// logging (a missing column, a NULL id, an unknown op); a null result
// leaves nothing to free.
DBCJ_ENTRY *DBCJ_ENTRY_pgq_set(DBCJ_ENTRY *entry, PGQ *pgq, int row);
void DBCJ_ENTRY_print(const DBCJ_ENTRY *entry, FILE *out);
DBCJ_ENTRY *DBCJ_ENTRY_destructor(DBCJ_ENTRY *entry);

// Keeps, for every affected row, only its newest entry, and orders what is
// kept oldest first. What is applied is the row as head office holds it now
// (or its absence), so the newest entry alone says what to do, and the
// position may pass every older entry of that row once it is applied.
void DBCJ_collapse(DBCJ *journal);
// Frees every entry.
void DBCJ_clear(DBCJ *journal);
