/*
 * Turns journal result rows into entries and thins a list of them to the newest entry per affected
 * row. DBCJ_ENTRY_pgq_set() fills one entry; DBCJ_collapse() and DBCJ_clear() work on whole lists.
 * Copying an entry copies only its op pointer, so just one of the copies may go through
 * DBCJ_ENTRY_destructor().
 */
#include "dbcj.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>

#include "runtime/errlog.h"

namespace {

const DbField FIELDS[] = {
    DBFIELD(DBCJ_ENTRY, id, DBFIELD_KEY, 0),
    DBFIELD(DBCJ_ENTRY, affected_id, DBFIELD_BIGINT, 1),
    DBFIELD(DBCJ_ENTRY, op, DBFIELD_ENUM, 2),
    DBFIELD_END,
};

const char *op_name(int32_t op_code)
{
    switch (op_code) {
    case INSERT_OP:
        return "INSERT";
    case UPDATE_OP:
        return "UPDATE";
    case DELETE_OP:
        return "DELETE";
    default:
        return "Unknown";
    }
}

void print_all(const char *title, const DBCJ &journal)
{
    puts(title);
    for (const DBCJ_ENTRY &e : journal)
        DBCJ_ENTRY_print(&e, stdout);
}

} // namespace

const DbField *DBCJ_ENTRY_DbFields() { return FIELDS; }

int opStr_2_op(const char *op)
{
    if (!op)
        return -1;
    if (strcmp(op, "DELETE_OP") == 0)
        return DELETE_OP;
    if (strcmp(op, "UPDATE_OP") == 0)
        return UPDATE_OP;
    if (strcmp(op, "INSERT_OP") == 0)
        return INSERT_OP;
    return -1;
}

DBCJ_ENTRY *DBCJ_ENTRY_pgq_set(DBCJ_ENTRY *entry, PGQ *pgq, int row)
{
    // Leaves op null, so the destructor calls on the failure paths have a valid pointer to free.
    memset(entry, 0, sizeof *entry);
    if (PGQ_DbField_set(pgq, entry, &entry->null_mask, FIELDS, row) != 0) {
        ERRLOG_REPORT("PGQ_DbField_set() failed.");
        DBCJ_ENTRY_destructor(entry);
        return nullptr;
    }
    // Bits 0 and 1 stand for id and affected_id, numbered as in FIELDS. A null op is left to
    // opStr_2_op(), which returns -1 for it.
    if (entry->null_mask & 0x3) {
        ERRLOG_REPORT("ERROR: NULL id or affected_id in dbChange_tbl row %d.", row);
        DBCJ_ENTRY_destructor(entry);
        return nullptr;
    }
    entry->op_code = opStr_2_op(entry->op);
    if (entry->op_code < 0) {
        ERRLOG_REPORT("opStr_2_op() failed.");
        DBCJ_ENTRY_destructor(entry);
        return nullptr;
    }
    return entry;
}

void DBCJ_ENTRY_print(const DBCJ_ENTRY *entry, FILE *out)
{
    fprintf(out, "DBCJ_ENTRY { id= %lld, affected_id= %lld, op= %s }\n", (long long)entry->id,
            (long long)entry->affected_id, op_name(entry->op_code));
}

DBCJ_ENTRY *DBCJ_ENTRY_destructor(DBCJ_ENTRY *entry)
{
    free(entry->op);
    entry->op = nullptr;
    return entry;
}

void DBCJ_collapse(DBCJ *journal)
{
    std::stable_sort(journal->begin(), journal->end(),
                     [](const DBCJ_ENTRY &a, const DBCJ_ENTRY &b) { return a.id < b.id; });
    if (debug_mode)
        print_all("DBCJ list Pre-collapse:", *journal);
    std::unordered_set<int64_t> seen;
    seen.reserve(journal->size());
    DBCJ kept;
    // Going from the newest back, the first entry met for a row is the one to keep, and
    // push_front() restores ascending ids. With ids 5, 6, 9 for rows 7, 8, 7, entries 9 and 6 are
    // kept, 5 is freed and the list becomes 6, 9.
    for (auto e = journal->rbegin(); e != journal->rend(); ++e) {
        if (seen.insert(e->affected_id).second)
            kept.push_front(*e);
        else
            DBCJ_ENTRY_destructor(&*e);
    }
    // The old list goes away with kept; its op texts are either freed above or now held by the
    // copies.
    journal->swap(kept);
    if (debug_mode)
        print_all("DBCJ list Post-collapse:", *journal);
}

void DBCJ_clear(DBCJ *journal)
{
    for (DBCJ_ENTRY &e : *journal)
        DBCJ_ENTRY_destructor(&e);
    journal->clear();
}
